#pragma once
// File names of saves in a GCI folder: "{maker}-{game}-{name}.gci" with the
// characters a file system may refuse replaced by '_'.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrel::card {

// Empty unless game is 4 bytes, maker 2 and name at most 32, none with a NUL.
std::string gci_file_name(std::string_view gameCode, std::string_view makerCode,
                          std::string_view saveName);

// True when `fileName` is exactly what gci_file_name makes of its own parts.
bool is_canonical_gci_name(std::string_view fileName);

struct CardDirEntry;
// The file name of the save an entry (host order) describes: its own game and
// maker codes and its name up to the first NUL.
std::string gci_file_name(const CardDirEntry& entry);

// The GCI file name into `buffer` (with its NUL) when it fits; returns the size
// needed, 0 for a null argument or an invalid name. Leaves "" otherwise.
uint32_t CARDGetGciFileName(const char* gameCode, const char* makerCode, const char* saveName,
                            char* buffer, uint32_t bufferSize);

}  // namespace kestrel::card
