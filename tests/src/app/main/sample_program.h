#pragma once
// The real program on the sample disc, as the program's tests start it: a
// child process with a fresh data folder, message boxes on standard error, no
// network, lavapipe and SDL's dummy audio, under a time limit.
#include <signal.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/png_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_files.h"

namespace qvtest {

inline const std::string kSampleDir = QV_SAMPLE_DIR;
inline const std::string kSampleDisc = kSampleDir + "/sample.gcm";
inline const std::string kSampleModule = kSampleDir + "/psqt_game.so";
// How long the program may stand still (no log line, no frame or pipeline
// work) before a test takes it for stuck. A run is never timed by the clock
// alone: a sanitizer build on a loaded machine is slow, not stuck.
inline constexpr auto kProgramStall = std::chrono::seconds(180);
// Its threads that work only while it presents frames or makes pipelines.
inline const std::vector<std::string> kProgramWorkThreads = {"Kestrel FIFO", "Kestrel pipelin"};

inline bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

inline std::vector<std::string> programEnvironment(const std::filesystem::path& data, const std::string& module) {
  return {"BROOKMERE_DATA=" + data.string(), "PSQT_MESSAGE_BOX=stderr", "PSQT_NO_UPDATE_CHECK=1",
          "PSQT_CPU_GPU=1", "SDL_AUDIO_DRIVER=dummy", "PSQT_MODULE=" + module};
}

// Whether the log tells of a shot the program gave up on (its image did not
// come from the renderer in time): a wait for it would never end.
inline bool shotGivenUp(const std::string& log) {
  return has(log, ".png never arrived from the renderer") || has(log, "screenshot: no image from the renderer") ||
         has(log, "screenshot: the renderer could not capture");
}

struct SampleRun {
  bool reached = false;  // `until` held while the program moved on
  ProgramRun run;        // how it ended, and its log
};

// Runs the sample game with `data` as its data folder (and `extraEnv`, whose
// entries replace the program environment's of the same name) until
// `until(log)` holds, then does `end` to it and waits for its end; it runs in
// `workDir` when one is given, and started as `launch` gives its command
// (startedWithRedirections, say) when one is given. It waits as long as the
// program moves on: a program that stands still for `stall`, ends, or gives
// up a shot fails the wait.
using Launch = std::function<std::vector<std::string>(const std::vector<std::string>& args)>;
inline SampleRun runSampleUntil(const std::filesystem::path& data, const std::vector<std::string>& extraEnv,
                                const std::function<bool(const std::string& log)>& until,
                                const std::function<void(pid_t)>& end, const std::string& workDir = {},
                                std::chrono::seconds stall = kProgramStall, const Launch& launch = {}) {
  TempDir logDir;
  const std::string logPath = (logDir / "log.txt").string();
  std::vector<std::string> env = programEnvironment(data, kSampleModule);
  for (const std::string& extra : extraEnv) {
    const std::string name = extra.substr(0, extra.find('=')) + "=";
    std::erase_if(env, [&](const std::string& entry) { return entry.starts_with(name); });
    env.push_back(extra);
  }
  const std::vector<std::string> args{QV_PROGRAM, "--disc", kSampleDisc};
  const pid_t pid = spawnProgram(launch ? launch(args) : args, env, -1, -1, logPath, workDir);
  SampleRun sample;
  if (pid == 0) return sample;
  waitForLog(
      pid, logPath,
      [&](const std::string& log) {
        sample.reached = until(log);
        return sample.reached || shotGivenUp(log);
      },
      kProgramWorkThreads, stall);
  end(pid);
  sample.run.finished = endOrKill(pid, &sample.run.status, logPath, kProgramWorkThreads, kProgramStall);
  sample.run.output = readText(logPath);
  return sample;
}

// The same, ended by `signal`.
inline SampleRun runSampleUntil(const std::filesystem::path& data, const std::vector<std::string>& extraEnv,
                                const std::function<bool(const std::string& log)>& until, int signal = SIGTERM) {
  return runSampleUntil(data, extraEnv, until, [signal](pid_t pid) { kill(pid, signal); });
}

}  // namespace qvtest

namespace qvtest {

// The test pad with its plan. The test programs share one virtual display, so
// the game's window may lose the focus to another test's: SDL still takes the
// pad's input then, and the game sees it, but a run that moves through the menu
// with it needs a display of its own (runSampleAlone).
inline std::vector<std::string> padPlanEnvironment(const std::string& plan) {
  return {"PSQT_VPAD=xboxone", "PSQT_VPAD_PLAN=" + plan, "SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS=1"};
}

struct SampleShot {
  SampleRun run;
  Picture shot;  // empty when the run did not save it
};

// The game's frame `frame` as the frame shot saves it, from a run with a
// fresh data folder, `extraEnv` and the settings `settings`: by default
// multisampling and widescreen off (with it on, the bridge turns the clear
// colour black for the pillarbox).
inline SampleShot shootSampleFrame(uint32_t frame, std::vector<std::string> extraEnv,
                                   const std::string& settings = "msaa=1;widescreen=off") {
  TempDir data, work;
  const std::string name = "frame_" + std::to_string(frame) + ".png";
  extraEnv.insert(extraEnv.end(), {"PSQT_SET=" + settings, "PSQT_SHOT=" + std::to_string(frame)});
  SampleShot result;
  result.run = runSampleUntil(
      data.path(), extraEnv, [&](const std::string& log) { return has(log, "saved build/shots/" + name); },
      [](pid_t pid) { kill(pid, SIGTERM); }, work.path().string());
  if (result.run.reached) result.shot = readPng(work / "build" / "shots" / name);
  return result;
}

}  // namespace qvtest
