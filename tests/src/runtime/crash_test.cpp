#include "runtime/crash.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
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
#include "runtime/disc.h"
#include "runtime/hle_registry.h"
#include "runtime/memory.h"
#include "runtime/module.h"
#include "runtime/os_thread.h"
#include "runtime/scheduler.h"
#include "sample/layout.h"
#include "sample/thread_layout.h"

// Sanitizer builds can watch every allocation.
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*onMalloc)(const volatile void*, size_t), void (*onFree)(const volatile void*))
    __attribute__((weak));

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

// Once the flag is set, any allocation blocks for ever, as when the crashed
// code holds the allocator's lock.
std::atomic<bool> g_allocatorLocked{false};
void blockWhileLocked() {
  while (g_allocatorLocked.load()) pause();
}
void onMalloc(const volatile void*, size_t) { blockWhileLocked(); }
void onFree(const volatile void*) { blockWhileLocked(); }

// The null store, made while the allocator is "locked".
__attribute__((noinline)) void nullStoreAllocatorLocked(guest::Ctx& ctx) {
  g_allocatorLocked = true;
  nullStore(ctx);
}

__attribute__((noinline)) void callAbort() { std::abort(); }

__attribute__((noinline)) void throwOnGuestThread(guest::Ctx&) {
  throw std::runtime_error("guest thread failed");
}

// Grows the stack until it overflows; the report must run on the crash stack.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"  // the overflow is the point
__attribute__((noinline)) int recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  return recurse(depth + 1) + frame[0];
}
#pragma GCC diagnostic pop

// Boots the sample disc with the sample module and runs its entry point:
// main's memset reaches the faulting handler on the main guest thread.
void guestNullDereference(hle::Handler memset) {
  hle::registerHandler("memset", memset);
  hle::registerHandler("memcpy", copyMemory);
  BootOptions options;
  options.disc = std::string(QV_SAMPLE_DIR) + "/sample.gcm";
  options.modulePath = std::string(QV_SAMPLE_DIR) + "/psqt_game.so";
  options.showError = [](const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); };
  if (!boot::bootGame(0, nullptr, &options)) std::_Exit(90);
  sched::runMainThread(boot::entryPoint);
}

void recurseOnGuestThread(guest::Ctx&) { recurse(0); }

// Runs the sample's exit-and-join scenario with `handler` in place of
// OSDisableScheduler: a guest thread's first scheduler call (in its finish)
// reaches it.
void onAGuestThread(hle::Handler handler) {
  guest::initMemory();
  if (!bootDisc.open(std::string(QV_SAMPLE_DIR) + "/sample.gcm") || !boot::writeBootInfo()) std::_Exit(90);
  hle::initOsThreads();
  hle::registerHandler("OSDisableScheduler", handler);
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
  if (scenario == "guest-null") guestNullDereference(nullStore);
  if (scenario == "allocator-locked") {
    if (!__sanitizer_install_malloc_and_free_hooks) std::_Exit(92);
    __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
    guestNullDereference(nullStoreAllocatorLocked);
  }
  if (scenario == "abort") callAbort();
  if (scenario == "terminate") std::terminate();
  if (scenario == "thread-exception") onAGuestThread(throwOnGuestThread);
  if (scenario == "stack-overflow") recurse(0);
  if (scenario == "two-faults") twoFaults();
  if (scenario == "guest-thread-overflow") onAGuestThread(recurseOnGuestThread);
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

// The sanitizer's own fatal-signal handling off, so the crash report runs.
const std::string kChildAsanOptions =
    "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0:handle_abort=0:detect_leaks=0:"
    "allow_user_segv_handler=1:use_sigaltstack=0";

// Runs this test program again for one scenario under timeout(1) and
// collects its standard error.
ChildResult runChild(const std::string& scenario) {
  ChildResult result;
  result.output = qvtest::runSelf(
      "CrashChild.Scenario", {"QV_CRASH_SCENARIO=" + scenario, "PSQT_MESSAGE_BOX=stderr", kChildAsanOptions},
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
// FATAL line, without named native frames (mangled: demangling allocates) or
// without the guest trace, or that ends other than by its signal.
TEST_F(CrashReport, NullDereferenceInGuestCode) {
  const ChildResult r = runChild("guest-null");
  EXPECT_TRUE(r.killedBy(SIGSEGV)) << r.status << "\n" << r.output;
  EXPECT_TRUE(contains(r.output, "FATAL] host signal SIGSEGV (11) at 0x")) << r.output;
  EXPECT_TRUE(contains(r.output, "accessing 0\n")) << r.output;
  EXPECT_TRUE(contains(r.output, "_ZN10crashprobe9nullStoreERN5guest3CtxE+")) << r.output;
  EXPECT_TRUE(contains(r.output, "_ZN10crashprobe20guestNullDereference")) << r.output;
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

// Runs the scenario with its standard error on a packet socket, so each
// write(2) of the child arrives as one message.
std::vector<std::string> runChildWrites(const std::string& scenario, int* status) {
  int sockets[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sockets) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, sockets[1], 2);
  posix_spawn_file_actions_addclose(&actions, sockets[0]);
  const pid_t pid =
      qvtest::spawnSelf("CrashChild.Scenario", {"QV_CRASH_SCENARIO=" + scenario, kChildAsanOptions}, &actions);
  const bool spawned = pid != 0;
  posix_spawn_file_actions_destroy(&actions);
  close(sockets[1]);
  std::vector<std::string> writes;
  char buffer[65536];
  for (ssize_t n; spawned && (n = recv(sockets[0], buffer, sizeof buffer, 0)) > 0;) writes.emplace_back(buffer, n);
  close(sockets[0]);
  if (spawned) waitpid(pid, status, 0);
  return writes;
}

// Catches a crash report that allocates or takes a lock: the fault comes
// while any allocation would block for ever, and the whole report must still
// be written (before the report's own timeout cuts it), each line in one
// write so other threads' output cannot land inside it.
TEST_F(CrashReport, WholeReportWhileTheAllocatorIsLocked) {
  if (!__sanitizer_install_malloc_and_free_hooks) GTEST_SKIP() << "needs a sanitizer's allocation hooks";
  int status = -1;
  const std::vector<std::string> writes = runChildWrites("allocator-locked", &status);
  std::string all;
  for (const std::string& w : writes) all += w;
  // The sanitizer's own bookkeeping at the final call that does not return
  // allocates and so blocks: the report's timeout then ends the process with
  // the signal's status.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGSEGV) << status << "\n" << all;
  const char* parts[] = {"FATAL] host signal SIGSEGV (11) at 0x", "error]   #0 0x",
                         "_ZN10crashprobe24nullStoreAllocatorLockedERN5guest3CtxE+",
                         "error] guest back trace: lr ", "error] trace current (loop ",
                         "error] trace main (loop ",
                         "error] stack 00000000 (running) prio 16 state 0 susp 0 queue 00000000 lr "};
  for (const char* part : parts) EXPECT_NE(all.find(part), std::string::npos) << part << "\n" << all;
  size_t lines = 0;
  for (const std::string& w : writes) {
    if (w.find("] ") == std::string::npos) continue;
    ++lines;
    EXPECT_EQ(w.find('\n'), w.size() - 1) << "[" << w << "]";
  }
  EXPECT_GE(lines, 8u);
}

// Catches abort, std::terminate and an exception escaping a guest thread
// being reported with the wrong reason, without a back trace or the current
// thread's ring, or ending with a status other than 3.
TEST_F(CrashReport, AbortAndTerminateEndWithStatusThree) {
  // A thread without a ring of the module prints its own empty one; the guest
  // thread's shows the function it runs.
  const std::string emptyRing = "error] trace current (loop 00000000; oldest first):\n";
  char guestRing[96];
  std::snprintf(guestRing, sizeof guestRing, "error] trace current (loop 00000000; oldest first): %08X\n",
                sample::kNoteAndFinish);
  struct Case {
    const char* scenario;
    const char* fatal;
    const char* frame;
    std::string ring;
  } cases[] = {
      {"abort", "FATAL] abort()\n", "_ZN10crashprobe9callAbortEv+", emptyRing},
      {"terminate", "FATAL] std::terminate (no active exception)\n", "_ZN10crashprobe3run", emptyRing},
      {"thread-exception", "FATAL] std::terminate (std::exception: guest thread failed)\n",
       "_ZN10crashprobe18throwOnGuestThreadERN5guest3CtxE+", guestRing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    const ChildResult r = runChild(c.scenario);
    EXPECT_TRUE(r.exited(diag::kCrashExitStatus)) << r.status << "\n" << r.output;
    EXPECT_TRUE(contains(r.output, c.fatal)) << r.output;
    EXPECT_TRUE(contains(r.output, c.frame)) << r.output;
    EXPECT_TRUE(contains(r.output, c.ring)) << r.output;
  }
}

// Catches a report that cannot run once the stack is gone (no crash stack).
TEST_F(CrashReport, StackOverflowIsReported) {
  const ChildResult r = runChild("stack-overflow");
  EXPECT_TRUE(r.killedBy(SIGSEGV)) << r.status << "\n" << r.output;
  EXPECT_TRUE(contains(r.output, "FATAL] host signal SIGSEGV (11) at 0x")) << r.output;
  EXPECT_TRUE(contains(r.output, "_ZN10crashprobe7recurseEi+")) << r.output;
}

// Catches a guest thread whose host stack overflows and ends the process
// without a report: each guest host thread needs a crash stack of its own.
TEST_F(CrashReport, StackOverflowOnAGuestThreadIsReported) {
  const ChildResult r = runChild("guest-thread-overflow");
  EXPECT_TRUE(r.killedBy(SIGSEGV)) << r.status << "\n" << r.output;
  EXPECT_TRUE(contains(r.output, "FATAL] host signal SIGSEGV (11) at 0x")) << r.output;
  EXPECT_TRUE(contains(r.output, "_ZN10crashprobe7recurseEi+")) << r.output;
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
