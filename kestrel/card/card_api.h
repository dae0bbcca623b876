#pragma once
// The memory-card library's front end: the console SDK's CARD functions under
// their SDK names for slots A (channel 0) and B (channel 1), each slot served
// by a GCI folder or a raw card image, plus card paths and raw-image tools.
// Every change of a card is committed before the function returns.
//
// Not thread-safe and without a lock: callers serialise every call (in the
// program, guest threads, which run one at a time).
#include <cstdint>
#include <filesystem>
#include <string>

#include "kestrel/card/card_types.h"

namespace kestrel::card {

// Results of SDK callbacks: (channel, result).
using CARDCallback = void (*)(int32_t chan, int32_t result);
using CARDListCallback = void (*)(const char* fileName, void* userData);

// Public kind codes of a slot's card.
inline constexpr int32_t kCardKindGciFolder = 1;
inline constexpr int32_t kCardKindRawImage = 2;
// Settings of CARDSetBackendKind.
inline constexpr int32_t kBackendRawImage = 0;
inline constexpr int32_t kBackendGciFolder = 1;

void CARDInit(const char* gameCode, const char* makerCode);
int32_t CARDMount(int32_t chan);
int32_t CARDMountAsync(int32_t chan, void* workArea, CARDCallback detachCallback, CARDCallback attachCallback);
int32_t CARDUnmount(int32_t chan);
bool CARDProbe(int32_t chan);
int32_t CARDProbeEx(int32_t chan, int32_t* memSize, int32_t* sectorSize);
int32_t CARDCheck(int32_t chan);
int32_t CARDCheckEx(int32_t chan, int32_t* xferBytes);
int32_t CARDCheckAsync(int32_t chan, CARDCallback callback);
int32_t CARDCheckExAsync(int32_t chan, int32_t* xferBytes, CARDCallback callback);
int32_t CARDGetResultCode(int32_t chan);
int32_t CARDFormat(int32_t chan);
int32_t CARDFreeBlocks(int32_t chan, int32_t* bytesNotUsed, int32_t* filesNotUsed);
int32_t CARDGetSectorSize(int32_t chan, uint32_t* size);
int32_t CARDGetSerialNo(int32_t chan, uint64_t* serialNo);
int32_t CARDGetEncoding(int32_t chan, uint16_t* encoding);

int32_t CARDCreate(int32_t chan, const char* fileName, uint32_t size, CARDFileInfo* fileInfo);
int32_t CARDOpen(int32_t chan, const char* fileName, CARDFileInfo* fileInfo);
int32_t CARDFastOpen(int32_t chan, int32_t fileNo, CARDFileInfo* fileInfo);
int32_t CARDClose(CARDFileInfo* fileInfo);
// Transfers at `offset` of the file; the caller's file information is not changed.
int32_t CARDRead(CARDFileInfo* fileInfo, void* buffer, int32_t length, int32_t offset);
int32_t CARDWrite(CARDFileInfo* fileInfo, const void* buffer, int32_t length, int32_t offset);
int32_t CARDDelete(int32_t chan, const char* fileName);
int32_t CARDFastDelete(int32_t chan, int32_t fileNo);
int32_t CARDRename(int32_t chan, const char* oldName, const char* newName);
int32_t CARDGetStatus(int32_t chan, int32_t fileNo, CARDStat* stat);
int32_t CARDSetStatus(int32_t chan, int32_t fileNo, const CARDStat* stat);

// Run the synchronous function, then the callback (when given) with the
// channel and the result, and return the result. Nothing runs later.
int32_t CARDCreateAsync(int32_t chan, const char* fileName, uint32_t size, CARDFileInfo* fileInfo,
                        CARDCallback callback);
int32_t CARDDeleteAsync(int32_t chan, const char* fileName, CARDCallback callback);
int32_t CARDFastDeleteAsync(int32_t chan, int32_t fileNo, CARDCallback callback);
int32_t CARDFormatAsync(int32_t chan, CARDCallback callback);
int32_t CARDRenameAsync(int32_t chan, const char* oldName, const char* newName, CARDCallback callback);
int32_t CARDSetStatusAsync(int32_t chan, int32_t fileNo, const CARDStat* stat, CARDCallback callback);
int32_t CARDReadAsync(CARDFileInfo* fileInfo, void* buffer, int32_t length, int32_t offset,
                      CARDCallback callback);
int32_t CARDWriteAsync(CARDFileInfo* fileInfo, const void* buffer, int32_t length, int32_t offset,
                       CARDCallback callback);

// Accepted and ignored: 0 for a valid channel.
int32_t CARDGetAttributes(int32_t chan, int32_t fileNo, uint8_t* attributes);
int32_t CARDGetMemSize(int32_t chan, uint16_t* size);
int32_t CARDGetXferredBytes(int32_t chan);
int32_t CARDSetAttributes(int32_t chan, int32_t fileNo, uint8_t attributes);
int32_t CARDSetAttributesAsync(int32_t chan, int32_t fileNo, uint8_t attributes, CARDCallback callback);
int32_t __CARDGetStatusEx(int32_t chan, int32_t fileNo, void* entry);
int32_t __CARDSetStatusEx(int32_t chan, int32_t fileNo, void* entry);

// ---- beyond the SDK ----

// "EUR", "JAP" or "USA" by the fourth character of a 4-character game code;
// empty for any other code.
std::string card_region(const char* gameCode);
// base/region/"Card A" (kind 1) or base/"MemoryCardA.<region>.raw"; empty
// when the base or the region is missing.
std::filesystem::path default_card_path(const std::filesystem::path& base, const char* gameCode,
                                        int32_t kind, uint32_t slot);
// The slot's card path for a kind as UTF-8 into `buffer` when it fits;
// returns the size it needs (with the NUL), 0 when there is none.
uint32_t CARDGetPath(const char* gameCode, int32_t kind, uint32_t slot, char* buffer, uint32_t bufferSize);
int32_t CARDGetPathKind(uint32_t slot);
// Before CARDInit only (fatal afterwards); a slot above 1 means both.
void CARDSetBasePath(const char* utf8Path, uint32_t slot);
void CARDDetectDolphin(uint32_t slot);
// 0 raw image, 1 GCI folder (the default); takes effect at CARDInit.
void CARDSetBackendKind(int32_t setting);
int32_t CARDGetBackendKind();
void CARDSetCodes(int32_t chan, const char* gameCode, const char* makerCode);
bool CARDGetModeFlag();
bool CARDSetModeFlag(bool flag);
// Closes and reopens a slot's card at its path.
bool CARDReloadCard(int32_t chan);

// Tools on a raw image of their own (never a slot's).
bool CARDRawListFiles(const char* imagePath, const char* gameCode, const char* makerCode,
                      CARDListCallback callback, void* userData);
uint32_t CARDRawExportGci(const char* imagePath, const char* gameCode, const char* makerCode,
                          const char* fileName, uint8_t* buffer, uint32_t bufferSize);
bool CARDRawImportGci(const char* imagePath, const uint8_t* gci, uint32_t size, bool replace);
bool CARDRawDeleteFile(const char* imagePath, const char* gameCode, const char* makerCode,
                       const char* fileName);

namespace detail {
// Back to the state before CARDInit: back ends closed, paths and settings at
// their start values. For tests, which need a fresh library per case.
void reset_card_library();
}  // namespace detail

}  // namespace kestrel::card
