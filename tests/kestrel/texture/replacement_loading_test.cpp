// Replacement image loading: sibling mip files, format and block checks,
// previews and serialised, cancellable virtual reads.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <stdexcept>
#include <utility>

#include "kestrel/gfx/gpu.h"
#include "kestrel/gfx/texture/png_reader.h"
#include "kestrel/texture/replacement_loading.h"
#include "kestrel/texture/replacement_workers.h"
#include "tests/kestrel/gfx/texture/dds_fixture.h"
#include "tests/kestrel/gfx/texture/log_capture.h"
#include "tests/kestrel/gfx/texture/png_fixture.h"
#include "tests/support/temp_dir.h"
#include "util/file_util.h"

namespace kestrel::texture {
namespace {

using test::make_dds;

// True when a captured line has exactly this text, from the texture module at level 2, the one the
// default sink prints as a warning.
bool logged(const test::LogCapture& log, const std::string& text) {
  for (const auto& line : log.logged()) {
    if (line.module == "kestrel::texture" && line.level == 2 && line.text == text) return true;
  }
  return false;
}

// A BC1 image stores 8 bytes for each 4x4 block, with partial blocks rounded up: 6x6 needs 2 * 2 *
// 8 = 32 bytes, the same as 8x8. The odd-sized file therefore has all its data and can only fail
// on its dimensions.
test::DdsSpec bc1(uint32_t width, uint32_t height) {
  test::DdsSpec spec;
  spec.width = width;
  spec.height = height;
  spec.pfFlags = 0x4;
  spec.fourCC = test::fourcc("DXT1");
  spec.dataBytes = uint64_t((width + 3) / 4) * ((height + 3) / 4) * 8;
  return spec;
}

class ReplacementLoading : public testing::Test {
 protected:
  // The feature flags are global and one test flips them, so each test puts back what it found.
  void SetUp() override { saved_ = gpu::g_features; }
  void TearDown() override { gpu::g_features = saved_; }
  // The ASSERT returns from this helper only; after a failed write the test body carries on with
  // the failure recorded.
  void put(const std::string& name, const std::vector<uint8_t>& bytes) { ASSERT_TRUE(write_file(dir / name, bytes)); }
  std::string at(const std::string& name) { return path_to_utf8(dir / name); }

  qvtest::TempDir dir;
  gpu::AdapterFeatures saved_;
};

TEST_F(ReplacementLoading, SiblingMipsCompleteASingleLevel) {
  put("tree.png", test::rgba_png(128, 64));
  put("tree_mip2.png", test::rgba_png(32, 16));
  auto single = load_file_with_mips(dir / "tree.png");
  ASSERT_TRUE(single);
  EXPECT_EQ(single->mipCount, 1u);  // mip1 missing: mip2 is never looked at

  put("tree_mip1.png", test::rgba_png(64, 32));
  auto chain = load_file_with_mips(dir / "tree.png");
  ASSERT_TRUE(chain);
  EXPECT_EQ(chain->mipCount, 3u);
  EXPECT_EQ(chain->data.size(), (128u * 64 + 64 * 32 + 32 * 16) * 4);
  const auto mip1 = gfx::load_png_file(dir / "tree_mip1.png");
  // Levels lie back to back, largest first, so mip 1 starts after the 128 * 64 * 4 = 32768 bytes
  // of the base.
  EXPECT_EQ(0, std::memcmp(chain->data.data() + 128 * 64 * 4, mip1->data.data(), mip1->data.size()));

  // A sibling of the wrong size ends the chain but does not fail the load: the base is kept alone,
  // and the valid mip2 still on disk is not used.
  put("tree_mip1.png", test::rgba_png(60, 32));
  test::LogCapture log;
  auto wrong = load_file_with_mips(dir / "tree.png");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->mipCount, 1u);
  EXPECT_TRUE(logged(log, "texture_replacement: expected 64x32 for mip " + at("tree_mip1.png") + ", got 60x32"));
}

TEST_F(ReplacementLoading, ChainsStopAtTheFullChainAndTakeFirstLevelsOnly) {
  put("s.png", test::rgba_png(2, 2));
  put("s_mip1.png", test::rgba_png(1, 1));
  put("s_mip2.png", test::rgba_png(1, 1));
  const auto small = load_file_with_mips(dir / "s.png");
  ASSERT_TRUE(small);
  // A 2x2 image has just two levels, 2x2 and 1x1, so s_mip2.png is left out although it exists.
  EXPECT_EQ(small->mipCount, 2u);

  test::DdsSpec base;  // 8x8 RGBA, one level
  base.dataBytes = 8 * 8 * 4;
  // The sibling carries three levels of its own, but only its first, 16 texels, is appended: (64 +
  // 16) * 4 = 320 bytes in all.
  test::DdsSpec sibling = test::dds_chain(4, 4, 3);
  sibling.dataBytes = (16 + 4 + 1) * 4;
  put("d.dds", make_dds(base));
  put("d_mip1.dds", make_dds(sibling));
  const auto fromDds = load_file_with_mips(dir / "d.dds");
  ASSERT_TRUE(fromDds);
  EXPECT_EQ(fromDds->mipCount, 2u);
  EXPECT_EQ(fromDds->data.size(), (64u + 16) * 4);

  test::DdsSpec full = test::dds_chain(8, 8, 4);
  full.dataBytes = (64 + 16 + 4 + 1) * 4;
  put("f.dds", make_dds(full));
  put("f_mip1.dds", make_dds(sibling));
  const auto own = load_file_with_mips(dir / "f.dds");
  ASSERT_TRUE(own);
  // The file already holds the full chain of 8, 4, 2 and 1, so its sibling adds nothing.
  EXPECT_EQ(own->mipCount, 4u);
}

TEST_F(ReplacementLoading, FormatsTheDeviceCannotSampleAreRefused) {
  put("bc1.dds", make_dds(bc1(8, 8)));
  put("odd.dds", make_dds(bc1(6, 6)));
  test::LogCapture log;
  // Both states of the flag are set by hand, so the outcome does not depend on the machine's
  // adapter. The same file loads once the flag is on, which leaves the flag as the sole cause of
  // the refusal.
  gpu::g_features.textureCompressionBC = false;
  EXPECT_FALSE(load_file_with_mips(dir / "bc1.dds"));
  EXPECT_TRUE(logged(log, "texture_replacement: failed to load texture " + at("bc1.dds") +
                              " due to unsupported format: " + std::to_string(WGPUTextureFormat_BC1RGBAUnorm)));
  gpu::g_features.textureCompressionBC = true;
  EXPECT_TRUE(load_file_with_mips(dir / "bc1.dds"));
  EXPECT_FALSE(load_file_with_mips(dir / "odd.dds"));
  EXPECT_TRUE(logged(log, "texture_replacement: failed to load texture " + at("odd.dds") +
                              " because 6x6 is not aligned to 4x4 texel blocks for format " +
                              std::to_string(WGPUTextureFormat_BC1RGBAUnorm)));
  EXPECT_FALSE(load_file_with_mips(dir / "missing.dds"));
  EXPECT_TRUE(logged(log, "texture_replacement: failed to load texture " + at("missing.dds")));
}

TEST_F(ReplacementLoading, PreviewsOnlyForDds) {
  test::DdsSpec spec = test::dds_chain(32, 32, 6);
  // More than enough: six levels from 32x32 down need 1365 texels, or 5460 bytes, and this gives
  // 8192.
  spec.dataBytes = 32 * 32 * 4 * 2;
  put("tex1_32x32_00000000000000aa_6.dds", make_dds(spec));
  put("tex1_32x32_00000000000000aa_6.png", test::rgba_png(32, 32));
  LoadRequest request;
  request.source = ReplacementSource::File;
  request.path = dir / "tex1_32x32_00000000000000aa_6.dds";
  const auto preview = load_preview(request);
  ASSERT_TRUE(preview);
  // The preview holds the whole chain here, so it counts as complete and no larger level is left
  // to load.
  EXPECT_TRUE(preview->complete);
  EXPECT_EQ(preview->texture.mipCount, 6u);
  request.path = dir / "tex1_32x32_00000000000000aa_6.png";
  // The PNG exists under the same base name, so the refusal comes from its type and not from a
  // missing file.
  EXPECT_FALSE(load_preview(request));
}

// Stands in for a host that serves files by name. It is passed as the callback's user pointer, so
// it must outlive the reads.
struct VirtualFiles {
  std::map<std::string, std::vector<uint8_t>> files;
  int calls = 0;
  bool throwNext = false;

  static bool read(void* user, const char* name, std::vector<uint8_t>& out) {
    auto* self = static_cast<VirtualFiles*>(user);
    ++self->calls;
    // The flag is cleared before the throw, so one read fails and the next works normally. The
    // call was already counted above.
    if (std::exchange(self->throwNext, false)) throw std::runtime_error("disk on fire");
    const auto found = self->files.find(name);
    if (found == self->files.end()) return false;
    out = found->second;
    return true;
  }
};

TEST_F(ReplacementLoading, VirtualReadsThrowOrCancelWithoutHarm) {
  VirtualFiles host;
  host.files["packs/a.b/tex1_4x4_00000000000000aa_6.png"] = test::rgba_png(4, 4);
  host.files["packs/a.b/tex1_4x4_00000000000000aa_6_mip1.png"] = test::rgba_png(2, 2);
  const std::string name = "packs/a.b/tex1_4x4_00000000000000aa_6.png";
  VirtualReadState state;

  test::LogCapture log;
  host.throwNext = true;
  // The exception must not leave the loader: it becomes an empty result and two warnings, and the
  // load below succeeds with the same state.
  EXPECT_FALSE(load_virtual_with_mips(name, VirtualFiles::read, &host, &state));
  EXPECT_TRUE(logged(log, "texture_replacement: virtual read callback threw for " + name));
  EXPECT_TRUE(logged(log, "texture_replacement: failed to load texture " + name));

  const auto loaded = load_virtual_with_mips(name, VirtualFiles::read, &host, &state);
  ASSERT_TRUE(loaded);
  // The map has no mip2, so that read returns false and the chain ends at two levels.
  EXPECT_EQ(loaded->mipCount, 2u);

  state.cancel();
  const int calls = host.calls;
  std::vector<uint8_t> bytes;
  EXPECT_FALSE(run_virtual_read(&state, VirtualFiles::read, &host, name.c_str(), bytes));
  // After cancel the read is refused before the callback runs, which the unchanged count shows.
  EXPECT_EQ(host.calls, calls);
  // The name is in the map, so the missing state alone makes this fail.
  EXPECT_FALSE(run_virtual_read(nullptr, VirtualFiles::read, &host, name.c_str(), bytes));
}

TEST(ReplacementNames, MipSiblingPaths) {
  // The dot belongs to a directory, so the name has no extension and the suffix goes at the end.
  EXPECT_EQ(mip_sibling_path("packs/a.b/tex", 1), "packs/a.b/tex_mip1");
  EXPECT_EQ(mip_sibling_path("packs/tree.png", 12), "packs/tree_mip12.png");
  // Only a forward slash ends a directory here. The last dot, the one in `b.c`, is taken as the
  // start of the extension, and the suffix goes before it.
  EXPECT_EQ(mip_sibling_path("a\\b.c\\tex", 2), "a\\b_mip2.c\\tex");
}

}  // namespace
}  // namespace kestrel::texture
