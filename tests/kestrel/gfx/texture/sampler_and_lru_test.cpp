// Pure logic of the texture side: the sampler a bound texture map gets from
// its mode words, and the byte-budgeted LRU cache with in-use marks and
// ageing that holds static and copy textures.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kestrel/config.h"
#include "kestrel/gfx/texture/sampler_modes.h"
#include "kestrel/gfx/texture/texture_lru_cache.h"
#include "kestrel/gfx/texture/texture_ref.h"
#include "kestrel/gx/bound_texture.h"

namespace {

namespace gx = kestrel::gx;
namespace gfx = kestrel::gfx;

// S takes bits 0 and 1, T bits 2 and 3: wrap(1, 2) is 1 | 8 = 9.
constexpr uint32_t wrap(uint32_t s, uint32_t t) { return s | t << 2; }
constexpr uint32_t mag(uint32_t linear) { return linear << 4; }
constexpr uint32_t min(uint32_t code) { return code << 5; }
constexpr uint32_t aniso(uint32_t code) { return code << 19; }

// Sets only what these tests vary: the two mode words and the two texture flags that change the
// sampler's outcome.
gx::BoundTexture bound(uint32_t mode0, uint32_t mode1, bool arbitraryMips = false, bool replacement = false) {
  gx::BoundTexture b;
  b.texture = std::make_shared<gfx::TextureRef>();
  b.texture->hasArbitraryMips = arbitraryMips;
  b.texture->isReplacement = replacement;
  b.object.mode0 = mode0;
  b.object.mode1 = mode1;
  return b;
}

// The anisotropy cap is global configuration. Each test starts with 16, and the reset to 0 also
// undoes a test that changes the cap itself.
class SamplerTest : public testing::Test {
 protected:
  void SetUp() override { kestrel::library_config().maxAnisotropy = 16; }
  void TearDown() override { kestrel::library_config().maxAnisotropy = 0; }
};

TEST_F(SamplerTest, WrapFilterAndLodFromTheModeWords) {
  // The low byte of the second word is the minimum LOD and the next byte the maximum, both in
  // sixteenths: 0x10 is 16 / 16 = 1 and 0x80 is 128 / 16 = 8.
  const WGPUSamplerDescriptor d = bound(wrap(1, 2) | mag(1) | min(6), 0x8010).sampler_descriptor();
  EXPECT_EQ(d.addressModeU, WGPUAddressMode_Repeat);
  EXPECT_EQ(d.addressModeV, WGPUAddressMode_MirrorRepeat);
  EXPECT_EQ(d.addressModeW, WGPUAddressMode_Repeat);
  EXPECT_EQ(d.magFilter, WGPUFilterMode_Linear);
  EXPECT_EQ(d.minFilter, WGPUFilterMode_Linear);
  EXPECT_EQ(d.mipmapFilter, WGPUMipmapFilterMode_Linear);
  EXPECT_FLOAT_EQ(d.lodMinClamp, 1.0f);
  EXPECT_FLOAT_EQ(d.lodMaxClamp, 8.0f);
  EXPECT_EQ(d.maxAnisotropy, 1);
}

TEST_F(SamplerTest, MinificationCodesAndTheirMipFilters) {
  struct Case {
    uint32_t code;
    WGPUFilterMode filter;
    WGPUMipmapFilterMode mip;
  };
  const Case cases[] = {{0, WGPUFilterMode_Nearest, WGPUMipmapFilterMode_Undefined},
                        {1, WGPUFilterMode_Nearest, WGPUMipmapFilterMode_Nearest},
                        {2, WGPUFilterMode_Nearest, WGPUMipmapFilterMode_Linear},
                        {3, WGPUFilterMode_Nearest, WGPUMipmapFilterMode_Undefined},
                        {4, WGPUFilterMode_Linear, WGPUMipmapFilterMode_Undefined},
                        {5, WGPUFilterMode_Linear, WGPUMipmapFilterMode_Nearest},
                        {6, WGPUFilterMode_Linear, WGPUMipmapFilterMode_Linear},
                        {7, WGPUFilterMode_Nearest, WGPUMipmapFilterMode_Undefined}};
  for (const Case& c : cases) {
    // 0xA000 allows LODs up to 160 / 16 = 10, so a maximum of 0 below can only come from a code
    // without mips, not from the register.
    const WGPUSamplerDescriptor d = bound(min(c.code), 0xA000).sampler_descriptor();
    EXPECT_EQ(d.minFilter, c.filter) << c.code;
    EXPECT_EQ(d.mipmapFilter, c.mip) << c.code;
    if (c.mip == WGPUMipmapFilterMode_Undefined) {
      EXPECT_FLOAT_EQ(d.lodMaxClamp, 0.0f) << c.code;
    }
  }
}

TEST_F(SamplerTest, AnisotropyMakesEveryFilterLinearUnlessMipsAreHandMade) {
  // The magnification bit is clear and code 2 minifies with nearest, so the linear filters
  // expected below come from anisotropy alone. WebGPU demands linear filters throughout once
  // anisotropy is above 1.
  const uint32_t mode0 = min(2) | aniso(2);
  const WGPUSamplerDescriptor filtered = bound(mode0, 0xA000).sampler_descriptor();
  EXPECT_EQ(filtered.maxAnisotropy, 16);
  EXPECT_EQ(filtered.magFilter, WGPUFilterMode_Linear);
  EXPECT_EQ(filtered.minFilter, WGPUFilterMode_Linear);
  EXPECT_EQ(filtered.mipmapFilter, WGPUMipmapFilterMode_Linear);
  const WGPUSamplerDescriptor painted = bound(mode0, 0xA000, true).sampler_descriptor();
  EXPECT_EQ(painted.maxAnisotropy, 1);
  EXPECT_EQ(painted.magFilter, WGPUFilterMode_Nearest);
  EXPECT_EQ(bound(min(2) | aniso(1), 0xA000).sampler_descriptor().maxAnisotropy, 8);
  EXPECT_EQ(bound(min(2) | aniso(3), 0xA000).sampler_descriptor().maxAnisotropy, 1);
  // With the cap at 16, code 1 gave 8; with the cap at 1 it must still give 1, as WebGPU accepts
  // no anisotropy below that.
  kestrel::library_config().maxAnisotropy = 1;
  EXPECT_EQ(*gx::max_anisotropy(1), 1);
  EXPECT_FALSE(gx::max_anisotropy(4));
  EXPECT_FALSE(gx::filter_modes(6));
}

TEST_F(SamplerTest, ReplacementsUseTheirOwnMipsAndReversedLodRangesAreNeverSent) {
  // The registers ask for no mips and a LOD range of 0 to 0; a replacement must override both.
  const WGPUSamplerDescriptor plain = bound(min(0), 0, false, true).sampler_descriptor();
  EXPECT_FLOAT_EQ(plain.lodMaxClamp, 1000.0f);
  EXPECT_EQ(plain.mipmapFilter, WGPUMipmapFilterMode_Nearest);
  // Minimum LOD 4 above maximum LOD 1: WebGPU would refuse the sampler.
  const WGPUSamplerDescriptor reversed = bound(min(6), 0x1040).sampler_descriptor();
  // Checks only that the range is in order, not which of the two bounds gives way.
  EXPECT_LE(reversed.lodMinClamp, reversed.lodMaxClamp);
}

TEST_F(SamplerTest, WrapModeThreeIsABadRegisterNotAnExit) {
  EXPECT_FALSE(gx::address_mode(3));
  EXPECT_FALSE(gx::valid_wrap_modes(wrap(3, 0)));
  EXPECT_FALSE(gx::valid_wrap_modes(wrap(0, 3)));
  EXPECT_TRUE(gx::valid_wrap_modes(wrap(2, 1)));
}

// The LRU cache, keyed by int with int values; evictions are recorded.
std::vector<int> g_evicted;
void note_evicted(int& value) { g_evicted.push_back(value); }
using Lru = gx::TextureLruCache<int, int, std::hash<int>>;

class LruTest : public testing::Test {
 protected:
  // The record is a global that outlasts each test, so it has to be emptied first.
  void SetUp() override { g_evicted.clear(); }
};

TEST_F(LruTest, EvictsLeastRecentlyUsedFirstAndNeverEntriesInUse) {
  Lru lru(100, 0, false, 1, note_evicted);
  lru.insert(1, 10, 40, false);
  lru.insert(2, 20, 40, true);
  lru.insert(3, 30, 40, false);
  ASSERT_TRUE(lru.find(1));  // 3 is now the least recently used idle entry
  lru.insert(4, 40, 40, false);
  // Idle entries 1, 3 and 4 would hold 120 bytes against a budget of 100. Dropping 3 leaves 80,
  // which fits, so eviction stops there.
  lru.evict_over_budget();
  EXPECT_EQ(g_evicted, (std::vector<int>{30}));
  EXPECT_EQ(lru.total_bytes(), 120u);  // 40 in use does not count: 80 idle
  EXPECT_EQ(lru.in_use_bytes(), 40u);
  // A new budget takes effect at once, without a call to evict_over_budget. Entry 1 goes before 4
  // because it was last touched before 4 came in; entry 2 is in use and stays.
  lru.set_budget(0);
  EXPECT_EQ(g_evicted, (std::vector<int>{30, 10, 40}));
  EXPECT_EQ(lru.size(), 1u);
  lru.insert(2, 21, 5, false);  // the same key replaces the entry, callback included
  // The last eviction is 20 and not 21, so the insert leaves its own new idle entry alone even
  // though the budget is 0.
  EXPECT_EQ(g_evicted.back(), 20);
  EXPECT_EQ(lru.in_use_count(), 0u);
}

// Copy textures: ageing every 16 frames drops what was unused for more than 32.
TEST_F(LruTest, AgeingLooksEveryIntervalAndKeepsEntriesInUse) {
  // Three entries of one byte stay far below the budget of 1000, so age is the only thing that can
  // evict here.
  Lru lru(1000, 32, true, 16, note_evicted);
  lru.insert(1, 1, 1, false);  // frame 0
  lru.insert(2, 2, 1, true);   // frame 0, in use
  for (int i = 0; i < 15; ++i) lru.age();
  lru.insert(3, 3, 1, false);  // frame 15
  for (int i = 0; i < 17; ++i) lru.age();  // frame 32: ages are 32 and 17
  // The check at frame 32 finds entry 1 at exactly the limit of 32, which is not yet too old.
  EXPECT_TRUE(g_evicted.empty());
  for (int i = 0; i < 16; ++i) lru.age();  // frame 48: 48 and 33 are too old
  EXPECT_EQ(g_evicted, (std::vector<int>{1, 3}));
  EXPECT_TRUE(lru.peek(2));
  // Clearing drops entries in use as well, here entry 2, and starts the frame count again from 0.
  lru.clear();
  EXPECT_EQ(lru.frame(), 0u);
  EXPECT_EQ(lru.total_bytes(), 0u);
}

}  // namespace
