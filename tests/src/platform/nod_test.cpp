/*
 * Tests the disc reader by opening image files and comparing what comes back with a plain GCM of
 * the same disc. The fixture generates the images once and loads the GCM into memory as the
 * reference. One test reads every container against that reference, and another checks positions
 * around the end of the disc. The rest feed the reader foreign or deliberately damaged files and
 * look for a telling phrase in its error message. Handles are owned by a smart pointer, so a
 * failed assertion that leaves a test early still closes them.
 */
#include "platform/nod.h"

#include "tests/support/disc_images.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using qvtest::TempDir;
namespace fs = std::filesystem;

struct HandleCloser {
  // unique_ptr skips its deleter for a null pointer, so a failed open never reaches the close
  // call.
  void operator()(NodHandle* h) const { nod_disc_close(h); }
};
using Handle = std::unique_ptr<NodHandle, HandleCloser>;

// A null result means the open failed; the reason is then in nod_error_message().
Handle openImage(const fs::path& path) {
  NodHandle* h = nullptr;
  if (nod_disc_open(path.c_str(), nullptr, &h) != 0) {
    return nullptr;
  }
  return Handle(h);
}

// Loops because one read may return fewer bytes than asked. The result is shorter than `size` at
// the end of the disc or on a read error, and empty when the seek fails, so callers must compare
// sizes or whole contents.
std::vector<std::uint8_t> readRange(NodHandle* h, std::int64_t offset, std::size_t size) {
  std::vector<std::uint8_t> out(size);
  if (nod_seek(h, offset, 0) != offset) {
    return {};
  }
  std::size_t done = 0;
  while (done < size) {
    const std::int64_t got = nod_read(h, out.data() + done, size - done);
    if (got <= 0) {
      out.resize(done);
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  return out;
}

// One generated disc shared by the tests: files packed at 4-byte alignment so
// file data straddles the 16 KiB blocks, with a zero run CISO leaves out.
class NodImages : public testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    // 200000 zero bytes cover at least eleven whole 16 KiB blocks wherever the file lands, so the
    // CISO has blocks to leave out.
    std::vector<std::uint8_t> zeros(200000, 0);
    images_ = qvtest::makeDiscImages(dir_->path(),
                                     {{"big.bin", qvtest::patternBytes(300000, 1)},
                                      {"odd.bin", qvtest::patternBytes(16385, 2)},
                                      {"zeros.bin", zeros},
                                      {"tail.bin", qvtest::patternBytes(5000, 3)}},
                                     {"--align", "4", "--ciso-block", "0x4000", "--gcz-block", "0x4000"});
    reference_ = new std::vector<std::uint8_t>(qvtest::readBytes(images_.gcm));
  }
  static void TearDownTestSuite() {
    delete reference_;
    delete dir_;
  }
  // Runs before each test in the fixture, so a failed generator is reported there and the test
  // body is skipped.
  void SetUp() override { ASSERT_FALSE(images_.gcm.empty()) << "disc generator failed"; }

  static inline TempDir* dir_ = nullptr;
  static inline qvtest::DiscImages images_;
  static inline std::vector<std::uint8_t>* reference_ = nullptr;
};

// Catches a container decoded wrongly anywhere: wrong block lookup, a read that
// crosses a block boundary, absent CISO blocks not read as zeros, a wrong size.
TEST_F(NodImages, EveryFormatReadsLikeTheGcm) {
  const std::vector<std::uint8_t>& ref = *reference_;
  // A multiple of 0x8000 is also a multiple of the 0x4000 container block, so the last block is
  // full and sizes can be compared exactly.
  ASSERT_EQ(ref.size() % 0x8000, 0u);
  for (const fs::path& path : {images_.gcm, images_.ciso, images_.gcz}) {
    SCOPED_TRACE(path.filename().string());
    Handle h = openImage(path);
    ASSERT_TRUE(h) << nod_error_message();
    EXPECT_EQ(nod_seek(h.get(), 0, 2), static_cast<std::int64_t>(ref.size()));
    EXPECT_EQ(readRange(h.get(), 0, ref.size()), ref);

    // The fixed seed gives the same offsets on every run, so a failure can be repeated. Sizes go
    // up to 39999 bytes, enough to touch four blocks, and are cut at the end of the disc.
    std::mt19937 rng(7);
    for (int i = 0; i < 400; ++i) {
      const std::size_t offset = rng() % ref.size();
      const std::size_t size = std::min<std::size_t>(rng() % 40000, ref.size() - offset);
      const std::vector<std::uint8_t> got = readRange(h.get(), static_cast<std::int64_t>(offset), size);
      ASSERT_EQ(got.size(), size) << "offset " << offset;
      ASSERT_EQ(0, std::memcmp(got.data(), ref.data() + offset, size)) << "offset " << offset;
    }
    // Straddling the 16 KiB block boundaries exactly.
    for (std::size_t b = 0x4000; b < ref.size(); b += 0x4000 * 7) {
      // Three bytes on each side: the first pass reads 0x3FFD to 0x4002. Since the disc is a whole
      // number of blocks, b + 3 cannot pass its end.
      const auto got = readRange(h.get(), static_cast<std::int64_t>(b - 3), 6);
      ASSERT_EQ(got, std::vector<std::uint8_t>(ref.begin() + b - 3, ref.begin() + b + 3));
    }
  }
}

// Catches seeks that accept bad positions and reads that run past the end.
TEST_F(NodImages, SeekAndReadAtTheEnd) {
  Handle h = openImage(images_.gcz);
  ASSERT_TRUE(h);
  const auto size = static_cast<std::int64_t>(reference_->size());
  // The last argument is the origin: 0 for the start, 1 for the current position, 2 for the end. A
  // negative target and an unknown origin must both give -1.
  EXPECT_EQ(nod_seek(h.get(), -1, 0), -1);
  EXPECT_EQ(nod_seek(h.get(), 5, 3), -1);
  EXPECT_EQ(nod_seek(h.get(), -10, 2), size - 10);
  std::uint8_t buf[64];
  EXPECT_EQ(nod_read(h.get(), buf, sizeof(buf)), 10) << "only 10 bytes remain";
  EXPECT_EQ(nod_read(h.get(), buf, sizeof(buf)), 0);
  // Seeking past the end is allowed; it is the read there that returns nothing.
  EXPECT_EQ(nod_seek(h.get(), size + 100, 0), size + 100);
  EXPECT_EQ(nod_read(h.get(), buf, sizeof(buf)), 0);
  EXPECT_EQ(nod_seek(h.get(), 4, 0), 4);
  EXPECT_EQ(nod_seek(h.get(), 4, 1), 8);
}

// Catches an unsupported container or a non-disc file being misread as a plain image.
TEST(Nod, RefusesOtherFormatsByName) {
  TempDir dir;
  // `n` is passed because the bytes are copied without a terminator; `head` must hold at least
  // that many.
  auto withHead = [](const char* head, std::size_t n) {
    std::vector<std::uint8_t> bytes(0x10000, 0);
    std::memcpy(bytes.data(), head, n);
    return bytes;
  };
  std::vector<std::uint8_t> wii(0x10000, 0);
  wii[0x18] = 0x5D, wii[0x19] = 0x1C, wii[0x1A] = 0x9E, wii[0x1B] = 0xA3;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* message;
  } cases[] = {
      {"game.rvz", withHead("RVZ\x01", 4), "RVZ image"},
      {"game.wia", withHead("WIA\x01", 4), "WIA image"},
      {"hif_000000.nfs", withHead("EGGS", 4), "NFS image"},
      {"game.wbfs", withHead("WBFS", 4), "WBFS image"},
      {"wii.iso", wii, "Wii disc image"},
      {"noise.iso", qvtest::patternBytes(0x10000, 5), "not a GameCube disc image"},
      {"empty.iso", {}, "fewer than a disc header"},
      {"short.iso", qvtest::patternBytes(0x43F, 6), "fewer than a disc header"},
  };
  for (const Case& c : cases) {
    qvtest::writeBytes(dir / c.name, c.bytes);
    // Starts as a non-null junk value to prove that a failed open resets the handle to null.
    NodHandle* h = reinterpret_cast<NodHandle*>(1);
    EXPECT_NE(nod_disc_open((dir / c.name).c_str(), nullptr, &h), 0) << c.name;
    EXPECT_EQ(h, nullptr);
    EXPECT_NE(std::string(nod_error_message()).find(c.message), std::string::npos)
        << c.name << ": " << nod_error_message();
  }
  NodHandle* h = nullptr;
  EXPECT_NE(nod_disc_open(dir.path().c_str(), nullptr, &h), 0);
  EXPECT_NE(std::string(nod_error_message()).find("is a folder"), std::string::npos);
  EXPECT_NE(nod_disc_open((dir / "missing.iso").c_str(), nullptr, &h), 0);
  EXPECT_NE(std::string(nod_error_message()).find("No such file"), std::string::npos);
}

// Lowest byte first: 0x80000000 is stored as 00 00 00 80. The vector is not grown, so at + 4 must
// lie within it.
void putLe32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}
void putLe64(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v) {
  putLe32(b, at, static_cast<std::uint32_t>(v));
  putLe32(b, at + 4, static_cast<std::uint32_t>(v >> 32));
}

// Catches damaged container headers and tables turning into huge allocations,
// reads outside buffers or silently wrong data (ASan/UBSan watch the reads).
TEST_F(NodImages, DamagedContainersFailClearly) {
  const std::vector<std::uint8_t> ciso = qvtest::readBytes(images_.ciso);
  const std::vector<std::uint8_t> gcz = qvtest::readBytes(images_.gcz);
  const std::uint32_t gczBlocks = gcz[28] | (gcz[29] << 8) | (gcz[30] << 16) | (gcz[31] << 24);
  // The data follows a 32-byte header and, for each block, an 8-byte pointer and a 4-byte hash:
  // 100 blocks would put it at 1232.
  const std::size_t gczData = 32 + 12 * std::size_t{gczBlocks};
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* message;  // at open, or at a read of the whole disc when `atRead`
    bool atRead = false;
  };
  std::vector<Case> cases;
  // Takes the image by value, so each case damages a fresh copy of the intact bytes.
  auto edit = [](std::vector<std::uint8_t> b, auto&& change) {
    change(b);
    return b;
  };
  cases.push_back({"ciso block size 0", edit(ciso, [](auto& b) { putLe32(b, 4, 0); }), "CISO block size 0"});
  cases.push_back({"ciso map value", edit(ciso, [](auto& b) { b[8 + 3] = 7; }), "map entry 3 is 7"});
  cases.push_back({"ciso truncated", edit(ciso, [](auto& b) { b.resize(b.size() - 1); }), "CISO image is truncated"});
  cases.push_back({"ciso header cut", edit(ciso, [](auto& b) { b.resize(0x100); }), "shorter than its"});
  cases.push_back({"gcz count", edit(gcz, [](auto& b) { putLe32(b, 28, 0xFFFFFFFF); }), "block count"});
  cases.push_back({"gcz huge block", edit(gcz, [](auto& b) { putLe32(b, 24, 0x80000000); }), "block size"});
  cases.push_back({"gcz truncated", edit(gcz, [](auto& b) { b.resize(b.size() - 1); }), "GCZ image is truncated"});
  // Block 1's pointer now lies far beyond the file and after block 2's.
  cases.push_back({"gcz pointers reversed", edit(gcz, [](auto& b) { putLe64(b, 32 + 8, 1ull << 40); }), "bad extent"});
  cases.push_back({"gcz disc size", edit(gcz, [](auto& b) { putLe64(b, 16, ~0ull); }), "block count"});
  // A disc size near 2^64 must not round its block count up to 0 and open with no blocks.
  cases.push_back({"gcz block count wraps", edit(gcz, [](auto& b) {
                     // This is 2^64 - 0x3FFF, so rounding up by adding 0x3FFF gives exactly 0,
                     // which would agree with the stored count of 0.
                     putLe64(b, 16, ~0ull - 0x4000 + 2);
                     putLe32(b, 28, 0);
                   }), "block count"});
  cases.push_back({"gcz corrupt data", edit(gcz, [](auto& b) { b.back() ^= 0x55; }), "is damaged", true});
  // Expected at open, unlike the other damaged blocks, which only show up when read.
  cases.push_back({"gcz block 0 corrupt", edit(gcz, [&](auto& b) { b[gczData + 40] ^= 0x55; }), "GCZ block 0 is damaged"});
  // The hashes follow the pointers, so this flips a bit in block 5's hash while its data stays
  // intact.
  cases.push_back({"gcz bad hash", edit(gcz, [&](auto& b) { b[32 + 8 * gczBlocks + 4 * 5] ^= 1; }), "GCZ block 5 is damaged", true});

  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / "damaged.img";
    qvtest::writeBytes(path, c.bytes);
    NodHandle* raw = nullptr;
    const int32_t rc = nod_disc_open(path.c_str(), nullptr, &raw);
    // Takes ownership before the checks, and closes the file before the next case overwrites the
    // same path.
    Handle h(raw);
    if (!c.atRead) {
      EXPECT_NE(rc, 0);
    } else {
      ASSERT_EQ(rc, 0) << nod_error_message();
      std::vector<std::uint8_t> all(reference_->size());
      nod_seek(h.get(), 0, 0);
      std::int64_t got = 0;
      // The bytes are discarded; only how the loop ends matters. Ending on 0 would mean the whole
      // disc was read with the damage unnoticed.
      while ((got = nod_read(h.get(), all.data(), all.size())) > 0) {
      }
      EXPECT_LT(got, 0) << "a damaged block must fail the read";
    }
    EXPECT_NE(std::string(nod_error_message()).find(c.message), std::string::npos) << nod_error_message();
  }
}

} // namespace
