#include <algorithm>

#include "kestrel/card/card_blocks.h"

namespace kestrel::card {

namespace {

uint16_t& map_word(CardBat& bat, uint16_t block) { return bat.map[block - kFirstDataBlock]; }

// First free data block at or after `start`, wrapping to block 5; 0xFFFF when
// none. The table cannot name blocks past 4090, whatever the card size says.
uint16_t find_free_block(CardBat& bat, uint32_t start, uint16_t cardBlocks) {
  if (bat.freeBlocks == 0) return kBatEnd;
  const uint32_t last = cardBlocks == 0 ? 0 : std::min<uint32_t>(cardBlocks - 1u, kBatLastSearched);
  // A damaged "last allocated" word must not make the search read the table's head.
  if (start < kFirstDataBlock) start = kFirstDataBlock;
  for (uint32_t b = start; b <= last; ++b) {
    if (map_word(bat, static_cast<uint16_t>(b)) == 0) return static_cast<uint16_t>(b);
  }
  for (uint32_t b = kFirstDataBlock; b < start && b <= last; ++b) {
    if (map_word(bat, static_cast<uint16_t>(b)) == 0) return static_cast<uint16_t>(b);
  }
  return kBatEnd;
}

}  // namespace

uint16_t bat_next(const CardBat& bat, uint16_t block) {
  if (block < kFirstDataBlock || block > kBatLastMapped) return kBatEnd;
  return bat.map[block - kFirstDataBlock];
}

uint16_t bat_allocate(CardBat& bat, uint16_t count, uint16_t cardBlocks) {
  if (count == 0) return kBatEnd;
  const uint16_t first = find_free_block(bat, uint32_t{bat.lastAllocated} + 1, cardBlocks);
  if (first == kBatEnd) return kBatEnd;
  uint16_t current = first;
  for (uint16_t i = 1;; ++i) {
    map_word(bat, current) = kBatEnd;
    if (i == count) break;
    const uint16_t next = find_free_block(bat, uint32_t{current} + 1, cardBlocks);
    if (next == kBatEnd) return kBatEnd;
    map_word(bat, current) = next;
    current = next;
  }
  bat.lastAllocated = current;
  bat.freeBlocks = static_cast<uint16_t>(bat.freeBlocks - count);
  return first;
}

void bat_free_chain(CardBat& bat, uint16_t start) {
  uint16_t block = start;
  while (block >= kFirstDataBlock && block <= kBatLastMapped && map_word(bat, block) != 0) {
    const uint16_t next = map_word(bat, block);
    map_word(bat, block) = 0;
    bat.freeBlocks = static_cast<uint16_t>(bat.freeBlocks + 1);
    block = next;
  }
}

}  // namespace kestrel::card
