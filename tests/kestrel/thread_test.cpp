#include "kestrel/thread.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <system_error>

#include "platform/thread_platform.h"

namespace {

using kestrel::detail::CacheLevel;
using Cpus = std::vector<uint32_t>;

// Catches choosing a lower or instruction-only cache, a cache not containing
// the current processor, or ignoring the thread's affinity.
TEST(KestrelThread, ChooseCacheClusterTable) {
  const std::vector<CacheLevel> machine = {
      {1, true, {2, 3}},
      {1, false, {2, 3}},
      {2, true, {0, 1, 2, 3}},
      {3, true, {0, 1, 2, 3, 4, 5, 6, 7}},
      {4, false, {0, 1, 2, 3, 4, 5, 6, 7, 8}},  // instruction cache
      {5, true, {8, 9}},                        // does not contain cpu 2
  };
  const struct {
    std::optional<Cpus> affinity;
    Cpus want;
    uint8_t level;
  } cases[] = {
      {std::nullopt, {0, 1, 2, 3, 4, 5, 6, 7}, 3},
      {Cpus{2, 3, 4}, {2, 3, 4}, 3},
      {Cpus{2}, {2}, 3},
  };
  for (const auto& c : cases) {
    const auto cluster = kestrel::detail::choose_cache_cluster(2, machine, c.affinity);
    EXPECT_TRUE(cluster.found);
    EXPECT_EQ(cluster.cpus, c.want);
    EXPECT_EQ(cluster.level, c.level);
  }
  // An affinity outside every cache leaves nothing to pin to.
  EXPECT_FALSE(kestrel::detail::choose_cache_cluster(2, machine, Cpus{12}).found);
  EXPECT_FALSE(kestrel::detail::choose_cache_cluster(2, {}, std::nullopt).found);
}

struct PinningProbe {
  int finds = 0;
  std::vector<Cpus> applied;
  bool applyResult = true;
  kestrel::CacheCluster cluster;
  kestrel::detail::ClusterPinning pinning{[this] { ++finds; return cluster; },
                                          [this](const Cpus& c) {
                                            applied.push_back(c);
                                            return applyResult;
                                          }};
};

// Catches searching again, or pinning later threads, after the first search found nothing.
TEST(KestrelThread, FailedSearchNeverPins) {
  PinningProbe probe;
  for (int i = 0; i < 3; ++i) probe.pinning.pin();
  EXPECT_EQ(probe.finds, 1);
  EXPECT_TRUE(probe.applied.empty());
  EXPECT_FALSE(probe.pinning.stored());
}

// Catches a refused first pin being stored and re-applied to later threads.
TEST(KestrelThread, RefusedFirstPinIsNotKept) {
  PinningProbe probe;
  probe.cluster = {{0, 1}, 3, true};
  probe.applyResult = false;
  probe.pinning.pin();
  probe.pinning.pin();
  EXPECT_EQ(probe.finds, 1);
  EXPECT_EQ(probe.applied.size(), 1u);
}

// Catches later threads choosing a cluster of their own instead of joining the first.
TEST(KestrelThread, LaterThreadsJoinTheFirstCluster) {
  PinningProbe probe;
  probe.cluster = {{4, 5, 6, 7}, 3, true};
  probe.pinning.pin();
  probe.cluster = {{0, 1}, 3, true};
  probe.pinning.pin();
  EXPECT_EQ(probe.finds, 1);
  ASSERT_EQ(probe.applied.size(), 2u);
  EXPECT_EQ(probe.applied[1], (Cpus{4, 5, 6, 7}));
  EXPECT_EQ(probe.pinning.stored(), (Cpus{4, 5, 6, 7}));
}

int current_nice() { return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))); }

// Catches out-of-range priorities reaching SDL as time-critical or low.
TEST(KestrelThread, OddPrioritiesApplyAsNormal) {
  for (const int32_t priority : {3, -1, 1}) {
    std::thread([&] {
      kestrel::apply_thread_config({"", priority, 0});
      EXPECT_EQ(current_nice(), 0) << priority;
      EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER) << priority;
    }).join();
  }
  std::thread([] {
    kestrel::apply_thread_config({"", 0, 0});
    EXPECT_GT(current_nice(), 0);
  }).join();
}

// Catches the configuration not being applied on the new thread, or a
// destroyed thread object that neither asks to stop nor joins.
TEST(KestrelThread, SpawnNamedThreadAppliesConfigAndStops) {
  std::atomic<bool> sawStop{false};
  std::string name;
  {
    std::atomic<bool> started{false};
    kestrel::NamedThread thread = kestrel::spawn_named_thread(
        {"Kestrel texture worker 3", 0, 0}, [&](std::stop_token stop) {
          name = platform::currentThreadName();
          started = true;
          while (!stop.stop_requested()) std::this_thread::yield();
          sawStop = true;
        });
    while (!started) std::this_thread::yield();
  }
  EXPECT_TRUE(sawStop);
  EXPECT_EQ(name, "Kestrel texture");
}

// Catches joining a thread from itself deadlocking instead of raising.
TEST(KestrelThread, SelfJoinRaises) {
  kestrel::NamedThread* self = nullptr;
  std::atomic<bool> ready{false};
  std::errc raised{};
  kestrel::NamedThread thread = kestrel::spawn_named_thread({"self", 1, 0}, [&](std::stop_token) {
    while (!ready) std::this_thread::yield();
    try {
      self->join();
    } catch (const std::system_error& e) {
      raised = static_cast<std::errc>(e.code().value());
    }
  });
  self = &thread;
  ready = true;
  thread.join();
  EXPECT_EQ(raised, std::errc::resource_deadlock_would_occur);
}

}  // namespace
