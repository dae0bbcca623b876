#include "runtime/disc.h"

#include "runtime/log.h"
#include "tests/support/disc_images.h"
#include "tests/support/temp_dir.h"
#include "tests/support/capture_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using qvtest::captureLog;
using qvtest::be32;

using qvtest::TempDir;
namespace fs = std::filesystem;

// FST order (names sorted case-insensitively): a/b/c.bin, a/b/d.bin, then the
// folder "audio", whose index closes both a/b/ and a/ at once, ...
const std::map<std::string, std::vector<std::uint8_t>>& discFiles() {
  static const std::map<std::string, std::vector<std::uint8_t>> files = {
      {"a/b/c.bin", qvtest::patternBytes(4095, 1)},
      {"a/b/d.bin", {}},
      {"audio/music.bin", qvtest::patternBytes(100000, 2)},
      {"audio/se.bin", qvtest::patternBytes(1, 3)},
      {"e.bin", qvtest::patternBytes(32768, 4)},
      {"Q/R/S", qvtest::patternBytes(77, 5)},
      {"zeros.bin", std::vector<std::uint8_t>(70000, 0)},
  };
  return files;
}
const std::vector<std::string> kExpectedOrder = {"a/b/c.bin",    "a/b/d.bin", "audio/music.bin", "audio/se.bin",
                                                 "e.bin",        "Q/R/S",     "zeros.bin"};

class DiscImages : public testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    images_ = qvtest::makeDiscImages(dir_->path(), discFiles(),
                                     {"--align", "4", "--ciso-block", "0x4000", "--gcz-block", "0x4000"});
  }
  static void TearDownTestSuite() { delete dir_; }
  void SetUp() override { ASSERT_FALSE(images_.gcm.empty()) << "disc generator failed"; }

  static inline TempDir* dir_ = nullptr;
  static inline qvtest::DiscImages images_;
};

// Catches wrong header fields, wrong prefixes when folders close (one or two
// levels at once), and file data read from the wrong place, in every format.
TEST_F(DiscImages, ListsAndReadsEveryFileInEveryFormat) {
  std::vector<DiscFile> gcmFiles;
  for (const fs::path& path : {images_.gcm, images_.ciso, images_.gcz}) {
    SCOPED_TRACE(path.filename().string());
    Disc disc;
    bool opened = false;
    const std::string log = captureLog([&] { opened = disc.open(path.string()); });
    ASSERT_TRUE(opened) << log;
    EXPECT_NE(log.find("disc PSQU42: 7 files"), std::string::npos) << log;
    EXPECT_EQ(disc.gameId, "PSQU42");
    EXPECT_EQ(disc.dolSize, 0x340u);

    std::vector<std::uint8_t> dol(disc.dolSize);
    ASSERT_TRUE(disc.read(disc.dolOffset, dol.data(), static_cast<std::int32_t>(dol.size())));
    EXPECT_EQ(dol, qvtest::makeTestDol());

    ASSERT_EQ(disc.files.size(), kExpectedOrder.size());
    for (std::size_t i = 0; i < disc.files.size(); ++i) {
      const DiscFile& file = disc.files[i];
      EXPECT_EQ(file.path, kExpectedOrder[i]);
      const std::vector<std::uint8_t>& want = discFiles().at(kExpectedOrder[i]);
      ASSERT_EQ(file.length, want.size()) << file.path;
      std::vector<std::uint8_t> got(file.length);
      ASSERT_TRUE(disc.read(file.offset, got.data(), static_cast<std::int32_t>(got.size()))) << file.path;
      EXPECT_EQ(got, want) << file.path;
    }
    if (gcmFiles.empty()) {
      gcmFiles = disc.files;
    } else {
      for (std::size_t i = 0; i < gcmFiles.size(); ++i) {
        EXPECT_EQ(disc.files[i].offset, gcmFiles[i].offset);
      }
    }
  }
}

// Catches reads past the end reported as success and bad lengths reaching nod.
TEST_F(DiscImages, ReadBounds) {
  Disc disc;
  captureLog([&] { ASSERT_TRUE(disc.open(images_.gcz.string())); });
  std::uint8_t buf[16] = {};
  EXPECT_TRUE(disc.read(100, buf, 0));
  EXPECT_TRUE(disc.read(disc.imageSize - 16, buf, 16));
  EXPECT_FALSE(disc.read(disc.imageSize - 8, buf, 16));
  EXPECT_FALSE(disc.read(disc.imageSize + 4096, buf, 1));
  EXPECT_FALSE(disc.read(0, buf, -1));
  EXPECT_FALSE(disc.read(~0ull, buf, 1));
}

// Catches seek/read pairs of different threads interleaving on the one handle.
TEST_F(DiscImages, ConcurrentReadsStayExact) {
  Disc disc;
  captureLog([&] { ASSERT_TRUE(disc.open(images_.gcz.string())); });
  std::vector<std::thread> threads;
  std::vector<int> bad(disc.files.size(), 0);
  for (std::size_t f = 0; f < disc.files.size(); ++f) {
    threads.emplace_back([&, f] {
      const DiscFile& file = disc.files[f];
      const std::vector<std::uint8_t>& want = discFiles().at(file.path);
      std::vector<std::uint8_t> got(file.length);
      for (int round = 0; round < 30; ++round) {
        bad[f] += !disc.read(file.offset, got.data(), static_cast<std::int32_t>(got.size())) || got != want;
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(bad, std::vector<int>(disc.files.size(), 0));
}

void putBe32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  b[at] = v >> 24, b[at + 1] = v >> 16, b[at + 2] = v >> 8, b[at + 3] = v;
}

// Catches sizes from a damaged image reaching allocations, offsets or string
// reads unchecked: each damaged image must fail to open with a clear message
// (and no sanitizer report).
TEST_F(DiscImages, DamagedImagesFailToOpen) {
  const std::vector<std::uint8_t> good = qvtest::readBytes(images_.gcm);
  const std::uint32_t dol = be32(good, 0x420);
  const std::uint32_t fst = be32(good, 0x424);
  const std::uint32_t fstSize = be32(good, 0x428);
  const std::uint32_t count = be32(good, fst + 8);
  // Entries: 1 a/, 2 b/, 3 c.bin, 4 d.bin, 5 audio/, ...

  struct Case {
    const char* name;
    void (*edit)(std::vector<std::uint8_t>&, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
    const char* message;
  };
  using V = std::vector<std::uint8_t>;
  const Case cases[] = {
      {"FST above 24 MiB", [](V& b, auto, auto, auto, auto) { putBe32(b, 0x428, (24u << 20) + 1); },
       "FST size 25165825 exceeds the limit 25165824"},
      {"FST past the end", [](V& b, auto, auto, auto, auto) { putBe32(b, 0x424, static_cast<std::uint32_t>(b.size()) - 8); },
       "lies past the end of the image"},
      {"DOL header past the end", [](V& b, auto, auto, auto, auto) { putBe32(b, 0x420, 0xFFFFFF80); },
       "DOL header at"},
      {"DOL section wraps", [](V& b, std::uint32_t dol, auto, auto, auto) {
         putBe32(b, dol + 4, 0xFFFFFF00), putBe32(b, dol + 0x94, 0x200); },
       "DOL section 1 ends at"},
      {"DOL section past the image", [](V& b, std::uint32_t dol, auto, auto, auto) {
         putBe32(b, dol + 0x1C, static_cast<std::uint32_t>(b.size())); },
       "DOL section 7 ends at"},
      {"FST count zero", [](V& b, auto, std::uint32_t fst, auto, auto) { putBe32(b, fst + 8, 0); },
       "FST entry count 0"},
      {"FST count above the table", [](V& b, auto, std::uint32_t fst, auto, auto) { putBe32(b, fst + 8, 0x10000000); },
       "FST entry count 268435456 does not fit"},
      {"name offset past the table", [](V& b, auto, std::uint32_t fst, auto, auto) { putBe32(b, fst + 12 * 3, 0x00FFFFFF); },
       "FST entry 3 has its name at"},
      {"last name without NUL", [](V& b, auto, std::uint32_t fst, std::uint32_t size, auto) { b[fst + size - 1] = 'x'; },
       "has its name at"},
      {"folder ends before itself", [](V& b, auto, std::uint32_t fst, auto, auto) { putBe32(b, fst + 12 * 2 + 8, 2); },
       "FST folder entry 2 ends at 2"},
      {"folder ends past its parent", [](V& b, auto, std::uint32_t fst, auto, auto) { putBe32(b, fst + 12 * 2 + 8, 6); },
       "FST folder entry 2 ends at 6, outside 3..5"},
      {"folder ends past the table", [](V& b, auto, std::uint32_t fst, std::uint32_t, std::uint32_t count) {
         putBe32(b, fst + 12 * 1 + 8, count + 1); },
       "FST folder entry 1 ends at"},
      {"file past the image", [](V& b, auto, std::uint32_t fst, auto, auto) { putBe32(b, fst + 12 * 3 + 8, 0xF0000000); },
       "FST file a/b/c.bin at "},
      {"truncated before the FST", [](V& b, auto, std::uint32_t fst, auto, auto) { b.resize(fst + 4); },
       "lies past the end of the image"},
      {"truncated header", [](V& b, auto, auto, auto, auto) { b.resize(0x200); }, "nod: "},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bytes = good;
    c.edit(bytes, dol, fst, fstSize, count);
    const fs::path path = dir / "damaged.gcm";
    qvtest::writeBytes(path, bytes);
    Disc disc;
    bool opened = true;
    const std::string log = captureLog([&] { opened = disc.open(path.string()); });
    EXPECT_FALSE(opened);
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
    // The player's message gives the reason the log gives.
    EXPECT_FALSE(disc.error.empty());
    EXPECT_NE(log.find(disc.error), std::string::npos) << disc.error << "\n" << log;
  }
}

// Catches a hostile FST of deeply nested folders making paths without bound:
// 28 nested folders that all share one 200-byte name.
TEST(Disc, OverlongPathsAreRefused) {
  constexpr std::uint32_t kDol = 0x2500, kFst = 0x3000, kCount = 30;
  std::vector<std::uint8_t> image(0x8000, 0);
  std::memcpy(image.data(), "PSQU42", 6);
  putBe32(image, 0x1C, 0xC2339F3D);
  const std::vector<std::uint8_t> dol = qvtest::makeTestDol();
  std::copy(dol.begin(), dol.end(), image.begin() + kDol);
  putBe32(image, kFst + 0, 0x01000000), putBe32(image, kFst + 8, kCount);
  for (std::uint32_t i = 1; i + 1 < kCount; ++i) {
    putBe32(image, kFst + 12 * i, 0x01000000), putBe32(image, kFst + 12 * i + 8, kCount);
  }
  std::memset(image.data() + kFst + 12 * kCount, 'd', 200);
  const std::uint32_t fstSize = 12 * kCount + 201;
  putBe32(image, 0x420, kDol), putBe32(image, 0x424, kFst), putBe32(image, 0x428, fstSize);

  TempDir dir;
  qvtest::writeBytes(dir / "deep.gcm", image);
  Disc disc;
  bool opened = true;
  const std::string log = captureLog([&] { opened = disc.open((dir / "deep.gcm").string()); });
  EXPECT_FALSE(opened);
  EXPECT_NE(log.find("FST entry 21 makes a path longer than 4096 bytes"), std::string::npos) << log;
}

// Catches a hostile FST whose paths are each short enough but together huge:
// 17000 files inside one folder with a 4000-byte name would take 68 MB of path
// text from a 200 KB table (a full 24 MiB table would take gigabytes).
TEST(Disc, HugeTotalPathTextIsRefused) {
  constexpr std::uint32_t kDol = 0x2500, kFst = 0x3000, kFiles = 17000, kCount = kFiles + 2;
  constexpr std::uint32_t kNames = 12 * kCount;
  const std::uint32_t fstSize = kNames + 4001 + 2;
  std::vector<std::uint8_t> image(kFst + fstSize + 0x100, 0);
  std::memcpy(image.data(), "PSQU42", 6);
  putBe32(image, 0x1C, 0xC2339F3D);
  const std::vector<std::uint8_t> dol = qvtest::makeTestDol();
  std::copy(dol.begin(), dol.end(), image.begin() + kDol);
  putBe32(image, kFst + 0, 0x01000000), putBe32(image, kFst + 8, kCount);
  putBe32(image, kFst + 12, 0x01000000), putBe32(image, kFst + 12 + 8, kCount);  // the folder
  for (std::uint32_t i = 2; i < kCount; ++i) {
    putBe32(image, kFst + 12 * i, 4001), putBe32(image, kFst + 12 * i + 8, 1);  // file "f"
  }
  std::memset(image.data() + kFst + kNames, 'd', 4000);
  image[kFst + kNames + 4001] = 'f';
  putBe32(image, 0x420, kDol), putBe32(image, 0x424, kFst), putBe32(image, 0x428, fstSize);

  TempDir dir;
  qvtest::writeBytes(dir / "wide.gcm", image);
  Disc disc;
  bool opened = true;
  const std::string log = captureLog([&] { opened = disc.open((dir / "wide.gcm").string()); });
  EXPECT_FALSE(opened);
  EXPECT_NE(log.find("paths exceed 67108864 bytes in total"), std::string::npos) << log;
}

// Catches sizes an image claims reaching an allocation unbounded: a 128 KiB
// CISO whose block map claims a disc of almost 1 GiB and whose DOL declares a
// section 512 MiB in, and a sparse 4 GiB image whose DOL does the same. The
// DOL can mean no more than its header and guest RAM.
TEST(Disc, DolLongerThanGuestRamIsRefused) {
  constexpr std::uint32_t kBlock = 0x8000, kDol = 0x8000, kFst = 0x8100, kFar = 0x20000000;
  std::vector<std::uint8_t> disc(2 * kBlock, 0);
  std::memcpy(disc.data(), "PSQU42", 6);
  putBe32(disc, 0x1C, 0xC2339F3D);
  putBe32(disc, 0x420, kDol), putBe32(disc, 0x424, kFst), putBe32(disc, 0x428, 13);
  putBe32(disc, kDol + 0x00, kFar), putBe32(disc, kDol + 0x48, 0x80003100), putBe32(disc, kDol + 0x90, 0x100);
  putBe32(disc, kFst + 0, 0x01000000), putBe32(disc, kFst + 8, 1);  // the root alone

  std::vector<std::uint8_t> ciso(0x8000, 0);
  std::memcpy(ciso.data(), "CISO", 4);
  ciso[4] = 0x00, ciso[5] = 0x80;  // block size 0x8000, little-endian
  ciso[8 + 0] = ciso[8 + 1] = 1;
  ciso[8 + 30000] = 1;  // the disc ends with block 30000: about 983 MB
  ciso.insert(ciso.end(), disc.begin(), disc.end());
  ciso.resize(ciso.size() + kBlock, 0);

  TempDir dir;
  qvtest::writeBytes(dir / "huge.ciso", ciso);
  qvtest::writeBytes(dir / "sparse.gcm", disc);
  fs::resize_file(dir / "sparse.gcm", 0xFFFF0000ull);  // sparse: no blocks behind it
  for (const char* name : {"huge.ciso", "sparse.gcm"}) {
    SCOPED_TRACE(name);
    Disc image;
    bool opened = true;
    const std::string log = captureLog([&] { opened = image.open((dir / name).string()); });
    EXPECT_FALSE(opened);
    EXPECT_NE(log.find("the DOL's length 536871168 exceeds its header and guest RAM (33554688 bytes)"),
              std::string::npos)
        << log;
  }
}

// Catches an unreadable image opening or leaving its reason unlogged.
TEST(Disc, UnopenableImageLogsNodError) {
  TempDir dir;
  Disc disc;
  bool opened = true;
  const std::string log = captureLog([&] { opened = disc.open((dir / "none.iso").string()); });
  EXPECT_FALSE(opened);
  EXPECT_NE(log.find("nod: cannot open"), std::string::npos) << log;
  std::uint8_t b;
  EXPECT_FALSE(disc.read(0, &b, 1));
}

} // namespace
