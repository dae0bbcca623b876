// The pipeline cache's writer thread: rows queued by any thread are written in
// one transaction per batch, so no write happens on the recording thread.
#include <condition_variable>
#include <deque>
#include <iterator>
#include <mutex>
#include <thread>

#include <SDL3/SDL_thread.h>

#include "kestrel/gfx/pipeline/pipeline_cache_db.h"
#include "kestrel/gfx/pipeline/pipeline_cache_log.h"
#include "kestrel/gfx/sqlite_cache.h"
#include "kestrel/thread.h"

namespace kestrel::gfx {
namespace {

// `mutex` guards `queue`, `stop` and `running`; the writer holds it only to
// wait and to take the queue, never during SQL. `thread` is started and
// joined by the thread that initialises and shuts down the graphics library.
struct Writer {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<PipelineCacheRow> queue;
  bool stop = false;
  bool running = false;  // rows are queued only for a started writer
  NamedThread thread;
};

// Never destroyed: stop_pipeline_cache_writer joins the thread, never a static destructor.
Writer& writer() {
  static Writer* const w = new Writer;
  return *w;
}

// Locked and SetAside keep the batch for the next try: after the retry delay,
// or at once into the fresh database.
enum class BatchResult { Written, Locked, SetAside, Failed };

// After a failed begin (the transaction inactive) or upsert; anything but a
// lock or damage ends the writer.
BatchResult batch_failed(sqlite3* db, SqliteTransaction& tx) {
  const CacheFile kind = classify_sqlite_error(db);
  tx.rollback();
  close_failed_pipeline_cache_db(kind);
  if (kind == CacheFile::Busy) return BatchResult::Locked;
  return kind == CacheFile::Damaged && !pipeline_cache_disabled() ? BatchResult::SetAside : BatchResult::Failed;
}

// One batch in one transaction, opening the database first when a lock kept
// it closed or damage set it aside.
BatchResult write_batch(const std::deque<PipelineCacheRow>& batch) {
  if (!open_pipeline_cache_db()) return pipeline_cache_disabled() ? BatchResult::Failed : BatchResult::Locked;
  sqlite3* db = detail::pipeline_cache_connection();
  SqliteTransaction tx(db, pipeline_cache_log);
  if (!tx.active()) {
    if (failure_logged_here(db)) pipeline_cache_log.error("Failed to begin pipeline cache write transaction");
    return batch_failed(db, tx);
  }
  for (const PipelineCacheRow& row : batch) {
    if (!upsert_pipeline_cache_row(row)) return batch_failed(db, tx);
  }
  tx.commit();  // a failed commit is logged and rolled back: the batch is lost, the cache stays on
  return BatchResult::Written;
}

void write_queued_rows() {
  Writer& w = writer();
  for (;;) {
    std::deque<PipelineCacheRow> batch;
    bool stopping = false;
    {
      std::unique_lock lock(w.mutex);
      w.wake.wait(lock, [&] { return w.stop || !w.queue.empty(); });
      // While another program holds the file, rows gather until the retry.
      w.wake.wait_until(lock, pipeline_cache_retry_at(), [&] { return w.stop; });
      if (w.queue.empty()) return;  // stopping, and everything is written
      stopping = w.stop;
      batch.swap(w.queue);
    }
    const BatchResult result = write_batch(batch);
    if (result == BatchResult::Written) continue;
    if (result == BatchResult::Failed) {
      close_pipeline_cache_db();
      return;
    }
    if (result == BatchResult::Locked && stopping) {
      pipeline_cache_log.info("{} pipeline cache rows left unwritten: the database is still in use", batch.size());
      return;
    }
    std::lock_guard lock(w.mutex);
    w.queue.insert(w.queue.begin(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
  }
}

void pipeline_cache_writer_thread() {
  write_queued_rows();
  // An open here reads the seed through SDL, whose error text stays with the thread.
  SDL_CleanupTLS();
}

}  // namespace

void queue_pipeline_cache_write(PipelineCacheRow row) {
  if (pipeline_cache_disabled()) return;
  Writer& w = writer();
  {
    std::lock_guard lock(w.mutex);
    if (!w.running) return;
    w.queue.push_back(std::move(row));
  }
  w.wake.notify_one();
}

bool start_pipeline_cache_writer() {
  open_pipeline_cache_db();  // a file in use is opened later by the writer
  if (pipeline_cache_disabled() || pipeline_cache_read_only()) return false;
  Writer& w = writer();
  if (w.thread.joinable()) return true;
  {
    std::lock_guard lock(w.mutex);
    w.stop = false;
    w.running = true;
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
  w.running = false;
  w.queue.clear();
}

}  // namespace kestrel::gfx
