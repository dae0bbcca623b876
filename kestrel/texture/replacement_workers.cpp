/*
 * Runs image loads on background threads. A request waits in one of two queues until worker_loop
 * takes it out; run_load then does the work with the queue mutex released, and the outcome joins a
 * list that take_results empties. Two id collections stop a registration from being queued twice,
 * and a full load's id stays in its map after the load has finished, until the result is dealt
 * with. Workers and wait_until_loaded sleep on the same condition variable. stop_workers resets
 * the pool, after which it can start again.
 */
#include "kestrel/texture/replacement_workers.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kestrel/texture/replacement_loading.h"
#include "kestrel/texture/replacement_lookup.h"
#include "kestrel/texture/texture_log.h"
#include "kestrel/thread.h"
#include "util/file_util.h"

namespace kestrel::texture {
namespace {

struct ReplacementWorkerPool {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<LoadRequest> fullLoads;
  std::deque<LoadRequest> previews;
  // Covers more than fullLoads: an id also stays here while its load runs and while its result
  // waits for the drain.
  std::unordered_map<uint64_t, uint64_t> queuedFullLoads;  // registration id -> request sequence
  // Ids of previews that are waiting or running; a worker removes the id when it posts the result.
  std::unordered_set<uint64_t> queuedPreviews;
  std::deque<LoadResult> results;
  std::vector<NamedThread> workers;
  // 0 means the count is chosen from the hardware threads.
  uint32_t configuredCount = 0;
  bool paused = false;
  // While stop_workers joins: nothing is queued and no worker starts, so that
  // none outlives the stop.
  bool stopping = false;
  // Raised before use, so the first request gets 1 and queued_sequence can return 0 for "not
  // queued".
  uint64_t sequence = 0;
};

// Never destroyed: shutdown joins the workers; a process that exits without
// it must not join them from a static destructor.
ReplacementWorkerPool& pool() {
  static auto* p = new ReplacementWorkerPool;
  return *p;
}

// The length test comes first because `size() - 4` would wrap around for a shorter name.
bool ends_with_dds(std::string_view name) {
  return name.size() >= 4 && iequals_ascii(name.substr(name.size() - 4), ".dds");
}

// The worker keeps a preview only when the device can sample it.
bool preview_usable(const gfx::PreviewImage& preview, const LoadRequest& request) {
  const gfx::ConvertedTexture& t = preview.texture;
  return format_supported(t.format, gfx::current_texture_caps()) &&
         check_block_alignment(t.format, t.width, t.height, request.label);
}

// The load ran without the registry mutex, so the registration may be gone by now and is looked up
// again. The pointer is used only while the lock is held.
bool store_preview(const LoadRequest& request, std::optional<gfx::PreviewImage> preview) {
  if (!preview || !preview_usable(*preview, request)) return false;
  std::lock_guard lock(registry_mutex());
  Registration* registration = find_registration(request);
  return registration && keep_preview(request.key, *registration, std::move(preview->texture), preview->complete);
}

// A Memory request gets no image here, and upload_result treats a full result without one as
// failed. The request is moved into the result last because the loads above still read it.
LoadResult run_load(LoadRequest request) {
  LoadResult result;
  result.type = request.type;
  if (request.type == LoadType::Full) {
    if (request.source == ReplacementSource::File) result.image = load_from_file(request);
    else if (request.source == ReplacementSource::Virtual) result.image = load_from_virtual(request);
  } else {
    result.previewStored = store_preview(request, load_preview(request));
  }
  result.request = std::move(request);
  return result;
}

// Each pass takes one request under the queue mutex, runs it unlocked and posts the result under
// the mutex again.
void worker_loop(std::stop_token stop) {
  ReplacementWorkerPool& p = pool();
  // The callback normally runs on the thread that calls request_stop, which therefore must not
  // hold the queue mutex; stop_workers releases it first.
  const std::stop_callback wakeOnStop(stop, [&p] {
    std::lock_guard lock(p.mutex);  // a waiter between its check and its wait must not miss this
    p.wake.notify_all();
  });
  for (;;) {
    LoadRequest request;
    {
      std::unique_lock lock(p.mutex);
      p.wake.wait(lock, [&] {
        return stop.stop_requested() || (!p.paused && (!p.fullLoads.empty() || !p.previews.empty()));
      });
      if (stop.stop_requested()) return;
      // The wait condition guarantees that at least one queue has a request, so an empty fullLoads
      // means previews has one.
      std::deque<LoadRequest>& queue = p.fullLoads.empty() ? p.previews : p.fullLoads;
      request = std::move(queue.front());
      queue.pop_front();
    }
    // Run without the queue mutex, so that others can queue and take work meanwhile, and because
    // storing a preview takes the registry mutex, which must not be acquired after this one.
    LoadResult result = run_load(std::move(request));
    {
      std::lock_guard lock(p.mutex);
      // After a stop request the finished result is discarded instead of posted.
      if (stop.stop_requested()) return;
      // Only the preview's id is released here. A full load's id stays until the drain is done
      // with it, so it cannot be loaded twice in between.
      if (result.type == LoadType::Preview) p.queuedPreviews.erase(result.request.registrationId);
      p.results.push_back(std::move(result));
    }
    // Wakes all sleepers because a thread in wait_until_loaded may be among them.
    p.wake.notify_all();
  }
}

// Queue mutex held.
void start_workers_locked(ReplacementWorkerPool& p) {
  // A list with any worker in it counts as started, so a pool that started only partly is not
  // topped up.
  if (!p.workers.empty() || p.stopping) return;
  const uint32_t count =
      p.configuredCount != 0 ? p.configuredCount : automatic_worker_count(std::thread::hardware_concurrency());
  try {
    for (uint32_t i = 0; i < count; ++i) {
      p.workers.push_back(spawn_named_thread({fmt::format("Kestrel texture worker {}", i), 0, 0}, worker_loop));
    }
  } catch (const std::system_error& error) {
    // The workers that did start serve the queues; with none, a later queue call tries again.
    Log.error("texture_replacement: could not start texture worker {}: {}", p.workers.size(), error.what());
  }
}

// The return value lets drop_queued_requests tell a request that was still waiting from one
// already running.
template <class Pred>
bool remove_requests(std::deque<LoadRequest>& queue, Pred pred) {
  const auto kept = std::remove_if(queue.begin(), queue.end(), pred);
  const bool removed = kept != queue.end();
  queue.erase(kept, queue.end());
  return removed;
}

}  // namespace

// 8 and 9 threads both give 4 and 3 gives 1. hardware_concurrency may return 0 when the number is
// unknown, which also ends at 1.
uint32_t automatic_worker_count(uint32_t hardwareThreads) {
  if (hardwareThreads >= 10) return 4;
  if (hardwareThreads >= 2) return hardwareThreads / 2;
  return 1;
}

bool is_dds_registration(const LoadRequest& request) {
  if (request.source == ReplacementSource::File) return ends_with_dds(path_to_utf8(request.path.extension()));
  return ends_with_dds(request.name);
}

// Copies everything, so a worker can go on after the registration is removed; the shared pointer
// keeps the read state alive as well. The type is set later by queue_preview or queue_load.
LoadRequest make_load_request(const ReplacementLookupKey& key, const Registration& registration) {
  LoadRequest request;
  request.key = key;
  request.registrationId = registration.id;
  request.source = registration.source;
  request.label = registration.label;
  request.path = registration.path;
  request.name = registration.name;
  request.readCallback = registration.readCallback;
  request.userData = registration.userData;
  request.readState = registration.readState;
  return request;
}

void queue_preview(LoadRequest request) {
  if (!is_dds_registration(request)) return;
  ReplacementWorkerPool& p = pool();
  {
    std::lock_guard lock(p.mutex);
    if (p.stopping) return;
    // Comes before the duplicate test, so a repeated call for a waiting id still retries a pool
    // that failed to start.
    start_workers_locked(p);
    if (!p.queuedPreviews.insert(request.registrationId).second) return;
    request.type = LoadType::Preview;
    p.previews.push_back(std::move(request));
  }
  p.wake.notify_one();
}

void queue_load(LoadRequest request) {
  ReplacementWorkerPool& p = pool();
  {
    std::lock_guard lock(p.mutex);
    if (p.stopping) return;
    start_workers_locked(p);
    const uint64_t sequence = ++p.sequence;
    const auto [entry, inserted] = p.queuedFullLoads.try_emplace(request.registrationId, sequence);
    if (!inserted) {
      // If A gets 1, B gets 2 and A is asked for again, A becomes 3: it still loads before B, but
      // sort_results then puts B's upload first.
      entry->second = sequence;  // keeps its place in the queue
      return;
    }
    request.type = LoadType::Full;
    p.fullLoads.push_back(std::move(request));
  }
  p.wake.notify_one();
}

void drop_queued_requests(uint64_t registrationId) {
  ReplacementWorkerPool& p = pool();
  std::lock_guard lock(p.mutex);
  const auto ofRegistration = [&](const LoadRequest& r) { return r.registrationId == registrationId; };
  // The id is erased only when a waiting request was removed. A load already running keeps its id
  // until its result reaches the drain.
  if (remove_requests(p.fullLoads, ofRegistration)) p.queuedFullLoads.erase(registrationId);
  if (remove_requests(p.previews, ofRegistration)) p.queuedPreviews.erase(registrationId);
}

void start_workers() {
  ReplacementWorkerPool& p = pool();
  std::lock_guard lock(p.mutex);
  start_workers_locked(p);
}

// Ignored once workers exist. Negative counts are treated as 0.
void set_worker_count(int32_t count) {
  ReplacementWorkerPool& p = pool();
  std::lock_guard lock(p.mutex);
  if (p.workers.empty()) p.configuredCount = count > 0 ? static_cast<uint32_t>(count) : 0;
}

void set_loading_paused(bool paused) {
  ReplacementWorkerPool& p = pool();
  {
    std::lock_guard lock(p.mutex);
    p.paused = paused;
  }
  p.wake.notify_all();
}

// Counts previews and full loads alike, but only results still in the pool's list; once
// take_results has run, they no longer count. A `count` of 0 returns true at once, and a timeout
// returns false unless the count has been reached by then.
bool wait_until_loaded(uint64_t registrationId, uint32_t count, uint32_t timeoutMs) {
  ReplacementWorkerPool& p = pool();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock lock(p.mutex);
  return p.wake.wait_until(lock, deadline, [&] {
    const auto loaded = std::count_if(p.results.begin(), p.results.end(), [&](const LoadResult& r) {
      return r.request.registrationId == registrationId;
    });
    return static_cast<uint64_t>(loaded) >= count;
  });
}

void stop_workers() {
  ReplacementWorkerPool& p = pool();
  {
    std::lock_guard lock(p.mutex);
    // A second caller returns at once, without waiting for the joins the first one is doing.
    if (p.stopping) return;
    p.stopping = true;
    p.fullLoads.clear();
    p.previews.clear();
  }
  // The list stays as it is while stopping: only this thread changes it.
  for (NamedThread& worker : p.workers) worker.request_stop();
  p.wake.notify_all();
  // Joined without the queue mutex, since each worker needs it to leave its loop.
  for (NamedThread& worker : p.workers) worker.join();  // each finishes its current load first
  // With every worker gone, the rest returns to its starting state, pausing included.
  // configuredCount is kept for the next start.
  std::lock_guard lock(p.mutex);
  p.workers.clear();
  p.stopping = false;
  p.results.clear();
  p.queuedFullLoads.clear();
  p.queuedPreviews.clear();
  p.sequence = 0;
  p.paused = false;
  drop_carried_over_results();
}

void shutdown() {
  unregister_everything();
  stop_workers();
}

void forget_queued_load(uint64_t registrationId) {
  ReplacementWorkerPool& p = pool();
  std::lock_guard lock(p.mutex);
  p.queuedFullLoads.erase(registrationId);
}

// Counts full loads that are waiting, running or finished but not yet handled by the drain;
// previews are not included.
uint64_t pending_load_count() {
  ReplacementWorkerPool& p = pool();
  std::lock_guard lock(p.mutex);
  return p.queuedFullLoads.size();
}

std::deque<LoadResult> take_results() {
  ReplacementWorkerPool& p = pool();
  std::lock_guard lock(p.mutex);
  // Swaps in an empty list, so the mutex is held only briefly and workers can go on posting.
  return std::exchange(p.results, {});
}

uint64_t queued_sequence(uint64_t registrationId) {
  ReplacementWorkerPool& p = pool();
  std::lock_guard lock(p.mutex);
  const auto found = p.queuedFullLoads.find(registrationId);
  return found == p.queuedFullLoads.end() ? 0 : found->second;
}

bool workers_stopping() {
  ReplacementWorkerPool& p = pool();
  std::lock_guard lock(p.mutex);
  return p.stopping;
}

uint32_t running_worker_count() {
  ReplacementWorkerPool& p = pool();
  std::lock_guard lock(p.mutex);
  return static_cast<uint32_t>(p.workers.size());
}

}  // namespace kestrel::texture
