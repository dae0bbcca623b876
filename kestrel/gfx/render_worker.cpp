/*
 * Runs jobs one at a time, in queue order, on a background thread. `submit` counts a job in
 * `pending` and pushes it to a bounded queue; the worker loop pops it, runs its function, signals
 * its sync state if it has one and lowers the count. While the worker is not started, and on the
 * worker itself, a job runs at once on the calling thread instead. `flush` submits an empty job
 * and waits for its signal, so what the caller queued earlier has run by then. The slot pool is
 * independent of the queue: it lends out up to 64 indices kept as a bit mask.
 */
#include "kestrel/gfx/render_worker.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

#include "kestrel/gfx/gfx_log.h"
#include "kestrel/thread.h"

namespace kestrel::gfx::render_worker {

namespace {

int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void signal(const std::shared_ptr<SyncState>& sync) {
  if (!sync) return;
  {
    // Set under the mutex so that a waiter in flush cannot miss it between testing `done` and
    // going to sleep.
    std::lock_guard lock(sync->mutex);
    sync->done = true;
  }
  sync->cv.notify_all();
}

void run_inline(Job& job) {
  if (job.fn) job.fn();
  signal(job.sync);
}

// Worker state. The queue is shared by all producers and the worker; the rest is
// written by start/stop on the main thread and by the worker for its identifier.
struct Worker {
  JobQueue queue;
  std::atomic<bool> started{false};
  // A default identifier matches no running thread, so is_worker_thread is false until the worker
  // stores its own.
  std::atomic<std::thread::id> id{};
  std::atomic<int64_t> pending{0};
  NamedThread thread;
};

// Never destroyed: stop() joins the thread, never a static destructor.
Worker& worker() {
  static Worker* const w = new Worker;
  return *w;
}

void worker_main(std::stop_token stop) {
  Worker& w = worker();
  w.id = std::this_thread::get_id();
  for (;;) {
    // The short timeout lets an idle worker notice a stop request, which does not wake the queue's
    // condition variable by itself.
    JobQueue::PopResult result = w.queue.pop(1);
    if (result.job) {
      const uint32_t kind = result.job->kind;
      run_inline(*result.job);
      w.pending.fetch_sub(1);
      result.job.reset();
      if (kind == kStop) break;
    } else if (result.stoppedAndEmpty || stop.stop_requested()) {
      break;
    }
  }
  // The system may reuse a finished thread's identifier; left in place, it could make another
  // thread pass for the worker.
  w.id = std::thread::id{};
}

}  // namespace

bool JobQueue::push(Job&& job) {
  std::unique_lock lock(mutex_);
  notFull_.wait(lock, [&] { return stopped_ || jobs_.size() < kCapacity; });
  if (stopped_) return false;
  jobs_.push_back(std::move(job));
  lock.unlock();
  notEmpty_.notify_one();
  return true;
}

JobQueue::PopResult JobQueue::pop(uint32_t timeoutMs) {
  const int64_t now = steady_ns();
  const int64_t wait = static_cast<int64_t>(timeoutMs) * 1'000'000;
  const int64_t deadline =
      now > std::numeric_limits<int64_t>::max() - wait ? std::numeric_limits<int64_t>::max()
                                                       : now + wait;
  std::unique_lock lock(mutex_);
  while (!stopped_ && jobs_.empty()) {
    // Recomputed after each wake-up, so spurious ones do not extend the total wait beyond the
    // timeout.
    const int64_t remaining = deadline - steady_ns();
    if (remaining <= 0) break;
    notEmpty_.wait_for(lock, std::chrono::nanoseconds(remaining));
  }
  PopResult result;
  // Jobs still queued when the queue stops are handed out first; the flag is set only once they
  // are gone.
  result.stoppedAndEmpty = stopped_ && jobs_.empty();
  if (jobs_.empty()) return result;
  result.job = std::move(jobs_.front());
  jobs_.pop_front();
  lock.unlock();
  notFull_.notify_one();
  return result;
}

void JobQueue::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  notEmpty_.notify_all();
  notFull_.notify_all();
}

void JobQueue::reset() {
  // Declared outside the locked block so that the jobs, and whatever their functions captured, are
  // destroyed after the mutex is released.
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(jobs_);
    stopped_ = false;
  }
  notFull_.notify_all();
}

size_t JobQueue::size() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

// The low `count` bits mark free slots: 3 gives binary 111. A count of 64 is handled apart because
// shifting a 64-bit value by 64 is undefined.
SlotPool::SlotPool(uint32_t count)
    : capacity_(count), count_(count), free_(count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1) {
  if (count > 64) Log.fatal("SlotPool: {} slots exceed 64", count);
}

void SlotPool::resize(uint32_t count) {
  {
    std::lock_guard lock(mutex_);
    // The pool never grows past its initial size: built with 8, resize(3) leaves 3 slots and
    // resize(20) gives 8. As release_all then marks them all free, no slot may still be in use.
    count_ = std::min(count, capacity_);
  }
  release_all();
}

std::optional<uint32_t> SlotPool::try_acquire() {
  std::lock_guard lock(mutex_);
  if (free_ == 0) return std::nullopt;
  // The lowest free slot wins: binary 110 yields slot 1 and leaves 100. The zero test above is
  // needed because the builtin is undefined for 0.
  const auto slot = static_cast<uint32_t>(__builtin_ctzll(free_));
  free_ &= ~(uint64_t{1} << slot);
  return slot;
}

uint32_t SlotPool::acquire() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return free_ != 0; });
  const auto slot = static_cast<uint32_t>(__builtin_ctzll(free_));
  free_ &= ~(uint64_t{1} << slot);
  return slot;
}

void SlotPool::release(uint32_t slot) {
  {
    std::lock_guard lock(mutex_);
    // Ignores a slot that a shrink has removed, such as 5 after a resize to 3.
    if (slot >= count_) return;
    free_ |= uint64_t{1} << slot;
  }
  cv_.notify_one();
}

void SlotPool::release_all() {
  {
    std::lock_guard lock(mutex_);
    free_ = count_ >= 64 ? ~uint64_t{0} : (uint64_t{1} << count_) - 1;
  }
  cv_.notify_all();
}

uint32_t SlotPool::free_count() const {
  std::lock_guard lock(mutex_);
  return static_cast<uint32_t>(__builtin_popcountll(free_));
}

void start() {
  Worker& w = worker();
  if (w.started.exchange(true)) return;
  w.queue.reset();
  w.pending = 0;
  NamedThread thread =
      spawn_named_thread({"Kestrel render worker", 1, 1}, [](std::stop_token st) { worker_main(st); });
  if (w.thread.joinable()) Log.fatal("Render worker started while its previous thread is still joinable");
  w.thread = std::move(thread);
}

void stop() {
  Worker& w = worker();
  if (!w.started) return;
  // Queued behind the jobs already waiting, so those run before the thread ends. `started` must
  // still be true here, or submit would run the job inline and the worker would never see it.
  submit(Job{kStop, 0, 0, {}, nullptr});
  if (w.thread.joinable()) {
    w.thread.join();  // from the worker itself this raises resource_deadlock_would_occur
    w.thread = NamedThread();
  }
  w.started = false;
  w.queue.stop();
  w.queue.reset();
  w.pending = 0;
}

void submit(Job&& job) {
  Worker& w = worker();
  // Were the worker to push to a full queue, it would wait for space that only it can make.
  if (is_worker_thread() || !w.started) {
    // A job the worker posts to itself runs nested, ahead of everything queued.
    run_inline(job);
    return;
  }
  // Counted before the push, since the worker may finish the job and lower the count before push
  // returns.
  w.pending.fetch_add(1);
  if (!w.queue.push(std::move(job))) w.pending.fetch_sub(1);
}

void post_begin_frame(uint64_t serial, std::function<void()> fn) {
  submit(Job{kBeginFrame, serial, 0, std::move(fn), nullptr});
}

void post_op(uint64_t serial, uint32_t opIndex, std::function<void()> fn) {
  submit(Job{kOp, serial, opIndex, std::move(fn), nullptr});
}

void post_end_frame(uint64_t serial, std::function<void()> fn) {
  submit(Job{kEndFrame, serial, 0, std::move(fn), nullptr});
}

void post_task(std::function<void()> fn) { submit(Job{kTask, 0, 0, std::move(fn), nullptr}); }

void flush() {
  // On the worker, the queued jobs cannot run until the current one returns, so there is nothing
  // to wait for.
  if (is_worker_thread()) return;
  auto sync = std::make_shared<SyncState>();
  submit(Job{kTask, 0, 0, {}, sync});
  std::unique_lock lock(sync->mutex);
  sync->cv.wait(lock, [&] { return sync->done; });
}

bool is_worker_thread() { return worker().id.load() == std::this_thread::get_id(); }

bool is_idle() { return worker().pending.load() == 0; }

}  // namespace kestrel::gfx::render_worker

namespace kestrel::gfx {
void sync_render_worker() { render_worker::flush(); }
}  // namespace kestrel::gfx
