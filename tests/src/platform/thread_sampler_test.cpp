#include "platform/thread_sampler.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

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

__attribute__((noinline)) void spinUntil(const std::atomic<bool>& stop) {
  while (!stop.load()) {
  }
}

// Catches a walk that leaves the stack or loses the frames: a thread spinning
// two calls deep shows an instruction and at least one caller.
TEST(ThreadSampler, SamplesARunningThread) {
  std::atomic<bool> ready{false}, stop{false};
  platform::SampledThread target;
  std::thread spinner([&] {
    target = platform::currentSampledThread();
    ready.store(true);
    spinUntil(stop);
  });
  while (!ready.load()) std::this_thread::yield();
  for (int i = 0; i < 20; ++i) {
    platform::NativeSample sample;
    ASSERT_TRUE(platform::sampleThread(target, 8, &sample));
    EXPECT_NE(sample.ip, 0u);
    EXPECT_EQ(sample.frames[0], sample.ip);
#if !defined(__SANITIZE_THREAD__)  // the race detector runs handlers late, off the interrupted frame
    EXPECT_GE(sample.frameCount, 2);
#endif
  }
  stop.store(true);
  spinner.join();
}

}  // namespace
