/*
 * Searches, fills and blanks entries of a directory block held in memory. The first byte of the
 * game name alone tells a free entry from a used one, and searches skip free entries before
 * comparing codes and names. Returned pointers lead into the caller's directory and live no longer
 * than it does. The block's checksums are not renewed here, so a changed directory needs
 * update_directory_checksum before it is valid again.
 */
#include <algorithm>
#include <cstring>

#include "kestrel/card/card_blocks.h"

namespace kestrel::card {

namespace {

bool code_is(const char* code, size_t length) { return code && std::strlen(code) == length; }

bool passes_identity(const CardDirEntry& e, const char* gameCode, const char* makerCode) {
  // A null code or one of another length filters nothing: a three-character game code lets every
  // game pass.
  if (code_is(gameCode, 4) && std::memcmp(e.gameName, gameCode, 4) != 0) return false;
  if (code_is(makerCode, 2) && std::memcmp(e.company, makerCode, 2) != 0) return false;
  return true;
}

}  // namespace

CardDirEntry* entry_at(CardDirectory& d, int32_t index) {
  if (index < 0 || index >= kDirEntryCount) return nullptr;
  return &d.entries[index];
}

int32_t entry_index(const CardDirectory& d, const CardDirEntry* entry) {
  if (entry < d.entries || entry >= d.entries + kDirEntryCount) return -1;
  return static_cast<int32_t>(entry - d.entries);
}

bool entry_is_free(const CardDirEntry& e) { return e.gameName[0] == 0xFF; }

bool entry_name_matches(const CardDirEntry& e, const char* name) {
  if (!name || std::strlen(name) > kFileNameLength) return false;
  // The bound keeps a name that fills the field without a NUL from being read past its end.
  return std::strncmp(e.fileName, name, kFileNameLength) == 0;
}

void set_entry_name(CardDirEntry& e, const char* name) {
  // Clearing first removes the tail of a longer old name.
  std::memset(e.fileName, 0, sizeof e.fileName);
  if (!name) return;
  // Stops at the terminator, so a short name is never read past its end.
  const char* end = std::find(name, name + kFileNameLength, '\0');
  std::memcpy(e.fileName, name, static_cast<size_t>(end - name));
}

CardDirEntry* find_entry_by_name(CardDirectory& d, const char* gameCode, const char* makerCode,
                                 const char* name) {
  if (!name || std::strlen(name) > kFileNameLength) return nullptr;
  for (CardDirEntry& e : d.entries) {
    if (entry_is_free(e) || !passes_identity(e, gameCode, makerCode)) continue;
    if (entry_name_matches(e, name)) return &e;
  }
  return nullptr;
}

CardDirEntry* find_used_entry(CardDirectory& d, int32_t start, const char* gameCode,
                              const char* makerCode) {
  // Passing the last hit's index plus one continues a walk; a start past the last entry finds
  // nothing.
  for (int32_t i = start < 0 ? 0 : start; i < kDirEntryCount; ++i) {
    CardDirEntry& e = d.entries[i];
    if (!entry_is_free(e) && passes_identity(e, gameCode, makerCode)) return &e;
  }
  return nullptr;
}

int32_t count_free_entries(const CardDirectory& d) {
  int32_t count = 0;
  for (const CardDirEntry& e : d.entries) count += entry_is_free(e) ? 1 : 0;
  return count;
}

bool has_free_entry(const CardDirectory& d) { return count_free_entries(d) > 0; }

CardDirEntry make_dir_entry(const char* name) {
  CardDirEntry e;
  std::memset(&e, 0, sizeof e);
  set_entry_name(e, name);
  return e;
}

CardDirEntry* alloc_dir_entry(CardDirectory& d, const char* gameCode, const char* makerCode,
                              const char* name) {
  for (CardDirEntry& e : d.entries) {
    if (!entry_is_free(e)) continue;
    // The zeroed game name already makes the entry used, even when no valid game code follows.
    // Start block and block count stay 0 for the caller to fill.
    e = make_dir_entry(name);
    if (code_is(gameCode, 4)) std::memcpy(e.gameName, gameCode, 4);
    if (code_is(makerCode, 2)) std::memcpy(e.company, makerCode, 2);
    return &e;
  }
  return nullptr;
}

CardDirEntry blank_dir_entry() {
  CardDirEntry e;
  // Storing this over an entry frees its slot but not its chain in the allocation table.
  std::memset(&e, 0xFF, sizeof e);
  return e;
}

}  // namespace kestrel::card
