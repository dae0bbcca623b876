#include "kestrel/gfx/render_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/thread_platform.h"
#include "tests/support/wait_until.h"

namespace {

namespace rw = kestrel::gfx::render_worker;

class RenderWorker : public testing::Test {
 protected:
  void TearDown() override { rw::stop(); }
};

// Catches jobs being dropped or run later when no worker runs.
TEST_F(RenderWorker, WithoutWorkerJobsRunInline) {
  const auto caller = std::this_thread::get_id();
  std::thread::id ranOn;
  rw::post_task([&] { ranOn = std::this_thread::get_id(); });
  EXPECT_EQ(ranOn, caller);
  rw::flush();
  EXPECT_TRUE(rw::is_idle());
  EXPECT_FALSE(rw::is_worker_thread());
}

// Catches reordering across job kinds, jobs run on the wrong thread, and a
// flush that returns before the posted effects are visible.
TEST_F(RenderWorker, JobsRunInOrderOnTheNamedWorker) {
  rw::start();
  std::vector<int> order;  // written only by the worker until flush returns
  std::string name;
  bool onWorker = false;
  rw::post_begin_frame(7, [&] {
    order.push_back(0);
    name = platform::currentThreadName();
    onWorker = rw::is_worker_thread();
  });
  for (uint32_t i = 0; i < 500; ++i) rw::post_op(7, i, [&order, i] { order.push_back(1 + int(i)); });
  rw::post_end_frame(7, [&] { order.push_back(501); });
  rw::flush();
  ASSERT_EQ(order.size(), 502u);
  for (size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], int(i));
  EXPECT_EQ(name, "Kestrel render ");
  EXPECT_TRUE(onWorker);
  EXPECT_FALSE(rw::is_worker_thread());
  // The flush job's count drops just after it signals: idle follows shortly.
  EXPECT_TRUE(qvtest::waitUntil([] { return rw::is_idle(); }));
}

// Catches a self-posted job being queued behind the outer one (deadlock on
// flush) and flush on the worker waiting for itself.
TEST_F(RenderWorker, NestedPostAndFlushOnWorkerRunImmediately) {
  rw::start();
  std::vector<std::string> trace;
  rw::post_task([&] {
    trace.push_back("outer begin");
    rw::post_task([&] { trace.push_back("nested"); });
    rw::flush();
    trace.push_back("outer end");
  });
  rw::post_task([&] { trace.push_back("next"); });
  rw::flush();
  EXPECT_EQ(trace, (std::vector<std::string>{"outer begin", "nested", "outer end", "next"}));
}

// Catches a start that spawns a second thread, and state left behind by stop.
TEST_F(RenderWorker, StartTwiceStopTwice) {
  rw::stop();  // never started: nothing happens
  rw::start();
  rw::start();
  std::atomic<int> workers{0};
  std::thread::id first;
  rw::post_task([&] { first = std::this_thread::get_id(); });
  rw::flush();
  rw::post_task([&] { workers += std::this_thread::get_id() == first; });
  rw::flush();
  EXPECT_EQ(workers, 1);
  std::atomic<bool> ran{false};
  rw::post_task([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ran = true;
  });
  rw::stop();  // drains what was queued before the stop job
  EXPECT_TRUE(ran);
  EXPECT_TRUE(rw::is_idle());
  EXPECT_FALSE(rw::is_worker_thread());
  rw::stop();
  // After stop, jobs run inline again.
  const auto caller = std::this_thread::get_id();
  std::thread::id ranOn;
  rw::post_task([&] { ranOn = std::this_thread::get_id(); });
  EXPECT_EQ(ranOn, caller);
}

// Catches an unbounded queue: the 257th post must wait for the worker to take a job.
TEST_F(RenderWorker, PostBeyondCapacityBlocksUntilASlotFrees) {
  rw::start();
  std::atomic<bool> release{false};
  std::atomic<bool> holding{false};
  rw::post_task([&] {
    holding = true;
    while (!release) std::this_thread::yield();
  });
  while (!holding) std::this_thread::yield();  // the worker holds the first job; the queue is empty
  std::atomic<int> ran{0};
  for (uint64_t i = 0; i < rw::JobQueue::kCapacity; ++i) rw::post_task([&] { ++ran; });
  EXPECT_FALSE(rw::is_idle());
  std::atomic<bool> posted{false};
  std::thread poster([&] {
    rw::post_task([&] { ++ran; });
    posted = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(posted);
  release = true;
  poster.join();
  EXPECT_TRUE(posted);
  rw::flush();
  EXPECT_EQ(ran, int(rw::JobQueue::kCapacity) + 1);
}

// Catches a stopped queue that accepts jobs or signals their sync, and one
// that stops handing out jobs queued before the stop.
TEST(RenderWorkerQueue, StopAndResetSemantics) {
  rw::JobQueue queue;
  auto sync = std::make_shared<rw::SyncState>();
  int ran = 0;
  ASSERT_TRUE(queue.push(rw::Job{rw::kTask, 0, 0, [&] { ++ran; }, nullptr}));
  queue.stop();
  EXPECT_FALSE(queue.push(rw::Job{rw::kTask, 0, 0, [&] { ++ran; }, sync}));
  EXPECT_FALSE(sync->done);
  EXPECT_EQ(sync.use_count(), 1);  // the refused job released it
  auto first = queue.pop(0);
  ASSERT_TRUE(first.job);
  EXPECT_FALSE(first.stoppedAndEmpty);  // judged before the job was taken
  first.job->fn();
  EXPECT_EQ(ran, 1);
  EXPECT_TRUE(queue.pop(0).stoppedAndEmpty);
  queue.reset();
  EXPECT_TRUE(queue.push(rw::Job{}));
  queue.reset();
  EXPECT_EQ(queue.size(), 0u);
  const auto empty = queue.pop(2);  // times out
  EXPECT_FALSE(empty.job);
  EXPECT_FALSE(empty.stoppedAndEmpty);
  const auto immediate = queue.pop(0);
  EXPECT_FALSE(immediate.job);
}

// Catches a pop that keeps sleeping after stop.
TEST(RenderWorkerQueue, StopWakesAWaitingPop) {
  rw::JobQueue queue;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    queue.stop();
  });
  const auto result = queue.pop(60'000);
  stopper.join();
  EXPECT_FALSE(result.job);
  EXPECT_TRUE(result.stoppedAndEmpty);
}

// Catches slots handed out twice, out of order, or releases of bad indices counted.
TEST(RenderWorkerSlotPool, AcquireReleaseOrder) {
  rw::SlotPool pool(5);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(pool.try_acquire(), i);
  EXPECT_EQ(pool.try_acquire(), std::nullopt);
  pool.release(9);
  EXPECT_EQ(pool.free_count(), 0u);
  pool.release(3);
  pool.release(1);
  EXPECT_EQ(pool.try_acquire(), 1u);
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pool.release(4);
  });
  EXPECT_EQ(pool.acquire(), 3u);
  EXPECT_EQ(pool.acquire(), 4u);  // waits for the releaser
  releaser.join();
  pool.release_all();
  EXPECT_EQ(pool.free_count(), 5u);
  rw::SlotPool wide(64);
  EXPECT_EQ(wide.free_count(), 64u);
}

// Catches a pool narrowed for a small device that still hands out the slots
// past its new count (they have no buffer there), or that widens past the
// slots it was made with.
TEST(RenderWorkerSlotPool, ResizeLimitsTheSlots) {
  rw::SlotPool pool(5);
  pool.resize(2);
  EXPECT_EQ(pool.try_acquire(), 0u);
  EXPECT_EQ(pool.try_acquire(), 1u);
  EXPECT_EQ(pool.try_acquire(), std::nullopt);
  pool.release(3);
  EXPECT_EQ(pool.free_count(), 0u);
  pool.release_all();
  EXPECT_EQ(pool.free_count(), 2u);
  pool.resize(9);
  EXPECT_EQ(pool.free_count(), 5u);
}

}  // namespace
