#pragma once
// The "Kestrel render worker": one thread that runs every WebGPU encoding,
// submission and presentation job, fed by a bounded first-in, first-out queue.
// Producers: the main thread, the FIFO processor thread and any task poster.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrel::gfx::render_worker {

struct SyncState {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
};

enum JobKind : uint32_t {
  kBeginFrame = 0,
  kOp = 1,
  kEndFrame = 2,
  kTask = 3,
  kStop = 4,
};

struct Job {
  uint32_t kind = kTask;
  uint64_t key = 0;    // frame serial for kinds 0 to 2
  uint32_t value = 0;  // op index for kind 1
  std::function<void()> fn;
  std::shared_ptr<SyncState> sync;
};

// The bounded queue between the producers and the worker.
class JobQueue {
 public:
  static constexpr uint64_t kCapacity = 256;

  struct PopResult {
    std::optional<Job> job;
    bool stoppedAndEmpty = false;
  };

  // Blocks while the queue is full; false (job dropped unrun) once stopped.
  bool push(Job&& job);
  PopResult pop(uint32_t timeoutMs);
  void stop();
  // Drops every queued job unrun and accepts jobs again.
  void reset();
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable notEmpty_;
  std::condition_variable notFull_;
  std::deque<Job> jobs_;
  bool stopped_ = false;
};

// Numbered frame resources (packet slots, staging buffers); any thread.
class SlotPool {
 public:
  explicit SlotPool(uint32_t count);  // at most 64 slots, all free
  std::optional<uint32_t> try_acquire();
  uint32_t acquire();  // blocks until a slot is free
  void release(uint32_t slot);
  void release_all();
  // Uses the first `count` slots from now on (at most the constructed count),
  // all free. Only while no slot is taken.
  void resize(uint32_t count);
  uint32_t free_count() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  uint32_t capacity_;
  uint32_t count_;
  uint64_t free_;  // bit set = slot free
};

// Starts the worker once; later calls do nothing. Main thread.
void start();
// Runs a stop job, joins the worker and drops whatever is still queued. Main thread.
void stop();
// Runs `job` inline on the worker (or when no worker runs), else queues it. Any thread.
void submit(Job&& job);
void post_begin_frame(uint64_t serial, std::function<void()> fn);
void post_op(uint64_t serial, uint32_t opIndex, std::function<void()> fn);
void post_end_frame(uint64_t serial, std::function<void()> fn);
void post_task(std::function<void()> fn);
// Returns once every job queued before the call has run; at once on the worker. Any thread.
void flush();
bool is_worker_thread();
bool is_idle();

}  // namespace kestrel::gfx::render_worker

namespace kestrel::gfx {
// Waits until the render worker has run every queued job; the WebGPU layer calls
// it before it changes the surface or the render targets. Any thread but the worker.
void sync_render_worker();
}  // namespace kestrel::gfx
