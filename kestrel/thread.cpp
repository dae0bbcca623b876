/*
 * Starts stoppable threads that configure themselves before running their body, and keeps the
 * pinned ones on one shared set of processors. A spawned thread applies its name, then its
 * priority, then its pinning; a failed step is logged and the next still runs. Pinning goes
 * through one process-wide object, which searches the caches on its first call and reuses the
 * stored result afterwards. The search gathers platform facts and leaves the choice to a function
 * that works on its arguments alone.
 */
#include "kestrel/thread.h"

#include <SDL3/SDL_error.h>
#include <SDL3/SDL_stdinc.h>
#include <SDL3/SDL_thread.h>

#include <algorithm>
#include <system_error>

#include "kestrel/log.h"
#include "platform/cpu_info.h"
#include "platform/thread_platform.h"

namespace kestrel {

namespace {

constexpr LogModule ThreadLog{"kestrel::thread"};

SDL_ThreadPriority sdl_priority(int32_t priority) {
  switch (priority) {
    case 0: return SDL_THREAD_PRIORITY_LOW;
    case 2: return SDL_THREAD_PRIORITY_HIGH;
    default: return SDL_THREAD_PRIORITY_NORMAL;
  }
}

// One instance serves the whole process, so all pinned threads share its mutex and stored cluster;
// the static local is built on first use, even when threads race to it.
detail::ClusterPinning& process_pinning() {
  static detail::ClusterPinning pinning(find_cache_cluster, platform::setCurrentThreadAffinity);
  return pinning;
}

}  // namespace

void set_thread_description(const std::string& name) {
  if (!platform::setCurrentThreadName(name)) ThreadLog.warn("Failed to name thread \"{}\"", name);
}

void apply_thread_config(const ThreadConfig& config) {
  if (!config.name.empty()) set_thread_description(config.name);
  if (!SDL_SetCurrentThreadPriority(sdl_priority(config.priority))) {
    ThreadLog.warn("Failed to set thread priority {}: {}", config.priority, SDL_GetError());
  }
  if (config.pinToCacheCluster == 1) pin_to_cache_cluster();
}

// The old thread is joined before its handle is overwritten. Never assign over a NamedThread from
// the thread it owns: join() would throw out of a noexcept function and end the process.
NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
  if (this == &other) return *this;
  if (joinable()) {
    request_stop();
    join();
  }
  std::jthread::operator=(std::move(other));
  return *this;
}

NamedThread::~NamedThread() {
  if (!joinable()) return;
  request_stop();
  join();
}

void NamedThread::join() {
  if (get_id() == std::this_thread::get_id()) {
    throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
  }
  std::jthread::join();
}

NamedThread spawn_named_thread(ThreadConfig config, std::function<void(std::stop_token)> body) {
  // SDL makes its environment on first use without a lock, and setting the
  // priority reads it: two new threads must not be the first to ask.
  SDL_GetEnvironment();
  // The closure owns config and body, so they outlive the caller's arguments; config is applied
  // inside it because the settings act on the calling thread.
  return NamedThread(std::jthread([config = std::move(config), body = std::move(body)](std::stop_token stop) {
    apply_thread_config(config);
    body(std::move(stop));
  }));
}

CacheCluster find_cache_cluster() {
  const auto cpu = platform::currentCpu();
  if (!cpu) return {};
  std::vector<detail::CacheLevel> caches;
  for (auto& cache : platform::cpuCaches(*cpu)) {
    const bool unifiedOrData =
        cache.type == platform::CacheType::Unified || cache.type == platform::CacheType::Data;
    caches.push_back({cache.level, unifiedOrData, std::move(cache.sharedCpus)});
  }
  return detail::choose_cache_cluster(*cpu, caches, platform::currentThreadAffinity());
}

void pin_to_cache_cluster() { process_pinning().pin(); }

namespace detail {

// Keeps the highest level seen so far, the first one on a tie. With currentCpu 2, a level 2 cache
// shared by {2,3}, a level 3 by {0,1,2,3} and affinity {1,2}, the result is {1,2} at level 3.
// Level 0 never beats the initial best, and levels above 255 would not fit the uint8_t.
CacheCluster choose_cache_cluster(uint32_t currentCpu, const std::vector<CacheLevel>& caches,
                                  const std::optional<std::vector<uint32_t>>& affinity) {
  CacheCluster best;
  for (const CacheLevel& cache : caches) {
    if (!cache.unifiedOrData || cache.level <= best.level || cache.level > 255) continue;
    const auto& shared = cache.sharedCpus;
    if (std::find(shared.begin(), shared.end(), currentCpu) == shared.end()) continue;
    std::vector<uint32_t> cpus;
    for (const uint32_t cpu : shared) {
      if (!affinity || std::find(affinity->begin(), affinity->end(), cpu) != affinity->end()) {
        cpus.push_back(cpu);
      }
    }
    if (cpus.empty()) continue;
    best = {std::move(cpus), static_cast<uint8_t>(cache.level), true};
  }
  return best;
}

ClusterPinning::ClusterPinning(Finder finder, Applier applier)
    : finder_(std::move(finder)), applier_(std::move(applier)) {}

void ClusterPinning::pin() {
  std::lock_guard lock(mutex_);
  if (computed_) {
    // Later threads join the first thread's cluster; a refusal leaves them as they are.
    if (cpus_) applier_(*cpus_);
    return;
  }
  // Set before the search, so a failed search or refused pinning is not tried again and later
  // threads stay unpinned.
  computed_ = true;
  CacheCluster cluster = finder_();
  if (!cluster.found) {
    ThreadLog.debug("No cache cluster found; threads stay unpinned");
    return;
  }
  if (!applier_(cluster.cpus)) {
    ThreadLog.warn("Failed to pin thread to its level {} cache cluster", cluster.level);
    return;
  }
  // Stored only once the system has accepted the set for the first thread.
  cpus_ = std::move(cluster.cpus);
}

std::optional<std::vector<uint32_t>> ClusterPinning::stored() const {
  std::lock_guard lock(mutex_);
  return cpus_;
}

}  // namespace detail
}  // namespace kestrel
