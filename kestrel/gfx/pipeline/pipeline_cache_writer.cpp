// The pipeline cache's writer thread: rows queued by any thread are written in
// one transaction per batch, so no write happens on the recording thread.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "kestrel/gfx/pipeline/pipeline_cache_db.h"
#include "kestrel/gfx/pipeline/pipeline_cache_log.h"
#include "kestrel/gfx/sqlite_cache.h"
#include "kestrel/thread.h"

namespace kestrel::gfx {
namespace {

// `mutex` guards `queue` and `stop`; the writer holds it only to wait and to
// take the queue, never during SQL. `thread` is started and joined by the
// thread that initialises and shuts down the graphics library.
struct Writer {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<PipelineCacheRow> queue;
  bool stop = false;
  NamedThread thread;
};

// Never destroyed: stop_pipeline_cache_writer joins the thread, never a static destructor.
Writer& writer() {
  static Writer* const w = new Writer;
  return *w;
}

// One batch in one transaction; false when the cache had to be closed.
bool write_batch(const std::deque<PipelineCacheRow>& batch) {
  SqliteTransaction tx(detail::pipeline_cache_connection(), pipeline_cache_log);
  if (!tx.active()) {
    pipeline_cache_log.error("Failed to begin pipeline cache write transaction");
    return false;
  }
  for (const PipelineCacheRow& row : batch) {
    if (!upsert_pipeline_cache_row(row)) return false;
  }
  tx.commit();  // a failed commit is logged and rolled back: the batch is lost, the cache stays on
  return true;
}

void pipeline_cache_writer_thread() {
  Writer& w = writer();
  for (;;) {
    std::deque<PipelineCacheRow> batch;
    {
      std::unique_lock lock(w.mutex);
      w.wake.wait(lock, [&] { return w.stop || !w.queue.empty(); });
      if (w.queue.empty()) return;  // stopping, and everything is written
      batch.swap(w.queue);
    }
    if (!write_batch(batch)) {
      close_pipeline_cache_db();
      return;
    }
  }
}

}  // namespace

void queue_pipeline_cache_write(PipelineCacheRow row) {
  if (pipeline_cache_disabled() || detail::pipeline_cache_connection() == nullptr) return;
  Writer& w = writer();
  {
    std::lock_guard lock(w.mutex);
    w.queue.push_back(std::move(row));
  }
  w.wake.notify_one();
}

bool start_pipeline_cache_writer() {
  if (!open_pipeline_cache_db()) return false;
  Writer& w = writer();
  if (w.thread.joinable()) return true;
  {
    std::lock_guard lock(w.mutex);
    w.stop = false;
  }
  w.thread = spawn_named_thread({"Kestrel pipeline cache writer", 1, 0},
                                [](std::stop_token) { pipeline_cache_writer_thread(); });
  return true;
}

void stop_pipeline_cache_writer() {
  Writer& w = writer();
  if (w.thread.joinable()) {
    {
      std::lock_guard lock(w.mutex);
      w.stop = true;
    }
    w.wake.notify_one();
    w.thread.join();
    w.thread = NamedThread();
  }
  std::lock_guard lock(w.mutex);
  w.stop = false;
  w.queue.clear();
}

}  // namespace kestrel::gfx
