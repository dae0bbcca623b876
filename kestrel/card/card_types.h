#pragma once
// Records shared by the memory-card back ends and the card API: the card
// geometry, the result codes the game sees, the file handle, the probe result
// and the host forms of the console's open-file and file status records.
#include <cstdint>

namespace kestrel::card {

inline constexpr uint32_t kBlockSize = 8192;
// Header, two directory copies, two allocation-table copies.
inline constexpr uint16_t kFirstDataBlock = 5;
inline constexpr int32_t kDirEntryCount = 127;
inline constexpr uint32_t kFileNameLength = 32;
inline constexpr uint32_t kGciHeaderSize = 64;

// Signed 32-bit; the card API hands them to the game unchanged.
enum CardResult : int32_t {
  CARD_RESULT_READY = 0,
  CARD_RESULT_NOCARD = -3,
  CARD_RESULT_NOFILE = -4,
  CARD_RESULT_IOERROR = -5,
  CARD_RESULT_BROKEN = -6,
  CARD_RESULT_EXIST = -7,
  CARD_RESULT_NOENT = -8,
  CARD_RESULT_INSSPACE = -9,
  CARD_RESULT_LIMIT = -11,
  CARD_RESULT_NAMETOOLONG = -12,
  CARD_RESULT_FATAL_ERROR = -128,
};

// A back end's open file: directory index (-1 = none) and byte position.
struct FileHandle {
  int32_t fileNo = -1;
  int32_t offset = 0;
};

struct ProbeResult {
  int32_t result = CARD_RESULT_NOCARD;
  int32_t sizeMbit = 0;
  int32_t sectorSize = 0;
};

// Host form (host byte order) of the console's open-file record. The card API
// writes chan, fileNo and offset; length and iBlock pass through untouched.
struct CARDFileInfo {
  int32_t chan;
  int32_t fileNo;
  int32_t offset;
  int32_t length;
  uint16_t iBlock;
};

// Host form (host byte order) of the console's file status record.
struct CARDStat {
  char fileName[32];
  uint32_t length;
  uint32_t time;
  uint8_t gameName[4];
  uint8_t company[2];
  uint8_t bannerFormat;
  uint32_t iconAddr;
  uint16_t iconFormat;
  uint16_t iconSpeed;
  uint32_t commentAddr;
  uint32_t offsetBanner;
  uint32_t offsetBannerTlut;
  uint32_t offsetIcon[8];
  uint32_t offsetIconTlut;
  uint32_t offsetData;
};

}  // namespace kestrel::card
