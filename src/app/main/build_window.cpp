#include "app/main/build_window.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "app/main/main_services.h"
#include "app/main/tool_set_run.h"
#include "kestrel/gfx/library.h"
#include "kestrel/thread.h"
#include "platform/process.h"
#include "runtime/log.h"
#include "runtime/time_base.h"
#include "ui/menu.h"

namespace {

// The pause between two looks at the build and the window.
constexpr auto kLookWait = std::chrono::milliseconds(20);
// How long one waitInBuildWindow shows the window.
constexpr auto kWaitLook = std::chrono::milliseconds(100);
// How long the reader waits for output before it looks for a stop request.
constexpr auto kReadWait = std::chrono::milliseconds(100);
// Drawing a frame costs the build CPU time (on a software rasteriser most of all).
constexpr int64_t kDrawPeriodNs = 100'000'000;
// A build still running this long after its output ended closed it early.
constexpr int64_t kEarlyOutputEndNs = 1'000'000'000;
// A build or child that outlives a SIGTERM by this long is killed.
constexpr auto kStopGrace = std::chrono::seconds(3);
constexpr const char kTitle[] = "Preparing the game";

// Pumps the window's events and draws the progress now and then; true when
// the player asked to quit.
class ProgressWindow {
 public:
  bool update(const std::string& text, float fraction) {
    bool quit = false;
    for (const KestrelEvent* e = kestrel_update(); e && e->type != KestrelEvent_None; ++e)
      quit = quit || e->type == KestrelEvent_Exit;
    const int64_t now = guest::steadyNowNs();
    if (now - lastDrawn_ >= kDrawPeriodNs && kestrel_begin_frame()) {
      lastDrawn_ = now;
      ui::drawProgressOverlay(kTitle, text.c_str(), fraction);
      kestrel_end_frame();
    }
    return quit;
  }

 private:
  int64_t lastDrawn_ = 0;
};

// Reads the build's output on a thread of its own: the window's event pump
// waits while the window is minimised, and the build must not wait with it.
class BuildReader {
 public:
  explicit BuildReader(ToolSetRun& build)
      : thread_(kestrel::spawn_named_thread({"Build output", 1, 0}, [this, &build](std::stop_token stop) {
          while (!stop.stop_requested() && build.read(kReadWait)) {
          }
          ended_.store(true);
        })) {}
  // The output has ended: the build has closed it, or has ended.
  bool ended() const { return ended_.load(); }
  // Waits for the thread; the build is the caller's alone again.
  void finish() {
    thread_.request_stop();
    thread_.join();
  }

 private:
  std::atomic<bool> ended_{false};
  kestrel::NamedThread thread_;
};

// Says once in the log that the build runs on long after its output ended,
// so a window that waits on is explained.
class EarlyOutputEnd {
 public:
  void look(bool outputEnded) {
    if (!outputEnded || told_) return;
    const int64_t now = guest::steadyNowNs();
    if (seen_ == 0) seen_ = now;
    if (now - seen_ < kEarlyOutputEndNs) return;
    told_ = true;
    logMessage(kLogInfo, "the game-code build closed its output: waiting for its end");
  }

 private:
  int64_t seen_ = 0;
  bool told_ = false;
};

// The player closed the window: what runs for the start is stopped.
void stopForQuit(const char* during, ToolSetRun* build, int64_t child) {
  logMessage(kLogInfo, "quit %s: stopping it", during);
  if (build) build->stop(kStopGrace);
  if (child != 0) platform::endProcessGroup(child, kStopGrace);
  requestQuit();
}

std::optional<int> quitBuild(ToolSetRun& build, int64_t shaderChild) {
  stopForQuit("during the game-code build", &build, shaderChild);
  return std::nullopt;
}

}  // namespace

std::optional<int> followBuildInWindow(ToolSetRun& build, int64_t shaderChild) {
  ProgressWindow window;
  BuildReader reader(build);
  EarlyOutputEnd earlyEnd;
  // A tool set may close its output well before it ends.
  while (!reader.ended() || !build.ended()) {
    earlyEnd.look(reader.ended());
    const BuildProgress now = build.progress();
    if (window.update(now.text, now.progress)) {
      reader.finish();
      return quitBuild(build, shaderChild);
    }
    std::this_thread::sleep_for(kLookWait);
  }
  reader.finish();
  return build.wait();
}

bool waitForChildInWindow(int64_t child, const std::string& text, float fraction) {
  ProgressWindow window;
  while (!platform::exitStatusIfEnded(child)) {
    if (window.update(text, fraction)) {
      stopForQuit("while the shaders were prepared", nullptr, child);
      return false;
    }
    std::this_thread::sleep_for(kLookWait);
  }
  return true;
}

bool waitInBuildWindow(const std::string& text) {
  ProgressWindow window;
  const auto until = std::chrono::steady_clock::now() + kWaitLook;
  do {
    if (window.update(text, 0.0f)) {
      logMessage(kLogInfo, "quit while waiting for another copy's game-code build");
      requestQuit();
      return false;
    }
    std::this_thread::sleep_for(kLookWait);
  } while (std::chrono::steady_clock::now() < until);
  return true;
}
