#pragma once
// Runs the sample game's threaded scenarios. The scheduler's threads are
// process-wide and never end, so each scenario runs in a child process of its
// own, bounded in time: a scenario that deadlocks fails instead of hanging.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/executable_path.h"
#include "runtime/boot.h"
#include "runtime/disc.h"
#include "runtime/hle_registry.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/module.h"
#include "runtime/os_misc.h"
#include "runtime/os_thread.h"
#include "runtime/scheduler.h"
#include "runtime/scheduler_internal.h"
#include "sample/thread_layout.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"
#include "tests/support/text_files.h"

#if defined(__SANITIZE_THREAD__)
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
extern "C" void AnnotateIgnoreWritesBegin(const char* file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char* file, int line);
#endif

namespace qvtest {

// Guest memory the test reads or writes while the game runs, as a device
// would: the guest's plain loads and stores are ordered with nothing on this
// thread, so the race detector looks away for `access` alone. What a test
// checks in the end it reads once the game thread has returned.
template <typename Access>
auto whileGameRuns(const Access& access) {
#if defined(__SANITIZE_THREAD__)
  AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
  AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
  struct End {
    ~End() {
      AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
      AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
    }
  } end;
#endif
  return access();
}

// Bounds that only a stuck scenario reaches: generous, since a sanitizer
// build on a loaded machine takes seconds for what takes milliseconds here.
inline constexpr auto kScenarioTimeout = std::chrono::seconds(120);

struct ChildResult {
  bool finished = false;  // exited by itself within the time limit
  int status = -1;        // exit status when finished
  std::string output;     // what the body returned
  std::string log;        // the child's standard error
};

// Forks; the child runs the body with standard error in a file and ends with
// _exit (its guest threads are simply abandoned, as at process end). The
// parent kills a child that outlives the limit.
inline ChildResult runInChild(const std::function<std::string()>& body) {
  TempDir dir;
  const std::string logPath = (dir / "stderr.txt").string();
  const std::string outPath = (dir / "output.txt").string();
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    std::FILE* log = std::freopen(logPath.c_str(), "w", stderr);
    if (log) setvbuf(log, nullptr, _IONBF, 0);
    alarm(static_cast<unsigned>(kScenarioTimeout.count()) + 5);  // a last resort
    const std::string output = body();
    std::ofstream(outPath, std::ios::binary) << output;
    _exit(0);
  }
  ChildResult result;
  if (pid < 0) return result;
  const bool exited = waitUntil(
      [&] {
        const pid_t done = waitpid(pid, &result.status, WNOHANG);
        return done == pid;
      },
      std::chrono::duration_cast<std::chrono::milliseconds>(kScenarioTimeout));
  if (!exited) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  result.finished = exited && WIFEXITED(result.status);
  if (result.finished) result.status = WEXITSTATUS(result.status);
  result.output = readText(outPath);
  result.log = readText(logPath);
  return result;
}

// The OS services the sample imports, registered.
inline void registerSampleImports() {
  hle::initOsThreads();
  hle::initOsMisc();
}

// Starts this test program again under timeout(1) for one test, with extra
// environment entries (they replace inherited ones of the same name) and
// `actions` on its files; 0 when it did not start.
inline pid_t spawnSelf(const std::string& filter, const std::vector<std::string>& extraEnv,
                       const posix_spawn_file_actions_t* actions) {
  std::vector<std::string> args{"timeout", "-k", "5", "30", platform::executablePath(),
                                "--gtest_filter=" + filter};
  std::vector<std::string> env = extraEnv;
  const auto overridden = [&](const char* entry) {
    for (const std::string& extra : extraEnv) {
      const size_t name = extra.find('=') + 1;
      if (std::strncmp(entry, extra.c_str(), name) == 0) return true;
    }
    return false;
  };
  for (char** e = ::environ; *e; ++e)
    if (!overridden(*e)) env.push_back(*e);
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  return posix_spawnp(&pid, "timeout", actions, nullptr, argv.data(), envp.data()) == 0 ? pid : 0;
}

// Switches the runtime reads once at start-up need a fresh process: runs this
// test program again as spawnSelf does and returns its standard error (and
// output); `status` receives its wait status.
inline std::string runSelf(const std::string& filter, const std::vector<std::string>& extraEnv,
                           int* status = nullptr) {
  TempDir dir;
  const std::string outPath = (dir / "out.txt").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 2, 1);
  const pid_t pid = spawnSelf(filter, extraEnv, &actions);
  posix_spawn_file_actions_destroy(&actions);
  int waitStatus = -1;
  if (pid != 0) waitpid(pid, &waitStatus, 0);
  if (status) *status = waitStatus;
  return readText(outPath);
}

// An exit child: the test `filter`, run with `env`, leaves a thread of the
// project waiting, prints `marker` and returns, so that its program ends
// through exit with static destructors. Success when it printed the marker
// and then ended by itself with status 0.
inline testing::AssertionResult exitChildEnds(const std::string& filter, const std::string& env,
                                              const std::string& marker) {
  int status = -1;
  const std::string out = runSelf(filter, {env}, &status);
  if (out.find(marker) == std::string::npos) return testing::AssertionFailure() << "no \"" << marker << "\":\n" << out;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return testing::AssertionFailure() << "wait status " << status << "\n" << out;
  return testing::AssertionSuccess();
}

// Guest memory cleared, the sample disc's boot information in low memory (so
// the reserved window the idle stack comes from is real) and the sample
// module loaded with the OS services bound; false (with the reason in
// `error`) when the disc or the module does not load.
inline bool prepareGuest(std::string* error) {
  guest::initMemory();
  std::memset(guest::ram, 0, guest::kRamSize);
  if (!bootDisc.open(std::string(QV_SAMPLE_DIR) + "/sample.gcm") || !boot::writeBootInfo()) {
    *error = "the sample disc does not boot";
    return false;
  }
  registerSampleImports();
  if (!guest::loadModule(std::string(QV_SAMPLE_DIR) + "/psqt_game.so", error)) return false;
  hw::osGetInterruptHandler = guest::findSymbol("__OSGetInterruptHandler");
  return true;
}

// The hand-shake words, as the host reads and writes them while guest code runs.
inline uint32_t handshake(uint32_t address) { return sample::loadHandshake(guest::ramAt(address)); }
inline void setHandshake(uint32_t address, uint32_t value) {
  sample::storeHandshake(guest::ramAt(address), value);
}

// Host code calling a handler as the module does: arguments in r3 upwards.
inline int32_t call(guest::Ctx& ctx, const char* name, std::vector<uint32_t> args) {
  for (size_t i = 0; i < args.size(); ++i) ctx.gpr[3 + i] = args[i];
  hle::findHandler(name)(ctx);
  return static_cast<int32_t>(ctx.gpr[3]);
}

// The scheduler's own state of a thread (kRunnable, kWaiting, kDead), read
// under its mutex: the guest record's mirror is also written by guest code,
// which holds no host lock.
inline int32_t schedulerState(const sched::Thread* thread) {
  std::lock_guard lock(sched::detail::schedulerMutex());
  return thread->state;
}
inline int32_t mainThreadState() {
  std::lock_guard lock(sched::detail::schedulerMutex());
  const sched::Thread* main = sched::detail::mainThread();
  return main ? main->state : -1;
}

// The main guest thread run from the entry on a game thread of its own. Its
// end shuts the scheduler down and joins the game thread, so that no thread
// of the runtime outlives a scenario.
class GameThread {
 public:
  explicit GameThread(uint32_t entry)
      : thread_([this, entry] {
          sched::runMainThread(entry);
          returned_ = true;
        }) {}
  ~GameThread() {
    sched::shutdown();
    thread_.join();
  }
  GameThread(const GameThread&) = delete;
  GameThread& operator=(const GameThread&) = delete;

  // Whether runMainThread has returned.
  bool returned() const { return returned_.load(); }

 private:
  std::atomic<bool> returned_{false};
  std::thread thread_;
};

inline std::string recordName(uint32_t record) {
  if (record == sample::kMainRecord) return "main";
  for (uint32_t i = 0; i < sample::kScenarioThreads; ++i)
    if (record == sample::threadRecord(i)) return "T" + std::to_string(i);
  char text[16];
  std::snprintf(text, sizeof text, "%08X", record);
  return text;
}

// The event log as text: events as their characters, snapshots as
// "[cur=<thread> <thread>:<state>/<suspend>/<priority>[=<exit value>] ...]".
inline std::string transcript() {
  const uint32_t count = guest::load32(sample::kEventLog);
  std::string text;
  uint32_t i = 0;
  const auto next = [&] { return i < count ? guest::load32(sample::kEventLog + 4 + 4 * i++) : 0u; };
  while (i < count) {
    if (!text.empty()) text += ' ';
    const uint32_t value = next();
    if ((value & 0xFFFF0000u) == sample::kSnapshotMark) {
      text += "[cur=" + recordName(next());
      for (uint32_t bit = 0; bit <= sample::kScenarioThreads; ++bit) {
        if (!(value & (1u << bit))) continue;
        const uint32_t state = next(), suspend = next(), priority = next(), exitValue = next();
        char item[64];
        std::snprintf(item, sizeof item, " %s:%u/%d/%d", bit == 0 ? "main" : ("T" + std::to_string(bit - 1)).c_str(),
                      state, static_cast<int32_t>(suspend), static_cast<int32_t>(priority));
        text += item;
        if (state == 8) {
          std::snprintf(item, sizeof item, "=%X", exitValue);
          text += item;
        }
      }
      text += ']';
      continue;
    }
    for (int shift = 24; shift >= 0; shift -= 8)
      if (const char c = static_cast<char>(value >> shift)) text += c;
  }
  return text;
}

}  // namespace qvtest
