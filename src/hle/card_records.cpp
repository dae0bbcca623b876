/*
 * Moves memory-card records, texts and output words between host values and big-endian guest
 * memory. A record function asks guest::hostSpan once for the whole range, then copies field by
 * field at fixed offsets, so neither the host's struct layout nor its byte order matters. A
 * refused range returns before the first byte is written, so no record is left half stored. The
 * functions share no state and can be called in any order.
 */
#include "hle/card_records.h"

#include <cstring>

#include "runtime/memory.h"

namespace hle {

namespace {

using guest::readBe16;
using guest::readBe32;
using guest::writeBe16;
using guest::writeBe32;

// Goes through uint32_t so that the sign survives: guest bytes FF FF FF FF read as -1.
int32_t readS32(const uint8_t* p) { return static_cast<int32_t>(readBe32(p)); }

}  // namespace

bool writeCardFileInfo(uint32_t address, const kestrel::card::CARDFileInfo& info) {
  if (address == 0) return true;
  const auto bytes = guest::hostSpan(address, kGuestCardFileInfoSize);
  if (!bytes) return false;
  uint8_t* p = bytes->data();
  writeBe32(p + 0x00, static_cast<uint32_t>(info.chan));
  writeBe32(p + 0x04, static_cast<uint32_t>(info.fileNo));
  writeBe32(p + 0x08, static_cast<uint32_t>(info.offset));
  writeBe32(p + 0x0C, static_cast<uint32_t>(info.length));
  // The last field is 16 bits wide and ends at 0x12; the remaining two bytes of the 20 keep what
  // the guest had there.
  writeBe16(p + 0x10, info.iBlock);
  return true;
}

bool readCardFileInfo(uint32_t address, kestrel::card::CARDFileInfo* info) {
  if (address == 0) return false;
  const auto bytes = guest::hostSpan(address, kGuestCardFileInfoSize);
  if (!bytes) return false;
  const uint8_t* p = bytes->data();
  info->chan = readS32(p + 0x00);
  info->fileNo = readS32(p + 0x04);
  info->offset = readS32(p + 0x08);
  info->length = readS32(p + 0x0C);
  info->iBlock = readBe16(p + 0x10);
  return true;
}

bool writeCardStat(uint32_t address, const kestrel::card::CARDStat& s) {
  if (address == 0) return true;
  const auto bytes = guest::hostSpan(address, kGuestCardStatSize);
  if (!bytes) return false;
  uint8_t* p = bytes->data();
  std::memcpy(p + 0x00, s.fileName, 32);
  writeBe32(p + 0x20, s.length);
  writeBe32(p + 0x24, s.time);
  std::memcpy(p + 0x28, s.gameName, 4);
  std::memcpy(p + 0x2C, s.company, 2);
  p[0x2E] = s.bannerFormat;
  writeBe32(p + 0x30, s.iconAddr);
  writeBe16(p + 0x34, s.iconFormat);
  writeBe16(p + 0x36, s.iconSpeed);
  writeBe32(p + 0x38, s.commentAddr);
  writeBe32(p + 0x3C, s.offsetBanner);
  writeBe32(p + 0x40, s.offsetBannerTlut);
  // The eight words fill 0x44 to 0x63: i = 7 lands on 0x44 + 28 = 0x60, just before the next
  // field.
  for (int i = 0; i < 8; ++i) writeBe32(p + 0x44 + 4 * i, s.offsetIcon[i]);
  writeBe32(p + 0x64, s.offsetIconTlut);
  writeBe32(p + 0x68, s.offsetData);
  return true;
}

bool readCardStat(uint32_t address, kestrel::card::CARDStat* s) {
  if (address == 0) return false;
  const auto bytes = guest::hostSpan(address, kGuestCardStatSize);
  if (!bytes) return false;
  const uint8_t* p = bytes->data();
  // Cleared first so that fields not loaded below never carry over what the caller had in the
  // struct.
  std::memset(s, 0, sizeof *s);
  std::memcpy(s->fileName, p + 0x00, 32);
  s->length = readBe32(p + 0x20);
  s->time = readBe32(p + 0x24);
  std::memcpy(s->gameName, p + 0x28, 4);
  std::memcpy(s->company, p + 0x2C, 2);
  s->bannerFormat = p[0x2E];
  s->iconAddr = readBe32(p + 0x30);
  s->iconFormat = readBe16(p + 0x34);
  s->iconSpeed = readBe16(p + 0x36);
  s->commentAddr = readBe32(p + 0x38);
  return true;
}

// Byte by byte: a text may end just before the end of RAM.
GuestText readGuestText(uint32_t address) {
  GuestText result;
  // Still readable but without a text, so c_str() gives null; an address holding a lone NUL gives
  // an empty string instead.
  if (address == 0) return result;
  std::string text;
  for (uint32_t i = 0; i < kMaxGuestText; ++i) {
    const auto byte = guest::hostSpan(address + i, 1);
    if (!byte) {
      // The characters gathered so far are dropped: text is set only after the loop.
      result.readable = false;
      return result;
    }
    if ((*byte)[0] == 0) break;
    text.push_back(static_cast<char>((*byte)[0]));
  }
  result.text = std::move(text);
  return result;
}

bool outputWritable(uint32_t address, uint32_t size) {
  // Lets a caller refuse a bad output before it changes anything; 0 passes because the store
  // functions skip it.
  return address == 0 || guest::hostSpan(address, size).has_value();
}

bool storeOut32(uint32_t address, uint32_t value) {
  if (address == 0) return true;
  const auto bytes = guest::hostSpan(address, 4);
  if (!bytes) return false;
  writeBe32(bytes->data(), value);
  return true;
}

bool storeOut64(uint32_t address, uint64_t value) {
  if (address == 0) return true;
  const auto bytes = guest::hostSpan(address, 8);
  if (!bytes) return false;
  // High word first: 0x1122334455667788 puts 11223344 at +0 and 55667788 at +4.
  writeBe32(bytes->data(), static_cast<uint32_t>(value >> 32));
  writeBe32(bytes->data() + 4, static_cast<uint32_t>(value));
  return true;
}

}  // namespace hle
