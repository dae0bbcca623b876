#include "kestrel/gfx/deferred_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

using kestrel::gfx::DeferredPipeline;
using kestrel::gfx::RenderPipelineRef;

constexpr auto kLimit = std::chrono::seconds(60);

// A make that only counts: no device is needed to see who makes what.
DeferredPipeline::Make counting(std::atomic<int>& makes) {
  return [&makes] {
    ++makes;
    return RenderPipelineRef{};
  };
}

// Catches a pipeline made twice when the builder and a user (or two users)
// ask for it at once.
TEST(DeferredPipeline, UsersAtOnceMakeItOnce) {
  std::atomic<int> makes{0};
  DeferredPipeline pipeline(counting(makes));
  std::atomic<bool> go{false};
  std::vector<std::thread> users;
  for (int i = 0; i < 8; ++i) {
    users.emplace_back([&] {
      while (!go) std::this_thread::yield();
      EXPECT_EQ(pipeline.get(), nullptr);
    });
  }
  go = true;
  for (std::thread& user : users) user.join();
  EXPECT_EQ(makes, 1);
}

// Catches a builder that skips pipelines, or one that goes on making after
// its stop (it would outlive the device), leaving a user without its pipeline.
TEST(DeferredPipeline, BuilderMakesEachInTurnAndStopsBetweenTwo) {
  std::atomic<int> firstMakes{0}, secondMakes{0};
  {
    DeferredPipeline first(counting(firstMakes)), second(counting(secondMakes));
    kestrel::NamedThread builder = kestrel::gfx::build_in_background({&first, &second});
    builder.join();
    EXPECT_EQ(firstMakes, 1);
    EXPECT_EQ(secondMakes, 1);
  }

  firstMakes = secondMakes = 0;
  std::promise<void> started, release;
  std::shared_future<void> released = release.get_future().share();
  DeferredPipeline first([&] {
    ++firstMakes;
    started.set_value();
    released.wait_for(kLimit);
    return RenderPipelineRef{};
  });
  DeferredPipeline second(counting(secondMakes));
  kestrel::NamedThread builder = kestrel::gfx::build_in_background({&first, &second});
  ASSERT_EQ(started.get_future().wait_for(kLimit), std::future_status::ready);
  builder.request_stop();
  release.set_value();
  builder = kestrel::NamedThread{};
  EXPECT_EQ(firstMakes, 1);
  EXPECT_EQ(secondMakes, 0);
  second.get();
  EXPECT_EQ(secondMakes, 1);
}

}  // namespace
