/*
 * Converts whole card blocks between host and card byte order, sets up empty ones and computes
 * their checksum pairs. The swap functions keep no record of the order a block is in, so callers
 * must know it. The checksum functions expect host order and swap the block in place for the sum,
 * then back, which is why even the validity checks take a non-const block.
 */
#include "kestrel/card/card_blocks.h"

#include <cstring>
#include <utility>

#include "kestrel/card/byte_order.h"

namespace kestrel::card {

void card_checksum(const void* bigEndianWords, size_t count, uint16_t* sum, uint16_t* inverse) {
  const auto* bytes = static_cast<const uint8_t*>(bigEndianWords);
  uint16_t s = 0;
  uint16_t inv = 0;
  for (size_t i = 0; i < count; ++i) {
    // Built from single bytes, so the sum is the same on any host and the data need no alignment.
    const auto word = static_cast<uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
    s = static_cast<uint16_t>(s + word);
    // Both sums wrap at 16 bits: the single word 0x0001 gives 0x0001 and 0xFFFE.
    inv = static_cast<uint16_t>(inv + (word ^ 0xFFFF));
  }
  // The console never stores 0xFFFF, which would look like erased flash.
  if (s == 0xFFFF) s = 0;
  // A single zero word has the inverse sum 0xFFFF, so its stored pair is 0 and 0.
  if (inv == 0xFFFF) inv = 0;
  *sum = to_big16(s);
  *inverse = to_big16(inv);
}

void swap_dir_entry(CardDirEntry& e) {
  e.time = to_big32(e.time);
  e.iconAddr = to_big32(e.iconAddr);
  e.iconFormat = to_big16(e.iconFormat);
  e.iconSpeed = to_big16(e.iconSpeed);
  e.startBlock = to_big16(e.startBlock);
  e.blockCount = to_big16(e.blockCount);
  e.reserved1 = to_big16(e.reserved1);
  e.commentAddr = to_big32(e.commentAddr);
}

void swap_directory(CardDirectory& d) {
  for (CardDirEntry& e : d.entries) swap_dir_entry(e);
  d.updateCounter = to_big16(d.updateCounter);
  d.checksum = to_big16(d.checksum);
  d.checksumInv = to_big16(d.checksumInv);
}

void swap_bat(CardBat& bat) {
  // The table consists of 16-bit words throughout, so it can be converted as one array without
  // naming its fields.
  uint16_t words[kBlockSize / 2];
  std::memcpy(words, &bat, sizeof words);
  for (uint16_t& w : words) w = to_big16(w);
  std::memcpy(&bat, words, sizeof words);
}

void swap_header(CardHeader& h) {
  h.formatTime = to_big64(h.formatTime);
  h.sramBias = static_cast<int32_t>(to_big32(static_cast<uint32_t>(h.sramBias)));
  h.sramLanguage = to_big32(h.sramLanguage);
  h.reserved0 = to_big32(h.reserved0);
  h.deviceId = to_big16(h.deviceId);
  h.sizeMbit = to_big16(h.sizeMbit);
  h.encoding = to_big16(h.encoding);
  h.updateCounter = to_big16(h.updateCounter);
  h.checksum = to_big16(h.checksum);
  h.checksumInv = to_big16(h.checksumInv);
}

void init_directory(CardDirectory& d) {
  // 0xFF in the first byte of each game name is what makes all entries free.
  std::memset(&d, 0xFF, sizeof d);
  d.updateCounter = 0;
  update_directory_checksum(d);
}

void init_bat(CardBat& bat, uint16_t cardBlocks) {
  std::memset(&bat, 0, sizeof bat);
  // Needs at least kFirstDataBlock blocks, or the count wraps; a card of 64 blocks starts with 59
  // free.
  bat.freeBlocks = static_cast<uint16_t>(cardBlocks - kFirstDataBlock);
  // The search begins one past this block, so the first allocation gets block 5.
  bat.lastAllocated = kFirstDataBlock - 1;
  update_bat_checksum(bat);
}

namespace {

// The pair over `words` words from byte `from` of the block as it lies on a
// card, in host order; the block is converted to big-endian and back.
template <class Block>
std::pair<uint16_t, uint16_t> computed_pair(Block& block, void (*swap)(Block&), size_t from, size_t words) {
  swap(block);
  uint16_t sum = 0, inv = 0;
  card_checksum(reinterpret_cast<const uint8_t*>(&block) + from, words, &sum, &inv);
  swap(block);
  // card_checksum stores big-endian values; these are turned back to compare with the host-order
  // fields.
  return {to_big16(sum), to_big16(inv)};
}

}  // namespace

// Directory: the first 4094 words (entries, reserved bytes, update counter).
void update_directory_checksum(CardDirectory& d) {
  // 4094 words are 8188 bytes, which ends just before the stored pair.
  const auto [sum, inv] = computed_pair(d, swap_directory, 0, 4094);
  d.checksum = sum;
  d.checksumInv = inv;
}

bool directory_checksum_valid(CardDirectory& d) {
  return computed_pair(d, swap_directory, 0, 4094) == std::pair{d.checksum, d.checksumInv};
}

// Allocation table: words 2..4095, stored in words 0 and 1.
void update_bat_checksum(CardBat& bat) {
  // Starting at byte 4 leaves the stored pair out of its own sum.
  const auto [sum, inv] = computed_pair(bat, swap_bat, 4, 4094);
  bat.checksum = sum;
  bat.checksumInv = inv;
}

bool bat_checksum_valid(CardBat& bat) {
  return computed_pair(bat, swap_bat, 4, 4094) == std::pair{bat.checksum, bat.checksumInv};
}

// Header: words 0..253 (bytes 0x000-0x1FB).
void update_header_checksum(CardHeader& h) {
  const auto [sum, inv] = computed_pair(h, swap_header, 0, 254);
  h.checksum = sum;
  h.checksumInv = inv;
}

bool header_checksum_valid(CardHeader& h) {
  return computed_pair(h, swap_header, 0, 254) == std::pair<uint16_t, uint16_t>{h.checksum, h.checksumInv};
}

}  // namespace kestrel::card
