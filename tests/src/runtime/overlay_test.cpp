// The overlay hooks end to end: the sample game loads its overlays and leaf
// module from its own data, announces them, and calls into them through the
// host, with the sample disc open as the boot disc.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "runtime/code_regions.h"
#include "runtime/disc.h"
#include "runtime/hle_registry.h"
#include "runtime/memory.h"
#include "runtime/module.h"
#include "sample/layout.h"
#include "sample/overlay_layout.h"
#include "tests/support/capture_log.h"
#include "tests/support/text_files.h"

namespace {

using qvtest::captureLog;
using qvtest::readText;


// Every text and data section of the DOL copied to its load address.
void loadDol(const std::string& dol) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(dol.data());
  ASSERT_GE(dol.size(), 0x100u);
  for (uint32_t i = 0; i < 18; ++i) {
    const uint32_t offset = guest::readBe32(bytes + 4 * i);
    const uint32_t address = guest::readBe32(bytes + 0x48 + 4 * i);
    const uint32_t size = guest::readBe32(bytes + 0x90 + 4 * i);
    if (size == 0) continue;
    ASSERT_LE(uint64_t{offset} + size, dol.size());
    auto target = guest::hostSpan(address, size);
    ASSERT_TRUE(target);
    std::memcpy(target->data(), bytes + offset, size);
  }
}

void copyBytes(guest::Ctx& ctx) {
  auto dst = guest::hostSpan(ctx.gpr[3], ctx.gpr[5]);
  auto src = guest::hostSpan(ctx.gpr[4], ctx.gpr[5]);
  if (dst && src) std::memmove(dst->data(), src->data(), dst->size());
}
void fillBytes(guest::Ctx& ctx) {
  if (auto dst = guest::hostSpan(ctx.gpr[3], ctx.gpr[5]))
    std::memset(dst->data(), static_cast<int>(ctx.gpr[4]), dst->size());
}

// The sample module loaded over its DOL, the sample disc as the boot disc;
// regions the test leaves are dropped afterwards.
class SampleOverlays : public testing::Test {
 protected:
  void SetUp() override {
    guest::initMemory();
    std::memset(guest::ram, 0, guest::kRamSize);
    loadDol(readText(QV_SAMPLE_DIR "/main.dol"));
    savedMemset_ = hle::findHandler("memset");
    savedMemcpy_ = hle::findHandler("memcpy");
    hle::registerHandler("memset", fillBytes);
    hle::registerHandler("memcpy", copyBytes);
    std::string error;
    captureLog([&] {
      ASSERT_TRUE(bootDisc.open(QV_SAMPLE_DIR "/sample.gcm"));
      ASSERT_TRUE(guest::loadModule(QV_SAMPLE_DIR "/psqt_game.so", &error)) << error;
    });
  }
  void TearDown() override {
    for (uint32_t base : {sample::kTitleLink, sample::kStageLoad, sample::kLeafLoad, 0x80610000u})
      guest::removeCodeRegion(base);
    guest::unloadModule();
    hle::registerHandler("memset", savedMemset_);
    hle::registerHandler("memcpy", savedMemcpy_);
  }

  // The game's loadOverlay: copies the image into place and calls "OverlayLoaded".
  std::string loadOverlay(uint32_t image, uint32_t address, uint32_t size, uint32_t id) {
    guest::Ctx ctx{};
    ctx.gpr[3] = image;
    ctx.gpr[4] = address;
    ctx.gpr[5] = size;
    ctx.gpr[6] = id;
    return captureLog([&] { guest::callIndirect(&ctx, sample::kLoadOverlay); });
  }

  std::string regionName(uint32_t address) {
    guest::CodeRegion region;
    return guest::findCodeRegion(address, &region) ? region.name : "";
  }

  hle::Handler savedMemset_ = nullptr;
  hle::Handler savedMemcpy_ = nullptr;
};

// Catches indirect calls that miss the main module, a fixed or relocatable
// overlay, or the leaf module; a wrong relocation base; a region name not cut
// to 15 characters; or a freed overlay that stays registered.
TEST_F(SampleOverlays, GameLoadsCallsAndFreesItsOverlays) {
  guest::Ctx ctx{};
  ctx.gpr[3] = sample::kStageLoad;
  const std::string log = captureLog([&] { guest::callIndirect(&ctx, sample::kRunOverlays); });
  ASSERT_EQ(ctx.gpr[3], sample::kOverlayResults);
  const uint32_t expected[sample::kOverlayResultCount] = {
      14 * 3, 3 + 1 + 4 + 1 + 5 + 9 + 2 + 6, sample::kStageLoad, sample::kStageDataWord,
      sample::kLeafResult};
  for (uint32_t i = 0; i < sample::kOverlayResultCount; ++i)
    EXPECT_EQ(guest::load32(sample::kOverlayResults + 4 * i), expected[i]) << "result " << i;

  EXPECT_NE(log.find(" info] code module Title at 80500000 (+100, 2 functions)"), std::string::npos)
      << log;
  EXPECT_NE(log.find(" info] code module StageRelocatabl at 80600000 (+100, 2 functions)"),
            std::string::npos)
      << log;
  EXPECT_EQ(regionName(sample::kTitleLink + 0xFF), "Title");
  EXPECT_EQ(regionName(sample::kLeafLoad + sample::kLeafSize - 1), "AAB");
  EXPECT_EQ(regionName(sample::kLeafLoad + sample::kLeafSize), "");  // the size came from the disc
  EXPECT_EQ(regionName(sample::kStageLoad), "");

  // The stage overlay runs wherever the game puts it.
  loadOverlay(sample::kStageImageAt, 0x80610000, sample::kImageSize, sample::kStageId);
  ctx.relocBase = 0;
  guest::callIndirect(&ctx, 0x80610000 + sample::kStageBaseOf);
  EXPECT_EQ(ctx.gpr[3], 0x80610000u);
  EXPECT_EQ(ctx.relocBase, 0u);
}

// Catches the disc's leaf module and the game's copy of its code drifting apart.
TEST(SampleDisc, LeafModuleFileDescribesTheGamesLeafCode) {
  const std::string file = readText(QV_SOURCE_DIR "/sample/disc/A/A/B");
  ASSERT_EQ(file.size(), 4 + sample::kLeafSize);
  const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
  EXPECT_EQ(bytes[0], 2);
  EXPECT_EQ(guest::readBe32(bytes) & 0xFFFFFF, sample::kLeafSize);
  for (uint32_t i = 0; i < sample::kLeafCode.size(); ++i)
    EXPECT_EQ(guest::readBe32(bytes + 4 + 4 * i), sample::kLeafCode[i]);
}

struct RefusedCase {
  const char* what;
  uint32_t image, address, id;
  int32_t corruptOffset;  // -1: the image as compiled
  const char* error;       // nullptr: refused silently
};

// Catches overlays registered although their code differs from what the
// module was compiled from, ids or addresses the hook must ignore, and
// refusals that are not logged as the error line names them.
TEST_F(SampleOverlays, MismatchedOrIgnoredOverlaysAreNotRegistered) {
  const RefusedCase cases[] = {
      {"fixed overlay away from its link address", sample::kTitleImageAt, 0x80510000,
       sample::kTitleId, -1, "error] fixed module Title loaded at 80510000, linked at 80500000"},
      {"check word differs", sample::kStageImageAt, sample::kStageLoad, sample::kStageId,
       static_cast<int32_t>(sample::kStageData),
       "error] module StageRelocatable at 80600000: word +C0 is A5A1FFF8, recompiled from "
       "5A5E0007 (different disc?)"},
      {"first check word differs", sample::kTitleImageAt, sample::kTitleLink, sample::kTitleId,
       static_cast<int32_t>(sample::kTitleTriple), "word +0 is E39CFFFC, recompiled from 1C630003"},
      {"even id", sample::kStageImageAt, sample::kStageLoad, 4, -1, nullptr},
      {"id with bit 31", sample::kStageImageAt, sample::kStageLoad, 0x80000007, -1, nullptr},
      {"no descriptor and no disc file", sample::kLeafImageAt, sample::kStageLoad, 9, -1, nullptr},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string log = loadOverlay(c.image, c.address, sample::kImageSize, c.id);
    if (c.corruptOffset >= 0) {
      // The intact copy registered; a changed word is refused when announced again.
      guest::removeCodeRegion(c.address);
      const uint32_t at = c.address + c.corruptOffset;
      guest::store32(at, ~guest::load32(at));
      guest::Ctx ctx{};
      ctx.gpr[3] = c.address;
      ctx.gpr[4] = c.id;
      log = captureLog([&] { HLE_OverlayLoaded(ctx); });
    }
    EXPECT_FALSE(guest::findCodeRegion(c.address));
    if (c.error) {
      EXPECT_NE(log.find(c.error), std::string::npos) << log;
    } else {
      EXPECT_EQ(log, "");
    }
  }
  // Address 0 and all ones are never load addresses.
  for (uint32_t address : {0u, 0xFFFFFFFFu}) {
    guest::Ctx ctx{};
    ctx.gpr[3] = address;
    ctx.gpr[4] = sample::kStageId;
    EXPECT_EQ(captureLog([&] { HLE_OverlayLoaded(ctx); }), "");
    EXPECT_FALSE(guest::findCodeRegion(address));
  }
}

// Catches a refused overlay that later calls run anyway, or a trap without
// the overlay message.
TEST_F(SampleOverlays, CallIntoARefusedOverlayTraps) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  loadOverlay(sample::kTitleImageAt, 0x80510000, sample::kImageSize, sample::kTitleId);
  guest::Ctx ctx{};
  EXPECT_DEATH(guest::callIndirect(&ctx, 0x80510000),
               "code loaded at run time \\(overlay\\) that no recompiled module covers");
}

// Catches OverlayFree ignoring its argument or dropping on 0.
TEST_F(SampleOverlays, FreeDropsTheRegionAtItsBase) {
  loadOverlay(sample::kTitleImageAt, sample::kTitleLink, sample::kImageSize, sample::kTitleId);
  ASSERT_EQ(regionName(sample::kTitleLink), "Title");
  guest::Ctx ctx{};
  ctx.gpr[3] = 0;
  HLE_OverlayFree(ctx);
  EXPECT_EQ(regionName(sample::kTitleLink), "Title");
  ctx.gpr[3] = sample::kTitleLink;
  guest::callIndirect(&ctx, sample::kFreeOverlay);
  EXPECT_EQ(regionName(sample::kTitleLink), "");
}

// Catches overlay regions outliving the module whose function tables they
// point into: after an unload their tables are unmapped, so a lookup or call
// there would read freed memory instead of ending in the trap.
TEST_F(SampleOverlays, UnloadDropsTheModulesOverlayRegions) {
  loadOverlay(sample::kTitleImageAt, sample::kTitleLink, sample::kImageSize, sample::kTitleId);
  loadOverlay(sample::kStageImageAt, 0x80610000, sample::kImageSize, sample::kStageId);
  loadOverlay(sample::kLeafImageAt, sample::kLeafLoad, sample::kLeafSize, sample::kLeafId);
  ASSERT_EQ(regionName(sample::kTitleLink), "Title");
  ASSERT_EQ(regionName(0x80610000), "StageRelocatabl");

  guest::unloadModule();
  EXPECT_EQ(regionName(sample::kTitleLink), "");
  EXPECT_EQ(regionName(0x80610000), "");
  EXPECT_EQ(guest::lookupFunction(sample::kTitleLink + sample::kTitleTriple), nullptr);
  EXPECT_EQ(regionName(sample::kLeafLoad), "AAB");  // leaf code owes the module nothing
}

void overlayFunction(guest::Ctx& ctx) {}
constexpr guest::FunctionEntry kTraced[] = {{0, 0, overlayFunction}};

// Catches a trace limit read more than once, or one that logs every call.
// Runs as its own CTest with PSQT_OVL_TRACE=2 (tests.cmake).
TEST(OverlayTrace, OnlyTheFirstCallsUpToTheLimitAreLogged) {
  const char* limit = std::getenv("PSQT_OVL_TRACE");
  if (!limit || std::string(limit) != "2") GTEST_SKIP() << "needs PSQT_OVL_TRACE=2";
  guest::CodeRegion region;
  region.base = 0x807C0000;
  region.size = 0x10;
  region.functions = kTraced;
  region.functionCount = 1;
  region.tableBase = region.base;
  std::strcpy(region.name, "TRC");
  captureLog([&] { guest::addCodeRegion(region); });
  guest::Ctx ctx{};
  ctx.lr = 0x80001234;
  ctx.gpr[3] = 7;
  const std::string log = captureLog([&] {
    for (int i = 0; i < 3; ++i) guest::callIndirect(&ctx, 0x807C0000);
  });
  guest::removeCodeRegion(region.base);
  const std::string line = " info] ovl call TRC+0 (807C0000) lr=80001234 r3=00000007\n";
  size_t count = 0;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
  EXPECT_EQ(count, 2u) << log;
}

}  // namespace
