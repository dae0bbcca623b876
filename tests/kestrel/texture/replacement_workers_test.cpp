// The texture worker pool: its size, the order of loads, pausing, one load per
// registration, and stopping while a load runs.
#include <SDL3/SDL_stdinc.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "kestrel/texture/replacement_workers.h"
#include "tests/kestrel/gfx/texture/png_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"
#include "util/file_util.h"

namespace kestrel::texture {
namespace {

// Drives the worker pool by queueing requests while loading is paused, unpausing, then waiting on
// ids or collecting results. Queue, results, pause state and worker count belong to the process,
// so each test starts paused and ends with the workers stopped and the count back at 0. Requests
// carry their own ids and sources, so nothing has to be registered. The last two tests hold a load
// open with GatedRead to make stop_workers overlap it.
class ReplacementWorkers : public testing::Test {
 protected:
  void SetUp() override {
    SDL_GetEnvironment();  // as after SDL_Init: made once, before workers read hints
    set_loading_paused(true);
  }
  void TearDown() override {
    // The count cannot be changed while workers run, so the stop has to come first.
    stop_workers();
    set_worker_count(0);
  }

  // A full load of a PNG file that needs no registration.
  LoadRequest file_request(uint64_t id, const std::string& name) {
    const auto path = dir / name;
    if (!std::filesystem::exists(path)) {
      // EXPECT rather than ASSERT, because ASSERT needs a function returning void. The bytes are a
      // PNG whatever the name, so "a.dds" holds no DDS.
      EXPECT_TRUE(write_file(path, test::rgba_png(4, 4)));
    }
    LoadRequest request;
    request.registrationId = id;
    request.source = ReplacementSource::File;
    request.path = path;
    request.label = name;
    return request;
  }

  qvtest::TempDir dir;
};

TEST(ReplacementWorkerCount, FollowsTheHardware) {
  // The table fits half the threads, held between 1 and 4: 12 gives 6, cut to 4; 6 gives 3; 1
  // gives 0, raised to 1.
  const std::pair<uint32_t, uint32_t> cases[] = {{12, 4}, {10, 4}, {8, 4}, {6, 3}, {2, 1}, {1, 1}, {0, 1}};
  for (const auto& [threads, workers] : cases) EXPECT_EQ(automatic_worker_count(threads), workers) << threads;
}

TEST_F(ReplacementWorkers, ConfiguredCountOnlyBeforeStart) {
  set_worker_count(7);
  start_workers();
  EXPECT_EQ(running_worker_count(), 7u);
  // Ignored because workers are running; the restart below still uses 7.
  set_worker_count(2);
  stop_workers();
  EXPECT_EQ(running_worker_count(), 0u);
  start_workers();
  EXPECT_EQ(running_worker_count(), 7u);  // the configured count survives a stop
}

TEST_F(ReplacementWorkers, FullLoadsGoFirstAndRunOncePerRegistration) {
  // With a single worker, the order of results is the order in which the loads ran.
  set_worker_count(1);
  LoadRequest preview = file_request(1, "a.dds");  // no such DDS: the preview fails, still posts
  queue_preview(preview);
  queue_load(file_request(2, "b.png"));
  queue_load(file_request(2, "b.png"));
  queue_load(file_request(3, "c.png"));
  // The two requests for id 2 count once, and the preview is not counted.
  EXPECT_EQ(pending_load_count(), 2u);
  EXPECT_EQ(queued_sequence(2), 2u);  // refreshed by the second request
  EXPECT_FALSE(wait_until_loaded(2, 1, 50));  // paused: nothing runs

  set_loading_paused(false);
  // The preview was queued first but runs last, so once it is done both full loads have posted
  // too.
  ASSERT_TRUE(wait_until_loaded(1, 1, 10000));
  const auto results = take_results();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].request.registrationId, 2u);
  EXPECT_EQ(results[1].request.registrationId, 3u);
  EXPECT_EQ(results[2].type, LoadType::Preview);
  EXPECT_FALSE(results[2].previewStored);
  ASSERT_TRUE(results[0].image);
  EXPECT_EQ(results[0].image->width, 4u);
  EXPECT_EQ(pending_load_count(), 2u);  // the drain forgets them
  forget_queued_load(2);
  forget_queued_load(3);
  EXPECT_EQ(pending_load_count(), 0u);
}

TEST_F(ReplacementWorkers, PngSourcesGetNoPreviewAndDroppedRequestsDoNotRun) {
  queue_preview(file_request(1, "a.png"));
  queue_load(file_request(4, "d.png"));
  drop_queued_requests(4);
  // Dropping a request also clears its pending entry, unlike a finished load, which stays until
  // forgotten.
  EXPECT_EQ(pending_load_count(), 0u);
  set_loading_paused(false);
  EXPECT_TRUE(wait_until_loaded(4, 0, 0));
  // Allows 100 ms for a wrongly queued request to run, so the next check needs no wait of its own.
  EXPECT_FALSE(wait_until_loaded(1, 1, 100));
  EXPECT_FALSE(wait_until_loaded(4, 1, 0));
}

// A virtual source whose read blocks until the test lets it go.
struct GatedRead {
  // Guards started and released, which the worker and the test thread both use.
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false, released = false;
  std::vector<uint8_t> png = test::rgba_png(4, 4);

  static bool read(void* user, const char* name, std::vector<uint8_t>& out) {
    // Requests for mip files fail at once, so only the base image waits at the gate.
    if (std::string_view(name).find("_mip") != std::string_view::npos) return false;
    auto* self = static_cast<GatedRead*>(user);
    std::unique_lock lock(self->mutex);
    self->started = true;
    self->changed.notify_all();
    // Waiting gives up the mutex so that the test can set released. The condition also lets a read
    // that comes after the release pass straight through.
    self->changed.wait(lock, [&] { return self->released; });
    out = self->png;
    return true;
  }
};

TEST_F(ReplacementWorkers, StoppingWaitsForTheRunningLoadAndDropsItsResult) {
  set_worker_count(1);
  GatedRead gate;
  LoadRequest request;
  request.registrationId = 9;
  request.source = ReplacementSource::Virtual;
  request.name = "tex1_4x4_0000000000000001_6.png";
  request.readCallback = GatedRead::read;
  request.userData = &gate;
  request.readState = std::make_shared<VirtualReadState>();
  queue_load(request);
  set_loading_paused(false);
  {
    std::unique_lock lock(gate.mutex);
    ASSERT_TRUE(gate.changed.wait_for(lock, std::chrono::seconds(10), [&] { return gate.started; }));
  }
  std::atomic<bool> stopped = false;
  // Stopping blocks until the gate opens, so on the test's own thread it would never return.
  std::thread stopper([&] {
    stop_workers();
    stopped = true;
  });
  // Gives a stop that does not wait enough time to finish and set the flag.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(stopped);  // joined only after the load ends
  {
    std::lock_guard lock(gate.mutex);
    gate.released = true;
  }
  gate.changed.notify_all();
  stopper.join();
  // The load ended after the stop began, so its image must not be posted.
  EXPECT_TRUE(take_results().empty());
  EXPECT_EQ(pending_load_count(), 0u);
}

// Catches a worker started by a load queued while stop_workers joins: it
// would outlive the stop.
TEST_F(ReplacementWorkers, LoadsQueuedWhileStoppingStartNoWorker) {
  set_worker_count(1);
  GatedRead gate;
  LoadRequest request;
  request.registrationId = 9;
  request.source = ReplacementSource::Virtual;
  request.name = "tex1_4x4_0000000000000001_6.png";
  request.readCallback = GatedRead::read;
  request.userData = &gate;
  request.readState = std::make_shared<VirtualReadState>();
  queue_load(request);
  set_loading_paused(false);
  {
    std::unique_lock lock(gate.mutex);
    ASSERT_TRUE(gate.changed.wait_for(lock, std::chrono::seconds(10), [&] { return gate.started; }));
  }
  std::thread stopper([] { stop_workers(); });
  // The late load must arrive after the stop has begun; the closed gate keeps the stop from
  // finishing meanwhile.
  ASSERT_TRUE(qvtest::waitUntil([] { return workers_stopping(); }, std::chrono::seconds(10)));
  queue_load(file_request(10, "late.png"));
  // An explicit start during the stop must have no effect either.
  start_workers();
  {
    std::lock_guard lock(gate.mutex);
    gate.released = true;
  }
  gate.changed.notify_all();
  stopper.join();
  EXPECT_EQ(running_worker_count(), 0u);
  // The late request must not stay pending after the stop.
  EXPECT_EQ(pending_load_count(), 0u);
}

}  // namespace
}  // namespace kestrel::texture
