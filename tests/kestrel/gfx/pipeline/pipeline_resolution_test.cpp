// Pipeline resolution with fake compile functions: keys, remembered
// configurations, priorities and promotion, budgets and the timed-out set, the
// synchronous mode's inline cap, stop during a wait and the warm-up order.
// Compiles are gated so every ordering is decided by the test, not by timing.
#include "kestrel/gfx/pipeline/pipeline_resolution.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/config.h"
#include "kestrel/gfx/dawn_cache.h"
#include "kestrel/gfx/frame_cycle.h"
#include "kestrel/gfx/frame_services.h"
#include "kestrel/gfx/gpu.h"
#include "kestrel/gfx/pipeline/pipeline_resolution_state.h"
#include "kestrel/gfx/shared_resources.h"
#include "tests/kestrel/gfx/pipeline/compile_gate.h"
#include "tests/kestrel/gfx/texture/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace {

using namespace kestrel::gfx;
using detail::ensure_pipeline;
using detail::resolution;
using kestrel_test::CompileGate;

// Records the order in which keys compiled.
struct CompileLog {
  std::mutex mutex;
  std::vector<uint64_t> keys;
  std::function<CompiledPipeline()> compile(uint64_t key) {
    return [this, key] {
      std::lock_guard lock(mutex);
      keys.push_back(key);
      return CompiledPipeline{};
    };
  }
  std::vector<uint64_t> taken() {
    std::lock_guard lock(mutex);
    return keys;
  }
};

std::vector<uint64_t> keys_of(const std::deque<detail::PipelineJob>& queue) {
  std::vector<uint64_t> keys;
  for (const detail::PipelineJob& job : queue) keys.push_back(job.key);
  return keys;
}

// Keys unique to this test program run: the timed-out set outlives shutdown.
uint64_t fresh_key() {
  static uint64_t next = 0x5EED0000;
  return ++next;
}

class PipelineResolutionTest : public ::testing::Test {
 protected:
  void start(bool threads) {
    kestrel::gpu::g_backendType = threads ? WGPUBackendType_Vulkan : WGPUBackendType_WebGPU;
    setenv("KESTREL_PIPELINE_THREADS", "1", 1);
    shared_resources()->frameIndex = 5;
    ASSERT_TRUE(initialize_pipeline_cache());
  }
  void TearDown() override {
    shutdown_pipeline_cache();
    unsetenv("KESTREL_PIPELINE_THREADS");
    kestrel::gpu::g_backendType = WGPUBackendType_Undefined;
    kestrel::gpu::g_graphicsConfig = {};
    shared_resources()->frameIndex = 0xFFFFFFFF;
  }
  static bool compiled(uint64_t key) {
    std::lock_guard lock(resolution().mutex);
    return resolution().compiled.contains(key);
  }
  static double waited_ms() {
    std::lock_guard lock(resolution().mutex);
    return resolution().waitedMs;
  }
  static bool timed_out(uint64_t key) {
    std::lock_guard lock(resolution().mutex);
    return resolution().timedOut.contains(key);
  }
  // Occupies the only compile thread until the gate opens.
  void block_compile_thread(CompileGate& gate) {
    ensure_pipeline(fresh_key(), gate.compile(), PipelinePriority::Queued);
    EXPECT_TRUE(gate.wait_started());
  }
};

// Catches layouts folded into one key (the same configuration in passes of
// other formats must compile again) and first-use frames that only grow.
TEST_F(PipelineResolutionTest, KeysSplitByLayoutWhileConfigurationsAreRememberedOnce) {
  start(false);
  kestrel::gx::PipelineConfig config;
  RenderTargetLayout a, b;
  a.colorCount = 1;
  a.compute_hash();
  b = a;
  b.sampleCount = 4;
  b.compute_hash();
  const uint64_t keyA = request_gx_pipeline(config, a, 0);
  const uint64_t keyB = request_gx_pipeline(config, b, 0);
  EXPECT_NE(keyA, keyB);
  EXPECT_EQ(keyA, pipeline_key(config_hash(ShaderType::GX, &config, sizeof(config)), a));
  EXPECT_TRUE(compiled(keyA) && compiled(keyB));
  {
    std::lock_guard lock(resolution().mutex);
    EXPECT_EQ(resolution().configs.size(), 1u);
  }
  CompiledPipeline found;
  EXPECT_FALSE(find_compiled_pipeline(keyA, found));  // compiled without a pipeline: its draws skip

  clear::PipelineConfig clearConfig;
  EXPECT_TRUE(remember_clear_config(clearConfig, 10, true));
  EXPECT_TRUE(remember_clear_config(clearConfig, 3, true));  // an earlier frame: a second row
  EXPECT_FALSE(remember_clear_config(clearConfig, 12, true));
  EXPECT_FALSE(remember_clear_config(clearConfig, 1, false));
  std::lock_guard lock(resolution().mutex);
  const uint64_t hash = config_hash(ShaderType::Clear, &clearConfig, sizeof(clearConfig));
  EXPECT_EQ(resolution().configs.at(hash).firstFrameUsed, 1u);
}

// Catches promotion that moves jobs already in the high queue, a background
// request that promotes, or a blocking job that does not overtake.
TEST_F(PipelineResolutionTest, RequestsPromoteBackgroundJobs) {
  start(true);
  CompileGate gate;
  block_compile_thread(gate);
  CompileLog log;
  const uint64_t b = fresh_key(), c = fresh_key(), d = fresh_key();
  for (uint64_t key : {b, c, d}) ensure_pipeline(key, log.compile(key), PipelinePriority::Background);
  ensure_pipeline(c, log.compile(c), PipelinePriority::Queued);
  detail::set_wait_budget(1);
  ensure_pipeline(d, log.compile(d), PipelinePriority::Blocking);  // waits 1 ms and runs out
  detail::set_wait_budget(0);
  ensure_pipeline(b, log.compile(b), PipelinePriority::Background);
  {
    std::lock_guard lock(resolution().mutex);
    EXPECT_EQ(keys_of(resolution().highQueue), (std::vector<uint64_t>{d, c}));
    EXPECT_EQ(keys_of(resolution().backgroundQueue), (std::vector<uint64_t>{b}));
    EXPECT_EQ(resolution().pending.size(), 4u);
  }
  EXPECT_EQ(pending_pipeline_count(), 4u);
  EXPECT_TRUE(timed_out(d));
  gate.open();
  // A compile leaves the pending set before it counts itself off the queue.
  EXPECT_TRUE(qvtest::waitUntil(
      [] { return pending_pipeline_count() == 0 && shared_resources()->pipelinesQueued.load() == 0; }));
  EXPECT_EQ(log.taken(), (std::vector<uint64_t>{d, c, b}));
  EXPECT_EQ(pending_pipeline_count(), 0u);
  EXPECT_EQ(shared_resources()->pipelinesQueued.load(), 0u);
}

// Catches a budget that is not shared within a frame, not renewed per frame,
// or spent again on a key that already ran out.
TEST_F(PipelineResolutionTest, BudgetIsSharedPerFrameAndTimedOutKeysAreNotWaitedFor) {
  start(true);
  CompileGate gate;
  block_compile_thread(gate);
  const uint64_t x = fresh_key(), y = fresh_key(), z = fresh_key();
  shared_resources()->frameIndex = 100;  // a frame no other test spent budget in
  detail::set_wait_budget(15);
  ensure_pipeline(x, [] { return CompiledPipeline{}; }, PipelinePriority::Blocking);
  EXPECT_TRUE(timed_out(x));
  EXPECT_GE(waited_ms(), 15.0);
  ensure_pipeline(y, [] { return CompiledPipeline{}; }, PipelinePriority::Blocking);
  EXPECT_FALSE(timed_out(y));  // the frame's budget was spent: no wait at all

  shared_resources()->frameIndex = 101;
  ensure_pipeline(z, [] { return CompiledPipeline{}; }, PipelinePriority::Blocking);
  EXPECT_TRUE(timed_out(z));
  shared_resources()->frameIndex = 102;
  ensure_pipeline(x, [] { return CompiledPipeline{}; }, PipelinePriority::Blocking);
  EXPECT_EQ(waited_ms(), 0.0);  // x timed out before: not waited for again

  detail::set_wait_budget(0);
  std::thread unbudgeted([&] { ensure_pipeline(x, [] { return CompiledPipeline{}; }, PipelinePriority::Blocking); });
  gate.open();
  unbudgeted.join();
  EXPECT_TRUE(compiled(x));
}

// Catches more than five non-blocking compiles per frame in synchronous mode,
// a blocking request held back by that cap, or queued jobs never compiled.
TEST_F(PipelineResolutionTest, SynchronousModeCompilesFiveJobsPerFrame) {
  start(false);
  CompileLog log;
  std::vector<uint64_t> keys;
  for (int i = 0; i < 7; ++i) {
    keys.push_back(fresh_key());
    ensure_pipeline(keys.back(), log.compile(keys.back()), PipelinePriority::Queued);
  }
  EXPECT_EQ(log.taken().size(), 5u);
  const uint64_t blocking = fresh_key();
  ensure_pipeline(blocking, log.compile(blocking), PipelinePriority::Blocking);
  EXPECT_TRUE(compiled(blocking));
  pipeline_cache_end_frame();
  EXPECT_EQ(log.taken().size(), 6u);  // the frame's inline budget is spent
  pipeline_cache_begin_frame();
  pipeline_cache_end_frame();
  EXPECT_EQ(log.taken().size(), 8u);
  EXPECT_TRUE(compiled(keys[5]) && compiled(keys[6]));
}

// Catches a blocking request in synchronous mode compiling a key again, or not
// waiting, while the end-of-frame worker compiles it.
TEST_F(PipelineResolutionTest, SynchronousBlockingRequestWaitsForTheFrameEndCompile) {
  start(false);
  for (int i = 0; i < 5; ++i) ensure_pipeline(fresh_key(), [] { return CompiledPipeline{}; }, PipelinePriority::Queued);
  CompileGate gate;
  const uint64_t key = fresh_key();
  ensure_pipeline(key, gate.compile(), PipelinePriority::Queued);  // over the cap: queued
  pipeline_cache_begin_frame();
  std::thread frameEnd([] { pipeline_cache_end_frame(); });
  EXPECT_TRUE(gate.wait_started());
  bool compiledAgain = false;
  std::thread request([&] {
    ensure_pipeline(key, [&] { compiledAgain = true; return CompiledPipeline{}; }, PipelinePriority::Blocking);
  });
  gate.open();
  request.join();
  frameEnd.join();
  EXPECT_TRUE(compiled(key));
  EXPECT_FALSE(compiledAgain);
}

// Catches a waiter that sleeps through shutdown.
TEST_F(PipelineResolutionTest, StopReleasesWaiters) {
  start(true);
  CompileGate gate;
  block_compile_thread(gate);
  const uint64_t key = fresh_key();
  std::thread waiter([&] { ensure_pipeline(key, [] { return CompiledPipeline{}; }, PipelinePriority::Blocking); });
  EXPECT_TRUE(qvtest::waitUntil([] { return pending_pipeline_count() == 2; }));
  std::thread stopper([] { shutdown_pipeline_cache(); });
  waiter.join();  // returns on stop, before the compile thread is free
  EXPECT_FALSE(compiled(key));
  gate.open();
  stopper.join();
}

// Catches warm-up in the wrong order, without the single-sample variant, or
// not repeated when the EFB layout changes.
TEST_F(PipelineResolutionTest, WarmUpFollowsFirstUseForBothLayouts) {
  start(true);
  kestrel::gx::PipelineConfig late, early;
  late.depthFunc = 1;
  early.depthFunc = 2;
  remember_gx_config(late, 10, false);
  remember_gx_config(early, 3, false);
  CompileGate gate;
  block_compile_thread(gate);
  kestrel::gpu::g_graphicsConfig.msaaSamples = 4;
  pipeline_cache_begin_frame();
  const RenderTargetLayout layout = efb_render_target_layout();
  RenderTargetLayout single = layout;
  single.sampleCount = 1;
  single.compute_hash();
  auto key = [](const kestrel::gx::PipelineConfig& c, const RenderTargetLayout& l) {
    return pipeline_key(config_hash(ShaderType::GX, &c, sizeof(c)), l);
  };
  {
    std::lock_guard lock(resolution().mutex);
    EXPECT_EQ(keys_of(resolution().backgroundQueue),
              (std::vector<uint64_t>{key(early, layout), key(early, single), key(late, layout), key(late, single)}));
  }
  pipeline_cache_begin_frame();  // same layout: no second warm-up
  EXPECT_EQ(pending_pipeline_count(), 5u);
  gate.open();
}

// Catches a second start that does not warm what the first one used, warms it
// in another order than first use, or prunes the blob cache other than once,
// when the warm-up has drained. Synchronous mode, so the order is visible: the
// five earliest compile inline, the rest wait in the background queue.
TEST_F(PipelineResolutionTest, SecondStartWarmsStoredConfigurationsInFirstUseOrder) {
  qvtest::TempDir dir;
  const std::string folder = dir.path().string();
  const KestrelConfig saved = kestrel::library_config();
  kestrel::library_config().cachePath = folder.c_str();
  kestrel::library_config().basePath = folder.c_str();  // no seed
  std::vector<kestrel::gx::PipelineConfig> configs(7);
  start(false);
  for (uint32_t i = 0; i < configs.size(); ++i) {
    configs[i].depthFunc = i + 1;
    shared_resources()->frameIndex = (7 - i) * 10;  // recorded last, used first
    request_gx_pipeline(configs[i], efb_render_target_layout(), 0);
  }
  EXPECT_FALSE(resolution().prunePending);  // nothing was loaded
  shutdown_pipeline_cache();

  start(false);
  const RenderTargetLayout layout = efb_render_target_layout();
  auto key = [&](uint32_t i) {
    return pipeline_key(config_hash(ShaderType::GX, &configs[i], sizeof(configs[i])), layout);
  };
  for (uint32_t i = 2; i < configs.size(); ++i) EXPECT_TRUE(compiled(key(i))) << i;
  {
    std::lock_guard lock(resolution().mutex);
    EXPECT_EQ(resolution().configs.size(), configs.size());
    EXPECT_EQ(keys_of(resolution().backgroundQueue), (std::vector<uint64_t>{key(1), key(0)}));
  }
  EXPECT_TRUE(resolution().prunePending);
  kestrel::test::LogCapture log;
  for (int frame = 0; frame < 2; ++frame) {
    pipeline_cache_begin_frame();
    pipeline_cache_end_frame();
  }
  EXPECT_TRUE(compiled(key(0)) && compiled(key(1)));
  EXPECT_EQ(std::ranges::count_if(log.logged(), [](const kestrel::test::LoggedLine& l) {
              return l.text == "Skipping Dawn cache prune because no cache keys were used";
            }),
            1);
  shutdown_pipeline_cache();
  kestrel::close_dawn_cache();
  kestrel::library_config() = saved;
}

// Catches thread counts outside their clamps.
TEST(CompileThreadCount, EnvironmentOrAThirdOfTheHardware) {
  EXPECT_EQ(compile_thread_count("0", 8), 1u);
  EXPECT_EQ(compile_thread_count("100", 8), 16u);
  EXPECT_EQ(compile_thread_count("many", 8), 1u);
  EXPECT_EQ(compile_thread_count("3", 8), 3u);
  EXPECT_EQ(compile_thread_count(nullptr, 0), 1u);
  EXPECT_EQ(compile_thread_count(nullptr, 2), 1u);
  EXPECT_EQ(compile_thread_count(nullptr, 8), 2u);
  EXPECT_EQ(compile_thread_count(nullptr, 14), 4u);
  EXPECT_EQ(compile_thread_count(nullptr, 32), 4u);
}

// Catches helpers beyond the queued jobs or taking the main thread's processor.
TEST(CompileThreadCount, WarmUpHelpersForTheJobsBeyondTheLastingThreads) {
  struct Case {
    uint32_t threads, hardware;
    size_t queued;
    uint32_t helpers;
  };
  const Case cases[] = {{2, 8, 6, 4}, {2, 8, 20, 5}, {2, 8, 2, 0}, {2, 8, 0, 0}, {1, 2, 5, 0}, {1, 1, 5, 0},
                        {4, 32, 12, 8}};
  for (const Case& c : cases) {
    EXPECT_EQ(warm_up_helper_count(c.threads, c.hardware, c.queued), c.helpers)
        << c.threads << " threads, " << c.hardware << " hardware, " << c.queued << " queued";
  }
}

}  // namespace
