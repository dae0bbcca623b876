#include "kestrel/card/card_blocks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

namespace kestrel::card {
namespace {

// Catches a wrong fold of 0xFFFF or a host-order sum.
TEST(CardChecksum, KnownPairs) {
  std::vector<uint8_t> zeros(4094 * 2, 0);
  uint16_t sum = 1, inv = 1;
  card_checksum(zeros.data(), 4094, &sum, &inv);
  EXPECT_EQ(sum, 0);
  EXPECT_EQ(inv, 0x02F0);  // 0xF002 stored big-endian

  auto dir = std::make_unique<CardDirectory>();
  init_directory(*dir);
  EXPECT_EQ(dir->checksum, 0xF003);
  EXPECT_EQ(dir->checksumInv, 0);  // inverse sum 0xFFFF folds to 0
  EXPECT_TRUE(directory_checksum_valid(*dir));

  auto bat = std::make_unique<CardBat>();
  init_bat(*bat, 2048);
  EXPECT_EQ(bat->freeBlocks, 2043);
  EXPECT_EQ(bat->lastAllocated, 4);
  EXPECT_EQ(bat->checksum, 0x07FF);
  EXPECT_EQ(bat->checksumInv, 0xE803);
  EXPECT_TRUE(bat_checksum_valid(*bat));
}

// Catches a check that misses damage or that leaves the block swapped.
TEST(CardChecksum, ValidityFollowsContentAndKeepsHostOrder) {
  auto dir = std::make_unique<CardDirectory>();
  init_directory(*dir);
  dir->entries[3].blockCount = 0x1234;
  EXPECT_FALSE(directory_checksum_valid(*dir));
  update_directory_checksum(*dir);
  EXPECT_TRUE(directory_checksum_valid(*dir));
  EXPECT_EQ(dir->entries[3].blockCount, 0x1234);

  auto header = std::make_unique<CardHeader>();
  std::memset(header.get(), 0xFF, sizeof(CardHeader));
  header->sizeMbit = 128;
  header->formatTime = 0x0102030405060708ull;
  update_header_checksum(*header);
  EXPECT_TRUE(header_checksum_valid(*header));
  const uint64_t formatTime = header->formatTime;  // packed field: compare a copy
  EXPECT_EQ(formatTime, 0x0102030405060708ull);
  header->encoding = 1;
  EXPECT_FALSE(header_checksum_valid(*header));
}

// Catches a field swapped at the wrong width or a missed field.
TEST(CardBlocks, DirEntryBigEndianLayout) {
  CardDirEntry e = make_dir_entry("x");
  e.time = 0x11223344;
  e.iconAddr = 0x55667788;
  e.iconFormat = 0x99AA;
  e.startBlock = 0x0005;
  e.blockCount = 0x0102;
  e.commentAddr = 0xA0B0C0D0;
  swap_dir_entry(e);
  uint8_t raw[64];
  std::memcpy(raw, &e, 64);
  EXPECT_EQ(raw[0x28], 0x11);
  EXPECT_EQ(raw[0x2B], 0x44);
  EXPECT_EQ(raw[0x2C], 0x55);
  EXPECT_EQ(raw[0x30], 0x99);
  EXPECT_EQ(raw[0x37], 0x05);
  EXPECT_EQ(raw[0x38], 0x01);
  EXPECT_EQ(raw[0x39], 0x02);
  EXPECT_EQ(raw[0x3C], 0xA0);
  EXPECT_EQ(raw[0x08], 'x');
  swap_dir_entry(e);
  EXPECT_EQ(e.blockCount, 0x0102);
}

// Catches chains that skip the wrap, reuse blocks or miscount free blocks.
TEST(CardBat, AllocatesFromLastAndWraps) {
  auto bat = std::make_unique<CardBat>();
  init_bat(*bat, 64);  // 4 Mbit: data blocks 5..63
  EXPECT_EQ(bat_allocate(*bat, 3, 64), 5);
  EXPECT_EQ(bat_next(*bat, 5), 6);
  EXPECT_EQ(bat_next(*bat, 6), 7);
  EXPECT_EQ(bat_next(*bat, 7), kBatEnd);
  EXPECT_EQ(bat->lastAllocated, 7);
  EXPECT_EQ(bat->freeBlocks, 56);

  bat_free_chain(*bat, 5);
  EXPECT_EQ(bat->freeBlocks, 59);
  EXPECT_EQ(bat_allocate(*bat, 1, 64), 8);  // search starts after the last allocated

  // Fill up to the card's end; the next chain wraps to block 5.
  EXPECT_EQ(bat_allocate(*bat, 55, 64), 9);
  EXPECT_EQ(bat->lastAllocated, 63);
  EXPECT_EQ(bat_allocate(*bat, 2, 64), 5);
  EXPECT_EQ(bat_next(*bat, 5), 6);
  EXPECT_EQ(bat->freeBlocks, 1);
  EXPECT_EQ(bat_allocate(*bat, 1, 64), 7);
  EXPECT_EQ(bat->freeBlocks, 0);
  EXPECT_EQ(bat_allocate(*bat, 1, 64), kBatEnd);
}

// Catches a chain walk that reads the table's head or loops on damage.
TEST(CardBat, NextAndFreeStayInRange) {
  auto bat = std::make_unique<CardBat>();
  init_bat(*bat, 2048);
  for (uint16_t b : {0, 1, 2, 3, 4, 0xFFFF, 4087}) EXPECT_EQ(bat_next(*bat, b), kBatEnd) << b;
  // A damaged chain that loops 10 -> 11 -> 10 ends once both are freed.
  bat->map[10 - 5] = 11;
  bat->map[11 - 5] = 10;
  bat->freeBlocks = 2041;
  bat_free_chain(*bat, 10);
  EXPECT_EQ(bat->freeBlocks, 2043);
  EXPECT_EQ(bat_next(*bat, 10), 0);
  // A damaged last-allocated word still allocates a data block.
  bat->lastAllocated = 0;
  EXPECT_EQ(bat_allocate(*bat, 1, 2048), 5);
}

// Catches look-ups that ignore the identity, NUL handling or the 32-byte limit.
TEST(CardDirectoryLookup, NamesAndIdentity) {
  auto dir = std::make_unique<CardDirectory>();
  init_directory(*dir);
  const char* name32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
  CardDirEntry* a = alloc_dir_entry(*dir, "GAME", "01", name32);
  CardDirEntry* b = alloc_dir_entry(*dir, "OTHR", "02", "save");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(entry_index(*dir, a), 0);
  EXPECT_EQ(entry_index(*dir, b), 1);
  EXPECT_EQ(std::memcmp(a->fileName, name32, 32), 0);  // no room for a NUL

  EXPECT_EQ(find_entry_by_name(*dir, "GAME", "01", name32), a);
  EXPECT_EQ(find_entry_by_name(*dir, "GAME", "01", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456"), nullptr);
  EXPECT_EQ(find_entry_by_name(*dir, "GAME", "01", "save"), nullptr);
  EXPECT_EQ(find_entry_by_name(*dir, "OTHR", "02", "sav"), nullptr);
  EXPECT_EQ(find_entry_by_name(*dir, nullptr, "", "save"), b);  // unset identity
  EXPECT_EQ(find_entry_by_name(*dir, "GAM", nullptr, "save"), b);

  EXPECT_EQ(find_used_entry(*dir, 0, "OTHR", "02"), b);
  EXPECT_EQ(find_used_entry(*dir, 2, nullptr, nullptr), nullptr);
  EXPECT_EQ(find_used_entry(*dir, 127, nullptr, nullptr), nullptr);
  EXPECT_EQ(entry_at(*dir, 127), nullptr);
  EXPECT_EQ(entry_at(*dir, -1), nullptr);
  EXPECT_EQ(count_free_entries(*dir), 125);

  *a = blank_dir_entry();
  EXPECT_TRUE(entry_is_free(*a));
  EXPECT_EQ(alloc_dir_entry(*dir, "GAME", "01", "again"), a);  // first free slot reused
}

// Catches a directory that accepts a 128th entry.
TEST(CardDirectoryLookup, FullDirectoryRefusesEntry) {
  auto dir = std::make_unique<CardDirectory>();
  init_directory(*dir);
  for (int i = 0; i < kDirEntryCount; ++i) ASSERT_NE(alloc_dir_entry(*dir, "GAME", "01", "f"), nullptr);
  EXPECT_FALSE(has_free_entry(*dir));
  EXPECT_EQ(alloc_dir_entry(*dir, "GAME", "01", "f"), nullptr);
}

struct StatCase {
  uint32_t iconAddr, commentAddr;
  uint8_t bannerFormat;
  uint16_t iconFormat;
  uint32_t banner, bannerTlut, icons[8], iconTlut, data;
};

// Catches wrong image packing in the status record (the game reads its icons by it).
TEST(CardStat, OffsetsFollowFormats) {
  constexpr uint32_t N = 0xFFFFFFFF;
  const StatCase cases[] = {
      {N, 0x100, 0, 0, N, N, {N, N, N, N, N, N, N, N}, N, 0x140},
      {0, 0, 1, 0, 0, 3072, {3584, 3584, 3584, 3584, 3584, 3584, 3584, 3584}, N, 3584},
      {0, 0, 2, 0b10'00'01, 0, 6144, {6144, 7168, 7168, 9216, 9216, 9216, 9216, 9216}, 9216, 9728},
  };
  for (const StatCase& c : cases) {
    CardDirEntry e = make_dir_entry("s");
    e.iconAddr = c.iconAddr;
    e.commentAddr = c.commentAddr;
    e.bannerFormat = c.bannerFormat;
    e.iconFormat = c.iconFormat;
    e.blockCount = 3;
    const CARDStat s = dir_entry_to_stat(e);
    EXPECT_EQ(s.length, 3u * 8192);
    EXPECT_EQ(s.offsetBanner, c.banner);
    EXPECT_EQ(s.offsetBannerTlut, c.bannerTlut);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(s.offsetIcon[i], c.icons[i]) << i;
    EXPECT_EQ(s.offsetIconTlut, c.iconTlut);
    EXPECT_EQ(s.offsetData, c.data);
  }
}

// Catches a status change that touches fields it must keep.
TEST(CardStat, SetStatusCopiesFiveFields) {
  CardDirEntry e = make_dir_entry("keep");
  e.time = 77;
  e.permission = 4;
  e.blockCount = 2;
  CARDStat s = dir_entry_to_stat(e);
  s.bannerFormat = 2;
  s.iconAddr = 0x40;
  s.iconFormat = 5;
  s.iconSpeed = 9;
  s.commentAddr = 0x10;
  s.time = 1;
  s.length = 1;
  std::memcpy(s.fileName, "other", 6);
  copy_stat_fields(e, s);
  EXPECT_EQ(e.bannerFormat, 2);
  EXPECT_EQ(e.iconAddr, 0x40u);
  EXPECT_EQ(e.iconFormat, 5);
  EXPECT_EQ(e.iconSpeed, 9);
  EXPECT_EQ(e.commentAddr, 0x10u);
  EXPECT_EQ(e.time, 77u);
  EXPECT_EQ(e.blockCount, 2);
  EXPECT_STREQ(e.fileName, "keep");
}

// Catches a time stamp off by the zone or counted from 1970.
TEST(CardTime, CountsLocalSecondsFrom2000) {
  const char* saved = std::getenv("TZ");
  const std::string savedTz = saved ? saved : "";
  setenv("TZ", "XST-3", 1);  // three hours east of UTC, no daylight saving
  tzset();
  EXPECT_EQ(card_time_at(946684800), 3 * 3600);
  EXPECT_EQ(card_time_at(946684800 + 86400), 86400 + 3 * 3600);
  setenv("TZ", "XST-3XDT-4,J1/0,J365/23", 1);  // daylight saving nearly all year
  tzset();
  EXPECT_EQ(card_time_at(946684800 + 180 * 86400), 180 * 86400 + 4 * 3600);
  if (saved) setenv("TZ", savedTz.c_str(), 1); else unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace kestrel::card
