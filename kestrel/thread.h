#pragma once
// Set-up of the library's named threads: name, SDL priority and optional pinning
// to the processors that share the calling processor's last-level cache.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace kestrel {

struct ThreadConfig {
  std::string name;  // UTF-8; empty leaves the thread unnamed
  int32_t priority = 1;  // SDL thread priority: 0 low, 1 normal, 2 high; others apply as 1
  int32_t pinToCacheCluster = 0;  // 1 pins the thread to its cache cluster
};

// Applies `config` to the calling thread; failures are logged and leave it as it was.
// Any thread.
void apply_thread_config(const ThreadConfig& config);

// Names the calling thread (cut to the system's 15 bytes). Any thread.
void set_thread_description(const std::string& name);

// A stoppable thread whose join from the thread itself raises the deadlock
// error before reaching the system's join (which a race detector cannot follow).
// Destroying or assigning over a joinable one requests stop and joins.
class NamedThread : public std::jthread {
 public:
  NamedThread() noexcept = default;
  explicit NamedThread(std::jthread thread) noexcept : std::jthread(std::move(thread)) {}
  NamedThread(NamedThread&&) noexcept = default;
  NamedThread& operator=(NamedThread&& other) noexcept;
  ~NamedThread();

  // Throws std::system_error (resource_deadlock_would_occur) on the thread itself.
  void join();
};

// Starts a thread that applies `config` to itself, then runs body(stop token).
// Throws std::system_error when the thread cannot start. Any thread.
NamedThread spawn_named_thread(ThreadConfig config, std::function<void(std::stop_token)> body);

// Processors sharing the highest-level unified or data cache of the calling
// processor, within the thread's affinity.
struct CacheCluster {
  std::vector<uint32_t> cpus;
  uint8_t level = 0;
  bool found = false;
};
CacheCluster find_cache_cluster();

// Pins the calling thread to the cluster chosen by the first pinned thread.
// Any thread; serialised by the cluster mutex.
void pin_to_cache_cluster();

namespace detail {

struct CacheLevel {
  uint32_t level = 0;
  bool unifiedOrData = false;
  std::vector<uint32_t> sharedCpus;
};

// The choice of find_cache_cluster on given facts (kept apart for tests).
CacheCluster choose_cache_cluster(uint32_t currentCpu, const std::vector<CacheLevel>& caches,
                                  const std::optional<std::vector<uint32_t>>& affinity);

// The once-per-process cluster choice: the first call searches and applies,
// later calls apply what the first one stored.
class ClusterPinning {
 public:
  using Finder = std::function<CacheCluster()>;
  using Applier = std::function<bool(const std::vector<uint32_t>&)>;
  ClusterPinning(Finder finder, Applier applier);
  void pin();
  std::optional<std::vector<uint32_t>> stored() const;

 private:
  Finder finder_;
  Applier applier_;
  mutable std::mutex mutex_;
  bool computed_ = false;
  std::optional<std::vector<uint32_t>> cpus_;
};

}  // namespace detail
}  // namespace kestrel
