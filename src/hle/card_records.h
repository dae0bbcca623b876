#pragma once
// The guest forms of the CARD records (big-endian in guest memory) and the
// checked ways the CARD service reaches guest texts, buffers and output
// words: every range must lie whole in RAM or the locked cache, so a bad
// address gives the game an error instead of a write into register space.
// Guest CPU only.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "kestrel/card/card_types.h"

namespace hle {

inline constexpr uint32_t kGuestCardFileInfoSize = 20;
inline constexpr uint32_t kGuestCardStatSize = 108;

// False when the record does not lie in plain guest memory. Address 0 maps to
// the start of RAM (the disc header), so it is never a record: writes to it
// are skipped and reads from it refused.
bool writeCardFileInfo(uint32_t address, const kestrel::card::CARDFileInfo& info);
bool readCardFileInfo(uint32_t address, kestrel::card::CARDFileInfo* info);
// Every field but the padding byte at 0x2F.
bool writeCardStat(uint32_t address, const kestrel::card::CARDStat& stat);
// fileName to commentAddr; the image and data offsets read as 0.
bool readCardStat(uint32_t address, kestrel::card::CARDStat* stat);

// A NUL-terminated guest text, at most kMaxGuestText bytes read (a longer one
// is cut there, which every name check still refuses). Address 0 is no text.
inline constexpr uint32_t kMaxGuestText = 256;
struct GuestText {
  bool readable = true;
  std::optional<std::string> text;
  const char* c_str() const { return text ? text->c_str() : nullptr; }
  const char* printable() const { return text ? text->c_str() : ""; }
};
GuestText readGuestText(uint32_t address);

// Output words; an address of 0 is skipped (true), one outside plain guest
// memory is refused (false).
bool storeOut32(uint32_t address, uint32_t value);
bool storeOut64(uint32_t address, uint64_t value);
// Whether an output of `size` bytes at a non-zero address can be written.
bool outputWritable(uint32_t address, uint32_t size);

}  // namespace hle
