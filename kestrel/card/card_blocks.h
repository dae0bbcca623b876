#pragma once
// The on-card block formats (header, directory, block-allocation table, the
// 64-byte directory entry) and the functions both back ends build on. Blocks
// are big-endian on a card and in GCI heads; in memory they are held in host
// order and converted only to compute checksums or to be written.
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "kestrel/card/card_types.h"

namespace kestrel::card {

struct CardDirEntry {
  uint8_t gameName[4];  // first byte 0xFF marks a free entry
  uint8_t company[2];
  uint8_t reserved0;
  uint8_t bannerFormat;
  char fileName[32];  // NUL-padded, not necessarily NUL-terminated
  uint32_t time;
  uint32_t iconAddr;
  uint16_t iconFormat;
  uint16_t iconSpeed;
  uint8_t permission;
  uint8_t copyCount;
  uint16_t startBlock;
  uint16_t blockCount;
  uint16_t reserved1;
  uint32_t commentAddr;
};
static_assert(sizeof(CardDirEntry) == 64);
static_assert(offsetof(CardDirEntry, time) == 0x28);
static_assert(offsetof(CardDirEntry, permission) == 0x34);
static_assert(offsetof(CardDirEntry, commentAddr) == 0x3C);

struct CardDirectory {
  CardDirEntry entries[kDirEntryCount];
  uint8_t reserved[58];
  uint16_t updateCounter;
  uint16_t checksum;
  uint16_t checksumInv;
};
static_assert(sizeof(CardDirectory) == kBlockSize);
static_assert(offsetof(CardDirectory, updateCounter) == 0x1FFA);

inline constexpr uint16_t kBatEnd = 0xFFFF;  // last block of a chain; also "none"
// Highest block the allocation map can name and the free-block search reaches.
inline constexpr uint16_t kBatLastMapped = 4086;
inline constexpr uint16_t kBatLastSearched = 4090;

struct CardBat {
  uint16_t checksum;
  uint16_t checksumInv;
  uint16_t updateCounter;
  uint16_t freeBlocks;
  uint16_t lastAllocated;
  uint16_t map[4091];  // map[b - 5]: 0 free, 0xFFFF end of chain, else next block
};
static_assert(sizeof(CardBat) == kBlockSize);

#pragma pack(push, 1)
struct CardHeader {
  uint8_t serial[12];
  uint64_t formatTime;  // unaligned on the card, hence the packing
  int32_t sramBias;
  uint32_t sramLanguage;
  uint32_t reserved0;
  uint16_t deviceId;
  uint16_t sizeMbit;
  uint16_t encoding;
  uint8_t padding[0x1FA - 0x026];
  uint16_t updateCounter;
  uint16_t checksum;
  uint16_t checksumInv;
  uint8_t unused[0x2000 - 0x200];
};
#pragma pack(pop)
static_assert(sizeof(CardHeader) == kBlockSize);
static_assert(offsetof(CardHeader, sizeMbit) == 0x022);
static_assert(offsetof(CardHeader, checksum) == 0x1FC);

// Sum and inverse sum of `count` big-endian words, stored big-endian; a sum of
// 0xFFFF is stored as 0 (each of the two independently).
void card_checksum(const void* bigEndianWords, size_t count, uint16_t* sum, uint16_t* inverse);

// Seconds since 2000-01-01 00:00 local time.
int64_t card_time();
int64_t card_time_at(std::time_t now);

// Each converts host order to big-endian and back (the same call both ways).
void swap_dir_entry(CardDirEntry& entry);
void swap_directory(CardDirectory& directory);
void swap_bat(CardBat& bat);
void swap_header(CardHeader& header);

void init_directory(CardDirectory& directory);
void init_bat(CardBat& bat, uint16_t cardBlocks);

void update_directory_checksum(CardDirectory& directory);
bool directory_checksum_valid(CardDirectory& directory);
void update_bat_checksum(CardBat& bat);
bool bat_checksum_valid(CardBat& bat);
void update_header_checksum(CardHeader& header);
bool header_checksum_valid(CardHeader& header);

// Entry `index` (0..126), free or not; null otherwise.
CardDirEntry* entry_at(CardDirectory& directory, int32_t index);
int32_t entry_index(const CardDirectory& directory, const CardDirEntry* entry);
bool entry_is_free(const CardDirEntry& entry);

// A game (maker) code filters only when it has exactly 4 (2) characters.
CardDirEntry* find_entry_by_name(CardDirectory& directory, const char* gameCode,
                                 const char* makerCode, const char* name);
CardDirEntry* find_used_entry(CardDirectory& directory, int32_t start, const char* gameCode,
                              const char* makerCode);
int32_t count_free_entries(const CardDirectory& directory);
bool has_free_entry(const CardDirectory& directory);

// True when the entry's name equals `name` over at most 32 bytes, up to the
// first NUL; names over 32 bytes never match.
bool entry_name_matches(const CardDirEntry& entry, const char* name);
// Copies `name` into a 32-byte NUL-padded field.
void set_entry_name(CardDirEntry& entry, const char* name);

CardDirEntry make_dir_entry(const char* name);
CardDirEntry* alloc_dir_entry(CardDirectory& directory, const char* gameCode,
                              const char* makerCode, const char* name);
CardDirEntry blank_dir_entry();

uint16_t bat_next(const CardBat& bat, uint16_t block);
// First block of a new chain of `count` blocks, or 0xFFFF; on failure `bat`
// is left half-changed and must be dropped by the caller (it is a working copy).
uint16_t bat_allocate(CardBat& bat, uint16_t count, uint16_t cardBlocks);
// Frees the chain from `start`; a damaged chain ends at a free block.
void bat_free_chain(CardBat& bat, uint16_t start);

CARDStat dir_entry_to_stat(const CardDirEntry& entry);
// The five fields a status change may touch.
void copy_stat_fields(CardDirEntry& entry, const CARDStat& stat);

}  // namespace kestrel::card
