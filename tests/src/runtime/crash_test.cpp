#include "runtime/crash.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "guest_scenario.h"
#include "runtime/boot.h"
#include "runtime/hle_registry.h"
#include "runtime/memory.h"
#include "runtime/module.h"
#include "runtime/os_thread.h"
#include "runtime/scheduler.h"
#include "sample/layout.h"
#include "sample/thread_layout.h"

// What the crash children run. External names, so the native back trace can
// name them (the test program exports its symbols).
namespace crashprobe {

// A store through a null host pointer, as a miscompiled guest function or a
// broken host service makes it. The sanitizer's own null check would turn it
// into an abort, so this one function goes unchecked.
__attribute__((noinline, no_sanitize("undefined"))) void nullStore(guest::Ctx& ctx) {
  *reinterpret_cast<volatile uint32_t*>(static_cast<uintptr_t>(ctx.gpr[0])) = ctx.gpr[3];
}

void copyMemory(guest::Ctx& ctx) {}

__attribute__((noinline)) void callAbort() { std::abort(); }

__attribute__((noinline)) void throwOnGuestThread() {
  throw std::runtime_error("guest thread failed");
}

// Grows the stack until it overflows; the report must run on the crash stack.
__attribute__((noinline)) int recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  return recurse(depth + 1) + frame[0];
}

// Boots the sample disc with the sample module and runs its entry point:
// main's memset reaches nullStore on the main guest thread.
void guestNullDereference() {
  hle::registerHandler("memset", nullStore);
  hle::registerHandler("memcpy", copyMemory);
  BootOptions options;
  options.disc = std::string(QV_SAMPLE_DIR) + "/sample.gcm";
  options.modulePath = std::string(QV_SAMPLE_DIR) + "/psqt_game.so";
  options.showError = [](const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); };
  if (!boot::bootGame(0, nullptr, &options)) std::_Exit(90);
  sched::runMainThread(boot::entryPoint);
}

void recurseOnGuestThread(guest::Ctx&) { recurse(0); }

// A guest thread of the sample overflows its host stack: the thread's first
// scheduler call (OSDisableScheduler, in its finish) recurses.
void guestThreadStackOverflow() {
  guest::initMemory();
  hle::initOsThreads();
  hle::registerHandler("OSDisableScheduler", recurseOnGuestThread);
  hle::registerHandler("memset", copyMemory);
  hle::registerHandler("memcpy", copyMemory);
  std::string error;
  if (!guest::loadModule(std::string(QV_SAMPLE_DIR) + "/psqt_game.so", &error)) std::_Exit(90);
  sched::runMainThread(sample::kScenarioExitJoin);
}

// Two threads fault at the same moment.
void twoFaults() {
  std::atomic<int> ready{0};
  auto fault = [&] {
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
    guest::Ctx ctx{};
    nullStore(ctx);
  };
  std::thread first(fault), second(fault);
  first.join();
  second.join();
}

void run(const std::string& scenario) {
  diag::installCrashHandlers();
  if (scenario == "guest-null") guestNullDereference();
  if (scenario == "abort") callAbort();
  if (scenario == "terminate") std::terminate();
  if (scenario == "thread-exception") std::thread(throwOnGuestThread).join();
  if (scenario == "stack-overflow") recurse(0);
  if (scenario == "two-faults") twoFaults();
  if (scenario == "guest-thread-overflow") guestThreadStackOverflow();
  std::_Exit(91);  // the scenario did not crash
}

}  // namespace crashprobe

namespace {

// The child side: runs only when the parent started this program for a scenario.
TEST(CrashChild, Scenario) {
  const char* scenario = std::getenv("QV_CRASH_SCENARIO");
  if (!scenario) GTEST_SKIP() << "runs only inside a crash child";
  crashprobe::run(scenario);
}

struct ChildResult {
  int status = -1;
  std::string output;
  bool exited(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
  // timeout(1) passes a child's death by signal on as its own.
  bool killedBy(int signal) const {
    return (WIFSIGNALED(status) && WTERMSIG(status) == signal) ||
           (WIFEXITED(status) && WEXITSTATUS(status) == 128 + signal);
  }
};

// Runs this test program again for one scenario under timeout(1), with the
// sanitizer's own fatal-signal handling off, and collects its standard error.
ChildResult runChild(const std::string& scenario) {
  ChildResult result;
  result.output = qvtest::runSelf(
      "CrashChild.Scenario",
      {"QV_CRASH_SCENARIO=" + scenario, "PSQT_MESSAGE_BOX=stderr",
       "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0:handle_abort=0:"
       "detect_leaks=0:allow_user_segv_handler=1:use_sigaltstack=0"},
      &result.status);
  return result;
}

class CrashReport : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    const rlimit noCore{0, 0};  // crashing children leave no core files
    setrlimit(RLIMIT_CORE, &noCore);
  }
};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Catches a fault in guest code that ends without the report, with a wrong
// FATAL line, without named native frames or without the guest trace, or
// that ends other than by its signal.
TEST_F(CrashReport, NullDereferenceInGuestCode) {
  const ChildResult r = runChild("guest-null");
  EXPECT_TRUE(r.killedBy(SIGSEGV)) << r.status << "\n" << r.output;
  EXPECT_TRUE(contains(r.output, "FATAL] host signal SIGSEGV (11) at 0x")) << r.output;
  EXPECT_TRUE(contains(r.output, "accessing 0\n")) << r.output;
  EXPECT_TRUE(contains(r.output, "crashprobe::nullStore(guest::Ctx&)+")) << r.output;
  EXPECT_TRUE(contains(r.output, "crashprobe::guestNullDereference()+")) << r.output;
  EXPECT_TRUE(contains(r.output, "error]   #0 0x")) << r.output;
  EXPECT_TRUE(contains(r.output, "error] guest back trace: lr ")) << r.output;
  // The crashing thread's ring, then every registered one (the main guest thread's).
  for (const char* name : {"current", "main"}) {
    char ring[96];
    std::snprintf(ring, sizeof ring, "error] trace %s (loop 00000000; oldest first): %08X %08X", name,
                  sample::kStart, sample::kMain);
    EXPECT_TRUE(contains(r.output, ring)) << r.output;
  }
}

// Catches abort, std::terminate and an exception escaping a guest thread
// being reported with the wrong reason, without a back trace, or ending with
// a status other than 3.
TEST_F(CrashReport, AbortAndTerminateEndWithStatusThree) {
  struct Case {
    const char* scenario;
    const char* fatal;
    const char* frame;
  } cases[] = {
      {"abort", "FATAL] abort()\n", "crashprobe::callAbort()+"},
      {"terminate", "FATAL] std::terminate (no active exception)\n", "crashprobe::run("},
      {"thread-exception", "FATAL] std::terminate (std::exception: guest thread failed)\n",
       "crashprobe::throwOnGuestThread()+"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    const ChildResult r = runChild(c.scenario);
    EXPECT_TRUE(r.exited(diag::kCrashExitStatus)) << r.status << "\n" << r.output;
    EXPECT_TRUE(contains(r.output, c.fatal)) << r.output;
    EXPECT_TRUE(contains(r.output, c.frame)) << r.output;
    // A thread without a ring of the module prints its own empty one.
    EXPECT_TRUE(contains(r.output, "error] trace current (loop 00000000; oldest first):\n")) << r.output;
  }
}

// Catches a report that cannot run once the stack is gone (no crash stack).
TEST_F(CrashReport, StackOverflowIsReported) {
  const ChildResult r = runChild("stack-overflow");
  EXPECT_TRUE(r.killedBy(SIGSEGV)) << r.status << "\n" << r.output;
  EXPECT_TRUE(contains(r.output, "FATAL] host signal SIGSEGV (11) at 0x")) << r.output;
  EXPECT_TRUE(contains(r.output, "crashprobe::recurse(int)+")) << r.output;
}

// Catches a guest thread whose host stack overflows and ends the process
// without a report: each guest host thread needs a crash stack of its own.
TEST_F(CrashReport, StackOverflowOnAGuestThreadIsReported) {
  const ChildResult r = runChild("guest-thread-overflow");
  EXPECT_TRUE(r.killedBy(SIGSEGV)) << r.status << "\n" << r.output;
  EXPECT_TRUE(contains(r.output, "FATAL] host signal SIGSEGV (11) at 0x")) << r.output;
  EXPECT_TRUE(contains(r.output, "crashprobe::recurse(int)+")) << r.output;
}

// Catches a second crashing thread writing a report of its own (interleaved
// with the first) or ending the process before the first report is complete.
TEST_F(CrashReport, OnlyTheFirstOfTwoFaultsIsReported) {
  const ChildResult r = runChild("two-faults");
  EXPECT_TRUE(r.killedBy(SIGSEGV)) << r.status << "\n" << r.output;
  size_t reports = 0;
  for (size_t at = r.output.find("FATAL] host signal"); at != std::string::npos;
       at = r.output.find("FATAL] host signal", at + 1))
    ++reports;
  EXPECT_EQ(reports, 1u) << r.output;
  EXPECT_TRUE(contains(r.output, "error] trace current (loop 00000000; oldest first):\n")) << r.output;
}

}  // namespace

// Catches the back trace logging nothing, or frames without names. Outside
// the unnamed namespace so the test body has an exported name.
TEST(NativeBacktrace, LogsNamedFramesOfTheCaller) {
  testing::internal::CaptureStderr();
  diag::printNativeBacktrace();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("error]   #0 0x"), std::string::npos) << log;
  EXPECT_NE(log.find("NativeBacktrace_LogsNamedFramesOfTheCaller_Test::TestBody()+"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("printNativeBacktrace"), std::string::npos) << log;  // its own frame is skipped
}
