// Writes card images and GCI files made by the card code for the independent
// python checker (card_check.py), which the "kestrel_card_python_checker" test
// runs over the folder named by QV_CARD_CHECK_DIR. Without that variable the
// files go to a temporary folder and only the card code's own checks run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "card_test_util.h"
#include "kestrel/card/card_blocks.h"
#include "kestrel/card/card_gci_folder.h"
#include "kestrel/card/card_raw_file.h"

namespace kestrel::card {
namespace {

using namespace test;

// A raw card built from the shared block code the way the raw image keeps it:
// every change writes the other directory/table copy with a higher counter.
class ImageBuilder {
public:
  explicit ImageBuilder(uint16_t sizeMbit) : n_(static_cast<uint16_t>(sizeMbit * 16)) {
    std::memset(header_.get(), 0xFF, sizeof(CardHeader));
    for (int i = 0; i < 12; ++i) header_->serial[i] = static_cast<uint8_t>(0x30 + i * 7);
    header_->formatTime = static_cast<uint64_t>(card_time());
    header_->sramBias = -192;
    header_->sramLanguage = 0;
    header_->reserved0 = 0;
    header_->deviceId = 0;
    header_->sizeMbit = sizeMbit;
    header_->encoding = 0;
    update_header_checksum(*header_);
    for (int i = 0; i < 2; ++i) {
      init_directory(dirs_[i]);
      init_bat(bats_[i], n_);
    }
    current_ = 1;
  }

  // A new file of `blocks` blocks; false when the card refuses it.
  bool create(const char* name, uint16_t blocks) {
    CardDirectory dir = dirs_[current_];
    CardBat bat = bats_[current_];
    CardDirEntry* e = alloc_dir_entry(dir, "GAME", "01", name);
    const uint16_t first = e ? bat_allocate(bat, blocks, n_) : kBatEnd;
    if (first == kBatEnd) return false;
    e->startBlock = first;
    e->blockCount = blocks;
    e->time = static_cast<uint32_t>(card_time());
    record(dir, bat);
    return true;
  }

  void remove(const char* name) {
    CardDirectory dir = dirs_[current_];
    CardBat bat = bats_[current_];
    CardDirEntry* e = find_entry_by_name(dir, "GAME", "01", name);
    ASSERT_NE(e, nullptr) << name;
    bat_free_chain(bat, e->startBlock);
    *e = blank_dir_entry();
    record(dir, bat);
  }

  CardBat& current_bat() { return bats_[current_]; }
  CardDirectory& current_directory() { return dirs_[current_]; }
  int current() const { return current_; }

  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out(size_t{n_} * kBlockSize, 0xFF);
    auto put = [&](size_t block, auto copy, auto swap) {
      swap(copy);
      std::memcpy(&out[block * kBlockSize], &copy, kBlockSize);
    };
    put(0, *header_, [](CardHeader& h) { swap_header(h); });
    put(1, dirs_[0], [](CardDirectory& d) { swap_directory(d); });
    put(2, dirs_[1], [](CardDirectory& d) { swap_directory(d); });
    put(3, bats_[0], [](CardBat& b) { swap_bat(b); });
    put(4, bats_[1], [](CardBat& b) { swap_bat(b); });
    return out;
  }

private:
  void record(CardDirectory& dir, CardBat& bat) {
    const int next = 1 - current_;
    dir.updateCounter = static_cast<uint16_t>(dir.updateCounter + 1);
    bat.updateCounter = static_cast<uint16_t>(bat.updateCounter + 1);
    update_directory_checksum(dir);
    update_bat_checksum(bat);
    dirs_[next] = dir;
    bats_[next] = bat;
    current_ = next;
  }

  uint16_t n_;
  std::unique_ptr<CardHeader> header_ = std::make_unique<CardHeader>();
  std::vector<CardDirectory> dirs_ = std::vector<CardDirectory>(2);
  std::vector<CardBat> bats_ = std::vector<CardBat>(2);
  int current_ = 0;
};

fs::path output_folder(std::optional<TempFolder>& temp) {
  if (const char* dir = std::getenv("QV_CARD_CHECK_DIR"); dir && *dir) {
    fs::remove_all(dir);
    return dir;
  }
  temp.emplace();
  return temp->path();
}

// The pairs of an empty 128 Mbit card that holds only this save.
void write_expectation(const fs::path& gci, const CardDirEntry& entry) {
  auto dir = std::make_unique<CardDirectory>();
  init_directory(*dir);
  dir->entries[0] = entry;
  update_directory_checksum(*dir);
  auto bat = std::make_unique<CardBat>();
  init_bat(*bat, 2048);
  ASSERT_NE(bat_allocate(*bat, entry.blockCount, 2048), kBatEnd);
  update_bat_checksum(*bat);
  std::ofstream out(gci.string() + ".expect");
  char line[64];
  std::snprintf(line, sizeof line, "directory %04x %04x\nbat %04x %04x\n", dir->checksum,
                dir->checksumInv, bat->checksum, bat->checksumInv);
  out << line;
}

void export_images(const fs::path& good, const fs::path& bad) {
  write_bytes(good / "formatted-4.raw", ImageBuilder(4).bytes());
  write_bytes(good / "formatted-128.raw", ImageBuilder(128).bytes());

  // Fragmented by deletes, then filled until the allocation wraps and runs out.
  ImageBuilder filled(16);
  int made = 0;
  for (uint16_t i = 0; i < 40; ++i) {
    ASSERT_TRUE(filled.create(("f" + std::to_string(i)).c_str(), static_cast<uint16_t>(1 + i % 7)));
    ++made;
  }
  for (int i = 0; i < 40; i += 3) filled.remove(("f" + std::to_string(i)).c_str());
  while (filled.create(("g" + std::to_string(made)).c_str(), static_cast<uint16_t>(1 + made % 5))) ++made;
  while (filled.create(("h" + std::to_string(made)).c_str(), 1)) ++made;
  EXPECT_EQ(filled.current_bat().freeBlocks, 0);
  write_bytes(good / "filled-16.raw", filled.bytes());

  ImageBuilder fullDirectory(16);
  for (int i = 0; i < 127; ++i) ASSERT_TRUE(fullDirectory.create(("s" + std::to_string(i)).c_str(), 1));
  EXPECT_FALSE(fullDirectory.create("one-more", 1));
  write_bytes(good / "directory-full-16.raw", fullDirectory.bytes());

  // Damage the checker must see: a changed entry byte, a broken chain whose
  // table checksum was recomputed, a changed header byte.
  std::vector<uint8_t> bytes = filled.bytes();
  bytes[1 * kBlockSize + 64 + 9] ^= 0x01;
  write_bytes(bad / "entry-byte.raw", bytes);

  CardBat& bat = filled.current_bat();
  const CardDirEntry* victim = find_used_entry(filled.current_directory(), 0, "GAME", "01");
  ASSERT_NE(victim, nullptr);
  bat.map[victim->startBlock - kFirstDataBlock] = 0;
  update_bat_checksum(bat);
  write_bytes(bad / "broken-chain.raw", filled.bytes());

  bytes = ImageBuilder(4).bytes();
  bytes[0x24] ^= 0x01;
  write_bytes(bad / "header-byte.raw", bytes);
}

void export_gci_files(const fs::path& good, const fs::path& bad, const fs::path& work) {
  CardGciFolder card;
  card.set_identity("GAME", "01");
  fs::create_directories(work);
  ASSERT_TRUE(card.open(work));
  FileHandle h;
  ASSERT_EQ(card.create_file("alpha", 8192, &h), 0);
  ASSERT_EQ(card.create_file("sa:ve", 3 * 8192, &h), 0);
  std::vector<uint8_t> data(3 * 8192);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31);
  ASSERT_EQ(card.write(&h, data.data(), static_cast<uint32_t>(data.size())), 0);
  CARDStat stat;
  ASSERT_EQ(card.get_status(h.fileNo, &stat), 0);
  stat.iconAddr = 0x200;
  stat.iconFormat = 0x0005;
  stat.bannerFormat = 2;
  stat.commentAddr = 0;
  ASSERT_EQ(card.set_status(h.fileNo, &stat), 0);
  ASSERT_EQ(card.commit(), 0);
  ASSERT_EQ(card.create_file("beta", 2 * 8192, &h), 0);
  ASSERT_EQ(card.rename_file("beta", "gamma"), 0);

  for (const GciEntry& e : card.entries()) {
    fs::copy_file(work / e.fileName, good / e.fileName);
    write_expectation(good / e.fileName, e.entry);
  }
  std::vector<uint8_t> bytes = read_bytes(work / "01-GAME-alpha.gci");
  bytes.push_back(0);
  write_bytes(bad / "01-GAME-alpha.gci", bytes);
  fs::copy_file(work / "01-GAME-gamma.gci", bad / "01-GAME-delta.gci");
}

// Images written by the raw back end itself, through format, creates,
// deletes, renames, status changes and data writes, and a save it exports.
void export_raw_back_end(const fs::path& good, const fs::path& work) {
  const fs::path image = work / "MemoryCardA.USA.raw";
  CardRawFile card;
  card.set_identity("GAME", "01");
  card.open(image);
  ASSERT_EQ(card.format(0, 8, 0), 0);
  fs::copy_file(image, good / "raw-formatted-8.raw");
  FileHandle h;
  for (int i = 0; i < 12; ++i) {
    ASSERT_EQ(card.create_file(("r" + std::to_string(i)).c_str(), static_cast<uint32_t>(1 + i % 4) * 8192, &h), 0);
    ASSERT_EQ(card.commit(), 0);
  }
  for (int i = 0; i < 12; i += 3) ASSERT_EQ(card.delete_file(("r" + std::to_string(i)).c_str()), 0);
  ASSERT_EQ(card.create_file("wide", 6 * 8192, &h), 0);  // a chain through the freed gaps
  std::vector<uint8_t> data(6 * 8192);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i ^ (i >> 8));
  ASSERT_EQ(card.write(&h, data.data(), static_cast<uint32_t>(data.size())), 0);
  ASSERT_EQ(card.rename_file("r1", "renamed"), 0);
  CARDStat stat;
  ASSERT_EQ(card.get_status(h.fileNo, &stat), 0);
  stat.commentAddr = 0x10;
  ASSERT_EQ(card.set_status(h.fileNo, &stat), 0);
  ASSERT_EQ(card.commit(), 0);
  fs::copy_file(image, good / "raw-written-8.raw");

  std::vector<uint8_t> gci(card.export_gci("wide", nullptr, 0));
  ASSERT_EQ(card.export_gci("wide", gci.data(), static_cast<uint32_t>(gci.size())), gci.size());
  write_bytes(good / "01-GAME-wide.gci", gci);
}

// Catches checksum, byte-order or allocation faults that the card code's own
// checks share with it: the python checker recomputes everything from the bytes.
TEST(CardCheckExport, WritesImagesAndGciFiles) {
  std::optional<TempFolder> temp;
  const fs::path root = output_folder(temp);
  const fs::path good = root / "good", bad = root / "bad";
  fs::create_directories(good);
  fs::create_directories(bad);
  export_images(good, bad);
  export_gci_files(good, bad, root / "work");
  export_raw_back_end(good, root / "raw-work");

  // The card code must accept what it wrote and refuse the damage.
  for (const char* name : {"filled-16.raw", "directory-full-16.raw"}) {
    const std::vector<uint8_t> image = read_bytes(good / name);
    for (size_t block = 1; block <= 4; ++block) {
      CardDirectory dir;
      CardBat bat;
      if (block <= 2) {
        std::memcpy(&dir, &image[block * kBlockSize], kBlockSize);
        swap_directory(dir);
        EXPECT_TRUE(directory_checksum_valid(dir)) << name << block;
      } else {
        std::memcpy(&bat, &image[block * kBlockSize], kBlockSize);
        swap_bat(bat);
        EXPECT_TRUE(bat_checksum_valid(bat)) << name << block;
      }
    }
  }
  const std::vector<uint8_t> damaged = read_bytes(bad / "entry-byte.raw");
  CardDirectory dir;
  std::memcpy(&dir, &damaged[kBlockSize], kBlockSize);
  swap_directory(dir);
  EXPECT_FALSE(directory_checksum_valid(dir));
}

}  // namespace
}  // namespace kestrel::card
