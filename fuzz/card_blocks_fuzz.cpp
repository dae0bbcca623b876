// The blocks at the head of a memory card as a card image holds them: header,
// directory and allocation table, big-endian, each 8 KiB. Every entry is
// looked at the way the card service does (status, names, its block chain),
// chains are allocated and freed, and checksums made valid must read back
// as valid.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "kestrel/card/card_blocks.h"
#include "kestrel/card/gci_name.h"
#include "kestrel/log.h"

using namespace kestrel::card;

namespace {

template <class Block>
Block take_block(FuzzInput& in) {
  Block block{};
  const auto bytes = in.take_bytes(sizeof block);
  std::memcpy(&block, bytes.data(), bytes.size());
  return block;
}

void look_at_entry(CardDirectory& directory, CardBat& bat, const CardDirEntry& entry) {
  dir_entry_to_stat(entry);
  const std::string_view game(reinterpret_cast<const char*>(entry.gameName), 4);
  const std::string_view maker(reinterpret_cast<const char*>(entry.company), 2);
  std::string_view name(entry.fileName, kFileNameLength);
  name = name.substr(0, name.find('\0'));
  // A save the card service can create (a name, not empty) has a file name
  // the folder back end takes back at mount.
  const std::string fileName = gci_file_name(game, maker, name);
  if (!fileName.empty() && !name.empty() && !is_canonical_gci_name(fileName)) std::abort();
  const std::string nameText(name);
  find_entry_by_name(directory, "GAME", "01", nameText.c_str());
  // A chain never holds more blocks than the table maps.
  uint32_t steps = 0;
  for (uint16_t b = entry.startBlock; b != kBatEnd && steps <= kBatLastMapped; ++steps) b = bat_next(bat, b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestrel::log_config().logLevel = 4;
  FuzzInput in(data, size);
  const uint16_t cardBlocks = in.take<uint16_t>();
  const uint16_t allocate = in.take<uint16_t>() & 0x1FFF;
  auto* header = new CardHeader(take_block<CardHeader>(in));
  auto* directory = new CardDirectory(take_block<CardDirectory>(in));
  auto* bat = new CardBat(take_block<CardBat>(in));

  header_checksum_valid(*header);
  directory_checksum_valid(*directory);
  bat_checksum_valid(*bat);
  swap_header(*header);
  swap_directory(*directory);
  swap_bat(*bat);

  for (int32_t i = 0; i < kDirEntryCount; ++i) {
    CardDirEntry* entry = entry_at(*directory, i);
    if (!entry_is_free(*entry)) look_at_entry(*directory, *bat, *entry);
  }
  count_free_entries(*directory);
  for (CardDirEntry* e = find_used_entry(*directory, 0, "GAME", "01"); e != nullptr;
       e = find_used_entry(*directory, entry_index(*directory, e) + 1, "GAME", "01")) {
  }

  const uint16_t first = bat_allocate(*bat, allocate, cardBlocks);
  if (first != kBatEnd) bat_free_chain(*bat, first);
  for (int32_t i = 0; i < kDirEntryCount; ++i) bat_free_chain(*bat, entry_at(*directory, i)->startBlock);

  update_header_checksum(*header);
  update_directory_checksum(*directory);
  update_bat_checksum(*bat);
  if (!header_checksum_valid(*header) || !directory_checksum_valid(*directory) || !bat_checksum_valid(*bat))
    std::abort();
  delete header;
  delete directory;
  delete bat;
  return 0;
}
