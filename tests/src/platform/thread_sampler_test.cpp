#include "platform/thread_sampler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "platform/debug_info.h"
#include "tests/support/child_process.h"
#include "tests/support/wait_until.h"

namespace {

// Catches a sampler that hangs on a thread that cannot answer, or reports
// a sample from one that ended.
TEST(ThreadSampler, ThreadsThatCannotAnswer) {
  platform::NativeSample sample;
  EXPECT_FALSE(platform::sampleThread(platform::SampledThread{}, 4, &sample));
  EXPECT_FALSE(platform::sampleThread(platform::currentSampledThread(), 4, &sample));  // itself

  platform::SampledThread ended;
  std::thread([&] { ended = platform::currentSampledThread(); }).join();
  ASSERT_TRUE(ended.valid);
  EXPECT_FALSE(platform::sampleThread(ended, 4, &sample));
  EXPECT_EQ(sample.ip, 0u);

  std::atomic<bool> ready{false}, stop{false};
  platform::SampledThread blocking;
  std::thread blocker([&] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPROF);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    blocking = platform::currentSampledThread();
    ready.store(true);
    while (!stop.load()) std::this_thread::yield();
  });
  while (!ready.load()) std::this_thread::yield();
  EXPECT_FALSE(platform::sampleThread(blocking, 4, &sample));
  stop.store(true);
  blocker.join();  // the pending signal is dropped with the thread
}

// Stops and joins a test's thread however the test leaves (a failed
// assertion returns early).
class JoinOnExit {
 public:
  JoinOnExit(std::thread& thread, std::function<void()> stop) : thread_(thread), stop_(std::move(stop)) {}
  ~JoinOnExit() {
    stop_();
    if (thread_.joinable()) thread_.join();
  }
  JoinOnExit(const JoinOnExit&) = delete;
  JoinOnExit& operator=(const JoinOnExit&) = delete;

 private:
  std::thread& thread_;
  std::function<void()> stop_;
};

// Three frames of known names: none inlined into its caller, none left by a
// tail call. The leaf says when it spins, so no sample lands on the way in.
// The flags are read with builtins: an unoptimised build calls std::atomic's
// members, and the leaf would be one of those.
__attribute__((noinline)) void spinLeaf(bool* spinning, const bool* stop) {
  __atomic_store_n(spinning, true, __ATOMIC_RELEASE);
  while (!__atomic_load_n(stop, __ATOMIC_RELAXED)) {
  }
}
__attribute__((noinline)) void spinMiddle(bool* spinning, const bool* stop) {
  spinLeaf(spinning, stop);
  asm volatile("");
}
__attribute__((noinline)) void spinOuter(bool* spinning, const bool* stop) {
  spinMiddle(spinning, stop);
  asm volatile("");
}

// The symbol at a code address; a return address is named one byte back.
std::string codeName(uint64_t address, bool returnAddress) {
  std::string name;
  return platform::codeSymbol(returnAddress ? address - 1 : address, &name) ? name : "?";
}

// Catches a walk that skips the leaf's caller, runs backwards, stops after
// the first frame or leaves the stack, whether or not the build keeps frame
// pointers (a release build does not): a thread spinning three calls deep
// shows them in order, and the thread's start below them.
TEST(ThreadSampler, WalksARunningThreadInOrder) {
  bool spinning = false, stop = false;
  platform::SampledThread target;
  std::thread spinner([&] {
    target = platform::currentSampledThread();
    spinOuter(&spinning, &stop);
  });
  JoinOnExit join(spinner, [&] { __atomic_store_n(&stop, true, __ATOMIC_RELAXED); });
  while (!__atomic_load_n(&spinning, __ATOMIC_ACQUIRE)) std::this_thread::yield();
  for (int i = 0; i < 20; ++i) {
    // A loaded machine may keep the spinner off the processor for longer
    // than a sample waits for it: that sample is lost, so sample again.
    platform::NativeSample sample;
    ASSERT_TRUE(qvtest::waitUntil([&] { return platform::sampleThread(target, 8, &sample); }));
    EXPECT_NE(sample.ip, 0u);
    EXPECT_EQ(sample.frames[0], sample.ip);
#if !defined(__SANITIZE_THREAD__)  // the race detector runs handlers late, off the interrupted frame
    ASSERT_GE(sample.frameCount, 4);
    EXPECT_THAT(codeName(sample.frames[0], false), testing::HasSubstr("spinLeaf"));
    EXPECT_THAT(codeName(sample.frames[1], true), testing::HasSubstr("spinMiddle"));
    EXPECT_THAT(codeName(sample.frames[2], true), testing::HasSubstr("spinOuter"));
#endif
  }
}

// Waits until `fd` is readable, counting the signals that interrupt it.
__attribute__((noinline)) void waitForSignals(int fd, std::atomic<int>& wakes) {
  pollfd readable{fd, POLLIN, 0};
  while (poll(&readable, 1, -1) <= 0) wakes.fetch_add(1);  // a handled signal ends poll, never restarts it
  asm volatile("");
}

// Catches a sampler that wakes a blocked thread for its instruction pointer
// alone (which costs that thread a trip through the scheduler per sample),
// and one that then names no place: the thread is left asleep and its
// samples point at its wait. A walk still interrupts it, and finds its caller.
TEST(ThreadSampler, LeavesABlockedThreadAsleep) {
  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
  std::atomic<int> wakes{0};
  platform::SampledThread target;
  std::atomic<bool> ready{false};
  std::thread waiter([&] {
    target = platform::currentSampledThread();
    ready.store(true);
    waitForSignals(pipeEnds[0], wakes);
  });
  JoinOnExit join(waiter, [&] {
    EXPECT_EQ(write(pipeEnds[1], "x", 1), 1);
    waiter.join();
    close(pipeEnds[0]);
    close(pipeEnds[1]);
  });
  while (!ready.load()) std::this_thread::yield();
  const std::string stat = "/proc/self/task/" + std::to_string(target.tid) + "/stat";
  ASSERT_TRUE(qvtest::waitUntil([&] { return qvtest::procState(stat) == 'S'; }));
  for (int i = 0; i < 20; ++i) {
    platform::NativeSample sample;
    ASSERT_TRUE(platform::sampleThread(target, 1, &sample));
    EXPECT_NE(sample.ip, 0u);
    EXPECT_EQ(sample.frameCount, 1);
  }
  EXPECT_EQ(wakes.load(), 0);

  platform::NativeSample walk;
  ASSERT_TRUE(platform::sampleThread(target, 8, &walk));
  ASSERT_TRUE(qvtest::waitUntil([&] { return wakes.load() > 0; }));
#if !defined(__SANITIZE_THREAD__)
  bool callerFound = false;
  for (int i = 1; i < walk.frameCount; ++i)
    callerFound |= codeName(walk.frames[i], true).find("waitForSignals") != std::string::npos;
  EXPECT_TRUE(callerFound) << walk.frameCount << " frames";
#endif
}

// Where the alternate-stack handler below runs: 1 on the alternate stack, 2
// elsewhere; and the word that lets it return.
int g_altStackReached = 0;
bool g_leaveAltStack = false;
uintptr_t g_altStackLow = 0, g_altStackHigh = 0;

__attribute__((noinline)) void spinOnAlternateStack(int) {
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  __atomic_store_n(&g_altStackReached, here >= g_altStackLow && here < g_altStackHigh ? 1 : 2, __ATOMIC_RELEASE);
  while (!__atomic_load_n(&g_leaveAltStack, __ATOMIC_RELAXED)) {
  }
}

// Catches a sampler that copies the stack above whatever stack pointer it
// interrupted: a thread running on its alternate stack (as a crash handler
// does) had the copy run past that small stack's end, and the program died
// of SIGSEGV. Such a thread is not sampled, and not harmed.
TEST(ThreadSampler, LeavesAThreadOnItsAlternateStackAlone) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t altBytes = 16 * page;
  // Guard pages on both sides: a copy past either end faults.
  auto* mapping = static_cast<unsigned char*>(
      mmap(nullptr, altBytes + 2 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(mapping, MAP_FAILED);
  ASSERT_EQ(mprotect(mapping + page, altBytes, PROT_READ | PROT_WRITE), 0);
  g_altStackLow = reinterpret_cast<uintptr_t>(mapping + page);
  g_altStackHigh = g_altStackLow + altBytes;
  __atomic_store_n(&g_altStackReached, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&g_leaveAltStack, false, __ATOMIC_RELAXED);
  struct sigaction action {}, previous {};
  action.sa_handler = spinOnAlternateStack;
  action.sa_flags = SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR2, &action, &previous), 0);

  platform::SampledThread target;
  std::thread runner([&] {
    target = platform::currentSampledThread();
    stack_t alternate{};
    alternate.ss_sp = mapping + page;
    alternate.ss_size = altBytes;
    if (sigaltstack(&alternate, nullptr) == 0) pthread_kill(pthread_self(), SIGUSR2);
    else __atomic_store_n(&g_altStackReached, 2, __ATOMIC_RELEASE);
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
  });
  JoinOnExit join(runner, [&] {
    __atomic_store_n(&g_leaveAltStack, true, __ATOMIC_RELAXED);
    runner.join();
    sigaction(SIGUSR2, &previous, nullptr);
    munmap(mapping, altBytes + 2 * page);
  });
  while (__atomic_load_n(&g_altStackReached, __ATOMIC_ACQUIRE) == 0) std::this_thread::yield();
  ASSERT_EQ(__atomic_load_n(&g_altStackReached, __ATOMIC_ACQUIRE), 1) << "the handler did not run on its stack";

  platform::NativeSample sample;
  EXPECT_FALSE(platform::sampleThread(target, 8, &sample));
  EXPECT_EQ(sample.ip, 0u);
}

}  // namespace
