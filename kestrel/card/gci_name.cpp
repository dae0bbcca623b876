/*
 * Builds the file name of a save from its codes and name, and tests a given name by cutting it
 * apart and building it again. The builder that takes three texts holds the rules for lengths,
 * NULs and replaced characters. The other functions cut or convert their input and pass it on, so
 * an empty result means refusal for them too.
 */
#include "kestrel/card/gci_name.h"

#include <cstring>

#include "kestrel/card/card_blocks.h"
#include "kestrel/card/card_types.h"

namespace kestrel::card {

namespace {

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Control bytes and the characters Windows refuses in names; bytes of 0x80 and
// above pass, so UTF-8 names stay readable.
bool is_unsafe(unsigned char c) {
  return c < 0x20 || std::strchr("<>:\"/\\|?*", c) != nullptr;
}

}  // namespace

std::string gci_file_name(std::string_view gameCode, std::string_view makerCode,
                          std::string_view saveName) {
  if (gameCode.size() != 4 || makerCode.size() != 2 || saveName.size() > kFileNameLength) return {};
  if (has_nul(gameCode) || has_nul(makerCode) || has_nul(saveName)) return {};
  std::string name;
  name.reserve(8 + saveName.size() + 4);
  name.append(makerCode).append("-").append(gameCode).append("-").append(saveName);
  for (char& c : name) {
    if (is_unsafe(static_cast<unsigned char>(c))) c = '_';
  }
  name.append(".gci");
  return name;
}

bool is_canonical_gci_name(std::string_view fileName) {
  const size_t n = fileName.size();
  // The fixed parts take 12 bytes, so 13 leaves one byte for the save name and 44 leaves 32. The
  // length test must come first, as the indexes and cuts below rely on it.
  if (n < 13 || n > 44 || fileName[2] != '-' || fileName[7] != '-') return false;
  if (!fileName.ends_with(".gci")) return false;
  // A name holding ':' fails here, because the rebuilt one has '_' in that place.
  return gci_file_name(fileName.substr(3, 4), fileName.substr(0, 2), fileName.substr(8, n - 12)) ==
         fileName;
}

std::string gci_file_name(const CardDirEntry& e) {
  const std::string_view game(reinterpret_cast<const char*>(e.gameName), 4);
  const std::string_view maker(reinterpret_cast<const char*>(e.company), 2);
  std::string_view name(e.fileName, kFileNameLength);
  // A name that fills the whole field has no NUL; find then gives npos and substr keeps all of it.
  name = name.substr(0, name.find('\0'));
  return gci_file_name(game, maker, name);
}

uint32_t CARDGetGciFileName(const char* gameCode, const char* makerCode, const char* saveName,
                            char* buffer, uint32_t bufferSize) {
  if (buffer && bufferSize > 0) buffer[0] = '\0';
  if (!gameCode || !makerCode || !saveName) return 0;
  const std::string name = gci_file_name(gameCode, makerCode, saveName);
  if (name.empty()) return 0;
  const auto needed = static_cast<uint32_t>(name.size() + 1);
  if (buffer && bufferSize >= needed) std::memcpy(buffer, name.c_str(), needed);
  return needed;
}

}  // namespace kestrel::card
