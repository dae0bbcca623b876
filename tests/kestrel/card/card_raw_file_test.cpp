#include "kestrel/card/card_raw_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "card_test_util.h"
#include "kestrel/card/card_gci_folder.h"
#include "tests/support/capture_log.h"

namespace kestrel::card {
namespace {

using namespace test;


uint16_t be16(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// The metadata copies as they lie in the image file.
struct OnDisk {
  CardDirectory dirs[2];
  CardBat bats[2];
};

std::unique_ptr<OnDisk> read_metadata(const fs::path& image) {
  const std::vector<uint8_t> bytes = read_bytes(image);
  auto m = std::make_unique<OnDisk>();
  if (bytes.size() < 5 * kBlockSize) return m;
  for (int i = 0; i < 2; ++i) {
    std::memcpy(&m->dirs[i], &bytes[(1 + i) * kBlockSize], kBlockSize);
    std::memcpy(&m->bats[i], &bytes[(3 + i) * kBlockSize], kBlockSize);
    swap_directory(m->dirs[i]);
    swap_bat(m->bats[i]);
  }
  return m;
}

// Both copies of both blocks pass their checksums, and the copy whose
// counter is ahead (by serial-number order) is the one the card treats as current.
void expect_consistent(const fs::path& image, int current, uint16_t counter) {
  auto m = read_metadata(image);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(directory_checksum_valid(m->dirs[i])) << "directory " << i;
    EXPECT_TRUE(bat_checksum_valid(m->bats[i])) << "table " << i;
  }
  EXPECT_EQ(m->dirs[current].updateCounter, counter);
  EXPECT_EQ(m->bats[current].updateCounter, counter);
}

class RawCard : public testing::Test {
protected:
  void SetUp() override {
    image_ = folder_.path() / "MemoryCardA.USA.raw";
    card_ = std::make_unique<CardRawFile>();
    card_->set_identity("GAME", "01");
    EXPECT_FALSE(card_->open(image_));
    ASSERT_EQ(card_->format(0, 4, 0), 0);
  }

  // A second object on the same image, as the next run of the program.
  std::unique_ptr<CardRawFile> reopened() {
    auto card = std::make_unique<CardRawFile>();
    card->set_identity("GAME", "01");
    EXPECT_TRUE(card->open(image_));
    return card;
  }

  std::vector<uint8_t> pattern(uint32_t size, uint8_t seed) {
    std::vector<uint8_t> data(size);
    for (uint32_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 13 + seed);
    return data;
  }

  TempFolder folder_;
  fs::path image_;
  std::unique_ptr<CardRawFile> card_;
};

// Catches a format that writes the wrong size, header or copies, and counters
// that do not move the current copy with every change.
TEST_F(RawCard, FormatAndEveryChangeFlipTheCurrentCopies) {
  EXPECT_EQ(read_bytes(image_).size(), 4u * 16 * kBlockSize);
  EXPECT_EQ(card_->status(), 0);
  EXPECT_EQ(card_->current_directory_index(), 1);
  const std::vector<uint8_t> image = read_bytes(image_);
  EXPECT_EQ(be16(image, 0x22), 4);
  EXPECT_EQ(be16(image, 0x14), 0xFFFF);  // -192 in the high half
  EXPECT_EQ(be16(image, 0x16), 0xFF40);
  expect_consistent(image_, 1, 0);

  FileHandle h;
  ASSERT_EQ(card_->create_file("one", kBlockSize, &h), 0);
  ASSERT_EQ(card_->commit(), 0);
  EXPECT_EQ(card_->current_directory_index(), 0);
  expect_consistent(image_, 0, 1);
  ASSERT_EQ(card_->rename_file("one", "two"), 0);
  ASSERT_EQ(card_->commit(), 0);
  expect_consistent(image_, 1, 2);
  EXPECT_EQ(reopened()->current_directory_index(), 1);
}

// Catches allocation that does not follow the last allocated block, or a
// delete that does not return the chain.
TEST_F(RawCard, CreateAllocatesAChainAndDeleteReturnsIt) {
  FileHandle h;
  ASSERT_EQ(card_->create_file("three", 3 * kBlockSize, &h), 0);
  const CardBat& bat = card_->bat_copy(card_->current_bat_index());
  EXPECT_EQ(bat.map[0], 6);
  EXPECT_EQ(bat.map[1], 7);
  EXPECT_EQ(bat.map[2], 0xFFFF);
  EXPECT_EQ(bat.lastAllocated, 7);
  EXPECT_EQ(bat.freeBlocks, 64 - 5 - 3);
  ASSERT_EQ(card_->delete_file("three"), 0);
  EXPECT_EQ(card_->bat_copy(card_->current_bat_index()).freeBlocks, 64 - 5);
  ASSERT_EQ(card_->create_file("next", kBlockSize, &h), 0);
  EXPECT_EQ(card_->directory_copy(card_->current_directory_index()).entries[h.fileNo].startBlock, 8);

  const struct {
    const char* name;
    uint32_t size;
    int32_t result;
  } refused[] = {{"next", kBlockSize, -7}, {"odd", 100, -128}, {"zero", 0, -128},
                 {"123456789012345678901234567890123", kBlockSize, -12}, {"big", 64 * kBlockSize, -9}};
  for (const auto& c : refused) EXPECT_EQ(card_->create_file(c.name, c.size, &h), c.result) << c.name;
  EXPECT_EQ(h.fileNo, -1);
}

// Catches data written to the wrong blocks or offsets, lost on reopen, or a
// range test that lets a write run past the file.
TEST_F(RawCard, DataFollowsTheChainAndSurvivesReopening) {
  FileHandle keep, h;
  ASSERT_EQ(card_->create_file("first", kBlockSize, &keep), 0);
  ASSERT_EQ(card_->create_file("second", 3 * kBlockSize, &h), 0);
  ASSERT_EQ(card_->delete_file("first"), 0);  // the next chain starts after "second"
  ASSERT_EQ(card_->commit(), 0);
  const std::vector<uint8_t> data = pattern(3 * kBlockSize, 5);
  card_->seek(&h, 0, 0);
  ASSERT_EQ(card_->write(&h, data.data(), 3 * kBlockSize), 0);
  EXPECT_EQ(h.offset, static_cast<int32_t>(3 * kBlockSize));
  const std::vector<uint8_t> patch = pattern(300, 99);
  card_->seek(&h, kBlockSize - 100, 0);
  ASSERT_EQ(card_->write(&h, patch.data(), 300), 0);
  card_->seek(&h, 3 * kBlockSize - 10, 0);
  EXPECT_EQ(card_->write(&h, patch.data(), 11), -11);

  std::vector<uint8_t> expected = data;
  std::memcpy(&expected[kBlockSize - 100], patch.data(), 300);
  auto again = reopened();
  FileHandle r;
  ASSERT_EQ(again->open_file("second", &r), 0);
  std::vector<uint8_t> back(3 * kBlockSize);
  ASSERT_EQ(again->read(&r, back.data(), 3 * kBlockSize), 0);
  EXPECT_EQ(back, expected);
  // Blocks 6, 7, 8 of the image hold the file.
  const std::vector<uint8_t> image = read_bytes(image_);
  EXPECT_EQ(std::memcmp(&image[6 * kBlockSize], expected.data(), expected.size()), 0);
  // Past the chain's end the read runs out of blocks.
  again->seek(&r, 2 * kBlockSize, 0);
  EXPECT_EQ(again->read(&r, back.data(), 2 * kBlockSize), -4);
}

// Catches a bad copy that is trusted, or a good one that is not used to
// repair it; with no good copy the card reports itself broken.
TEST_F(RawCard, DamagedCopiesAreRepairedFromTheirTwin) {
  FileHandle h;
  ASSERT_EQ(card_->create_file("kept", kBlockSize, &h), 0);
  ASSERT_EQ(card_->commit(), 0);  // copy 0 current, counter 1
  card_.reset();
  std::vector<uint8_t> image = read_bytes(image_);
  image[1 * kBlockSize + 70] ^= 0x40;  // directory copy 0
  write_bytes(image_, image);
  auto card = reopened();
  EXPECT_EQ(card->status(), 0);
  EXPECT_EQ(card->current_directory_index(), 1);
  EXPECT_EQ(std::memcmp(&card->directory_copy(0), &card->directory_copy(1), kBlockSize), 0);
  // The repaired copy 1 is the older directory: the file is gone with the damage.
  EXPECT_EQ(card->open_file("kept", &h), -4);

  card.reset();
  image[2 * kBlockSize + 70] ^= 0x40;  // now both copies are bad
  write_bytes(image_, image);
  EXPECT_EQ(reopened()->status(), -6);
}

// Catches counters compared as plain numbers: after 0xFFFF changes the
// counter wraps to 0, and that copy is still the newer one.
TEST_F(RawCard, CounterWrapKeepsTheNewerCopy) {
  FileHandle h;
  ASSERT_EQ(card_->create_file("a", kBlockSize, &h), 0);
  ASSERT_EQ(card_->commit(), 0);
  card_.reset();
  std::vector<uint8_t> image = read_bytes(image_);
  auto m = read_metadata(image_);
  // Copy 0 (current) gets counter 0xFFFF, copy 1 0xFFFE.
  const auto put = [&](int block, auto copy, auto swap, auto update, uint16_t counter) {
    copy.updateCounter = counter;
    update(copy);
    swap(copy);
    std::memcpy(&image[block * kBlockSize], &copy, kBlockSize);
  };
  put(1, m->dirs[0], swap_directory, update_directory_checksum, 0xFFFF);
  put(2, m->dirs[1], swap_directory, update_directory_checksum, 0xFFFE);
  put(3, m->bats[0], swap_bat, update_bat_checksum, 0xFFFF);
  put(4, m->bats[1], swap_bat, update_bat_checksum, 0xFFFE);
  write_bytes(image_, image);

  auto card = reopened();
  EXPECT_EQ(card->current_directory_index(), 0);
  ASSERT_EQ(card->rename_file("a", "b"), 0);
  ASSERT_EQ(card->commit(), 0);
  expect_consistent(image_, 1, 0);
  card.reset();
  card = reopened();
  EXPECT_EQ(card->current_directory_index(), 1);
  EXPECT_EQ(card->open_file("b", &h), 0);
}

// Catches a write over a damaged chain reported as done while it overwrote
// the file's own bytes: with block 7 of a 3-block file linked back to its
// first block, a write that reaches a block twice is refused as a broken card
// and leaves the image as it was; one that reaches each block once lands.
TEST_F(RawCard, AWriteThroughAChainThatComesBackIsRefused) {
  FileHandle h;
  ASSERT_EQ(card_->create_file("loop", 3 * kBlockSize, &h), 0);  // blocks 5, 6, 7
  ASSERT_EQ(card_->commit(), 0);
  card_.reset();
  std::vector<uint8_t> image = read_bytes(image_);
  auto m = read_metadata(image_);
  for (int copy = 0; copy < 2; ++copy) {
    CardBat bat = m->bats[copy];
    bat.map[6 - kFirstDataBlock] = 5;  // 5 -> 6 -> 5 -> ...
    update_bat_checksum(bat);
    swap_bat(bat);
    std::memcpy(&image[(3 + copy) * kBlockSize], &bat, kBlockSize);
  }
  write_bytes(image_, image);
  auto card = reopened();
  ASSERT_EQ(card->open_file("loop", &h), 0);
  const std::vector<uint8_t> data = pattern(3 * kBlockSize, 1);
  const struct {
    uint32_t offset, length;
    int32_t result;
  } writes[] = {{0, 3 * kBlockSize, -6}, {kBlockSize, 2 * kBlockSize, -6}, {kBlockSize - 1, 2, 0}};
  for (const auto& w : writes) {
    const std::vector<uint8_t> before = read_bytes(image_);
    card->seek(&h, w.offset, 0);
    EXPECT_EQ(card->write(&h, data.data(), w.length), w.result) << w.offset << "+" << w.length;
    if (w.result != 0) {
      EXPECT_TRUE(read_bytes(image_) == before) << w.offset << "+" << w.length;
    }
  }
  std::vector<uint8_t> back(2);
  card->seek(&h, kBlockSize - 1, 0);
  ASSERT_EQ(card->read(&h, back.data(), 2), 0);
  EXPECT_EQ(back, std::vector<uint8_t>(data.begin(), data.begin() + 2));
}

// Catches a failed commit that leaves memory ahead of the file.
TEST_F(RawCard, FailedCommitDropsThePendingChange) {
  FileHandle h;
  ASSERT_EQ(card_->create_file("pending", kBlockSize, &h), 0);
  fs::remove(image_);
  EXPECT_EQ(card_->commit(), -5);
  EXPECT_EQ(card_->status(), -3);
  EXPECT_EQ(card_->open_file("pending", &h), -3);
}

// Catches a whole copy of the image (8 to 16 MiB) left for good by every
// write cut off before its rename: the next start's open removes it, and
// what the other card's writes left stays for that card's own open.
TEST_F(RawCard, OpenRemovesWhatCutOffWritesLeft) {
  card_.reset();
  const fs::path leftover = image_.string() + ".tmp-7341";
  const fs::path otherCards = folder_.path() / "MemoryCardB.USA.raw.tmp-7341";
  fs::copy_file(image_, leftover);
  write_bytes(otherCards, {1});
  LogRecorder log;
  reopened();
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(fs::exists(otherCards));
  EXPECT_TRUE(log.contains(1, "removed 1 file left by interrupted writes in " + folder_.path().string()));
}

// Catches a repair that pads images it should not touch, or pads wrongly.
TEST_F(RawCard, LegacyShortImagesAreExtended) {
  card_.reset();
  std::vector<uint8_t> image = read_bytes(image_);
  image.resize(image.size() - kLegacyShortfall);
  write_bytes(image_, image);
  LogRecorder log;
  auto card = reopened();
  const std::vector<uint8_t> repaired = read_bytes(image_);
  ASSERT_EQ(repaired.size(), 64u * kBlockSize);
  EXPECT_EQ(std::vector<uint8_t>(repaired.end() - kLegacyShortfall, repaired.end()),
            std::vector<uint8_t>(kLegacyShortfall, 0xFF));
  EXPECT_TRUE(log.contains(1, "Repaired legacy raw card image: " + image_.string()));

  // A file that reaches into the missing blocks keeps the image as it is.
  FileHandle h;
  ASSERT_EQ(card->create_file("all", 59 * kBlockSize, &h), 0);
  ASSERT_EQ(card->commit(), 0);
  card.reset();
  image = read_bytes(image_);
  image.resize(image.size() - kLegacyShortfall);
  write_bytes(image_, image);
  reopened();
  EXPECT_EQ(read_bytes(image_).size(), 60u * kBlockSize);
  EXPECT_TRUE(log.contains(2, "Not repairing legacy raw card image because missing block 60 is allocated: " +
                                  image_.string()));
}

// Catches the serial, probe and header fields read from the wrong place.
TEST_F(RawCard, HeaderQueries) {
  card_.reset();
  std::vector<uint8_t> image = read_bytes(image_);
  std::memset(image.data(), 0, 32);
  image[0] = 0x01;
  write_bytes(image_, image);
  auto card = reopened();
  uint64_t serial = 0;
  card->serial(&serial);
  EXPECT_EQ(serial, 0x0100000000000000ull);
  EXPECT_EQ(card->probe(image_).sizeMbit, 4);
  EXPECT_EQ(card->probe(folder_.path() / "absent.raw").result, -3);

  std::vector<uint8_t> big(16u << 20, 0);
  write_bytes(folder_.path() / "big.raw", big);
  const ProbeResult probe = card->probe(folder_.path() / "big.raw");
  EXPECT_EQ(probe.result, 0);
  EXPECT_EQ(probe.sizeMbit, 128);
  EXPECT_EQ(probe.sectorSize, 8192);
}

// Catches the open image's header being blanked by a later identity change,
// which the next commit would write back as an unreadable card.
TEST_F(RawCard, IdentityChangeKeepsTheOpenImageHeader) {
  card_->set_identity("OTHR", "02");
  FileHandle h;
  ASSERT_EQ(card_->create_file("x", kBlockSize, &h), 0);
  ASSERT_EQ(card_->commit(), 0);
  EXPECT_EQ(reopened()->status(), 0);
}

// Catches a null handle that reaches the directory instead of being refused
// with the console library's message.
TEST_F(RawCard, NullHandleIsRefused) {
  FileHandle none;
  uint8_t byte = 0;
  const std::string out = qvtest::captureLog([&] {
    EXPECT_EQ(card_->read(&none, &byte, 1), -4);
    EXPECT_EQ(card_->write(&none, &byte, 1), -4);
    EXPECT_EQ(card_->delete_file_by_handle(&none), -4);
  });
  EXPECT_NE(out.find("Attempted to access null file\n"), std::string::npos);
}

// Catches an export or import that changes any byte of a save: a GCI file of
// the folder back end goes onto a raw card and comes back identical.
// Catches an export that rewrites the entry: a save stored at block 7 exports
// with its first block as stored.
TEST_F(RawCard, GciExportKeepsTheStoredFirstBlock) {
  FileHandle h;
  ASSERT_EQ(card_->create_file("before", 2 * kBlockSize, &h), 0);
  ASSERT_EQ(card_->create_file("after", kBlockSize, &h), 0);
  const std::vector<uint8_t> data = pattern(kBlockSize, 3);
  ASSERT_EQ(card_->write(&h, data.data(), kBlockSize), 0);
  ASSERT_EQ(card_->commit(), 0);
  std::vector<uint8_t> gci(card_->export_gci("after", nullptr, 0));
  ASSERT_EQ(card_->export_gci("after", gci.data(), static_cast<uint32_t>(gci.size())), gci.size());
  EXPECT_EQ(be16(gci, 0x36), 7);
  EXPECT_EQ(be16(gci, 0x38), 1);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), gci.begin() + 64));
}

TEST_F(RawCard, GciFromTheFolderRoundTripsByteExact) {
  CardGciFolder folderCard;
  folderCard.set_identity("GAME", "01");
  const fs::path gciFolder = folder_.path() / "Card A";
  fs::create_directories(gciFolder);
  ASSERT_TRUE(folderCard.open(gciFolder));
  FileHandle h;
  ASSERT_EQ(folderCard.create_file("story", 2 * kBlockSize, &h), 0);
  const std::vector<uint8_t> data = pattern(2 * kBlockSize, 1);
  ASSERT_EQ(folderCard.write(&h, data.data(), 2 * kBlockSize), 0);
  CARDStat stat;
  ASSERT_EQ(folderCard.get_status(h.fileNo, &stat), 0);
  stat.iconAddr = 0;
  stat.bannerFormat = 1;
  stat.commentAddr = 0x40;
  ASSERT_EQ(folderCard.set_status(h.fileNo, &stat), 0);
  ASSERT_EQ(folderCard.commit(), 0);
  const std::vector<uint8_t> gci = read_bytes(gciFolder / "01-GAME-story.gci");

  ASSERT_TRUE(card_->import_gci(gci.data(), static_cast<uint32_t>(gci.size()), false));
  auto again = reopened();
  const uint32_t size = again->export_gci("story", nullptr, 0);
  ASSERT_EQ(size, gci.size());
  std::vector<uint8_t> out(size);
  ASSERT_EQ(again->export_gci("story", out.data(), size), size);
  EXPECT_EQ(out, gci);

  // Both directory copies hold the whole entry, not create_file's bare one.
  for (int copy = 0; copy < 2; ++copy) {
    const CardDirEntry& e = again->directory_copy(copy).entries[0];
    EXPECT_EQ(e.bannerFormat, 1) << copy;
    EXPECT_EQ(e.commentAddr, 0x40u) << copy;
    EXPECT_EQ(e.iconAddr, 0u) << copy;
    EXPECT_EQ(e.permission, gci[0x34]) << copy;
  }

  // A second import replaces the save only when asked to.
  EXPECT_FALSE(again->import_gci(gci.data(), static_cast<uint32_t>(gci.size()), false));
  ASSERT_TRUE(again->import_gci(gci.data(), static_cast<uint32_t>(gci.size()), true));
  int32_t freeBytes = 0, freeFiles = 0;
  again->free_space(&freeBytes, &freeFiles);
  EXPECT_EQ(freeBytes, static_cast<int32_t>((64 - 5 - 2) * kBlockSize));
  EXPECT_EQ(freeFiles, 126);

  // Bytes that are no save are refused.
  std::vector<uint8_t> bad = gci;
  bad.push_back(0);
  EXPECT_FALSE(again->import_gci(bad.data(), static_cast<uint32_t>(bad.size()), true));
  bad = gci;
  bad[2] = 0;  // a NUL inside the game code
  EXPECT_FALSE(again->import_gci(bad.data(), static_cast<uint32_t>(bad.size()), true));
  bad = gci;
  bad[8] = 0;  // no name
  EXPECT_FALSE(again->import_gci(bad.data(), static_cast<uint32_t>(bad.size()), true));
}

}  // namespace
}  // namespace kestrel::card
