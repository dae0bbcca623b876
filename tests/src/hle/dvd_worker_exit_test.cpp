// The DVD worker is detached and waits for requests until the process ends:
// a process that ends through exit (static destructors included) must still
// end while the worker waits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "hle/dvd_service.h"
#include "runtime/memory.h"
#include "tests/src/runtime/guest_scenario.h"

namespace {

constexpr uint32_t kBlock = 0x80300000;

// The child side of the test below: starts the worker with one read, lets it
// go idle and returns, so that the test program ends through exit.
TEST(DvdServiceExitChild, Run) {
  if (!std::getenv("QV_DVD_EXIT_CHILD")) GTEST_SKIP() << "runs only inside an exit child";
  guest::initMemory();
  guest::Ctx ctx{};
  qvtest::call(ctx, "DVDReadAbsAsyncPrio", {kBlock, 0x80400000, 0, 0, 0});
  ASSERT_TRUE(qvtest::waitUntil([&] { return qvtest::call(ctx, "DVDGetDriveStatus", {}) == 0; }));
  std::fprintf(stderr, "worker idle\n");
}

// Catches the worker's wait outliving the objects it waits on: a process
// whose static destructors run while the worker waits then never ends.
TEST(DvdService, ProcessEndsWhileTheWorkerWaits) {
  EXPECT_TRUE(qvtest::exitChildEnds("DvdServiceExitChild.Run", "QV_DVD_EXIT_CHILD=1", "worker idle"));
}

}  // namespace
