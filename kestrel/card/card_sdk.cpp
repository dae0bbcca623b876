// The SDK's CARD functions: each turns into one back-end operation on the
// channel's slot, followed by a commit when it changed the card.
#include "kestrel/card/card_sdk.h"

#include "kestrel/card/card_api.h"
#include "kestrel/card/card_library.h"
#include "kestrel/card/card_log.h"
#include "platform/path_status.h"
#include "util/file_util.h"

namespace kestrel::card {

namespace {

// Only the log lines use this: the back end is handed the caller's own pointer, null included,
// while the formatter gets a string it can print.
const char* text(const char* name) { return name ? name : ""; }

// A failed change keeps its own code and is not committed. After a successful one the commit's
// code is the answer, so a change that was made but not committed still comes back as an error.
int32_t commit_if_ok(ICard& card, int32_t result) { return result == CARD_RESULT_READY ? card.commit() : result; }

// A null `info` is allowed: the file is then created or opened all the same, and the caller gets
// only the result code.
void fill(CARDFileInfo* info, int32_t chan, const FileHandle& handle) {
  if (!info) return;
  info->chan = chan;
  info->fileNo = handle.fileNo;
  info->offset = handle.offset;
}

// The back end of a file information's channel, or null with the code.
ICard* file_slot(const CARDFileInfo* info, int32_t* result) {
  if (!info) {
    *result = CARD_RESULT_FATAL_ERROR;
    return nullptr;
  }
  // The image check stays on here, so opening a file once is not enough: a raw image that has gone
  // since then ends the next read, write or close with -3.
  return checked_slot(info->chan, result);
}

// A game looks for its saves on every start: on a new card they are not
// there yet, which is no error.
int32_t open_failure_level(int32_t result) { return result == CARD_RESULT_NOFILE ? 1 : 3; }

}  // namespace

ICard* checked_slot(int32_t chan, int32_t* result, bool imageCheck) {
  // This has to come first, because `chan` is used as the index into the slots below.
  if (!valid_channel(chan)) {
    *result = CARD_RESULT_FATAL_ERROR;
    return nullptr;
  }
  CardLibrary& lib = card_library();
  ICard* card = lib.slots[chan].get();
  // The path is looked up afresh on each checked call. Any answer but Present counts as no card,
  // so a path whose state cannot be told gives -3 as well. In the GCI folder setting the path is
  // not looked at.
  if (!card || (imageCheck && lib.kindSetting != kBackendGciFolder &&
                platform::queryPathStatus(path_to_utf8(card->path()).c_str(), nullptr) !=
                    platform::PathStatus::Present)) {
    *result = CARD_RESULT_NOCARD;
    return nullptr;
  }
  return card;
}

// ---- the card ----

int32_t CARDMount(int32_t chan) { return valid_channel(chan) ? CARD_RESULT_READY : CARD_RESULT_FATAL_ERROR; }

int32_t CARDMountAsync(int32_t chan, void*, CARDCallback, CARDCallback attachCallback) {
  if (!valid_channel(chan)) return CARD_RESULT_FATAL_ERROR;
  // The callback gets the card's status, while the return value speaks only for the channel: a
  // broken card gives the callback -6 and the caller 0. With no back end in the slot the callback
  // is not called, and the result is still 0.
  if (ICard* card = card_library().slots[chan].get(); card && attachCallback) attachCallback(chan, card->status());
  return CARD_RESULT_READY;
}

int32_t CARDUnmount(int32_t chan) { return valid_channel(chan) ? CARD_RESULT_NOCARD : CARD_RESULT_FATAL_ERROR; }

// A slot that does not exist holds no card.
bool CARDProbe(int32_t chan) {
  if (!valid_channel(chan) || !card_library().slots[chan]) return false;
  // Any code but -3 counts as a card being there, so one that the probe reports as broken (-6)
  // still gives true.
  return card_library().slots[chan]->probe(card_library().paths[chan]).result != CARD_RESULT_NOCARD;
}

int32_t CARDProbeEx(int32_t chan, int32_t* memSize, int32_t* sectorSize) {
  int32_t result = CARD_RESULT_READY;
  // No image check here: the probe is given the slot's path and its own result goes to the caller.
  // A slot without a back end still ends with -3.
  ICard* card = checked_slot(chan, &result, false);
  if (!card) return result;
  const ProbeResult probe = card->probe(card_library().paths[chan]);
  // Both sizes are written whatever the probe's result was, so a caller has to look at the
  // returned code before using them.
  if (memSize) *memSize = probe.sizeMbit;
  if (sectorSize) *sectorSize = probe.sectorSize;
  return probe.result;
}

int32_t CARDCheck(int32_t chan) {
  int32_t result = CARD_RESULT_READY;
  ICard* card = checked_slot(chan, &result);
  return card ? card->status() : result;
}

int32_t CARDCheckEx(int32_t chan, int32_t*) { return CARDCheck(chan); }
int32_t CARDGetResultCode(int32_t chan) { return CARDCheck(chan); }

int32_t CARDCheckAsync(int32_t chan, CARDCallback callback) {
  int32_t result = CARD_RESULT_READY;
  ICard* card = checked_slot(chan, &result);
  // Without a usable slot the code is only returned and the callback is not called.
  if (!card) return result;
  if (callback) callback(chan, card->status());
  // The status is read again after the callback, so a change the callback made to the card can
  // show in the return value.
  return card->status();
}

int32_t CARDCheckExAsync(int32_t chan, int32_t*, CARDCallback callback) {
  int32_t result = CARD_RESULT_READY;
  // The one difference from CARDCheckAsync is that the image check is off: when a raw image's file
  // has gone, the answer is the status the back end holds and not -3.
  ICard* card = checked_slot(chan, &result, false);
  if (!card) return result;
  if (callback) callback(chan, card->status());
  return card->status();
}

int32_t CARDFormat(int32_t chan) {
  int32_t result = CARD_RESULT_READY;
  ICard* card = checked_slot(chan, &result);
  // The size is in Mbit: 128 Mbit are 16 MiB, or 2048 blocks of 8192 bytes. The back end's code is
  // returned as it is; no commit follows here, unlike after the changes to files.
  return card ? card->format(chan, 128, 0) : result;
}

int32_t CARDFreeBlocks(int32_t chan, int32_t* bytesNotUsed, int32_t* filesNotUsed) {
  int32_t result = CARD_RESULT_READY;
  ICard* card = checked_slot(chan, &result);
  if (!card) return result;
  card->free_space(bytesNotUsed, filesNotUsed);
  return card->status();
}

int32_t CARDGetSectorSize(int32_t chan, uint32_t* size) {
  int32_t result = CARD_RESULT_READY;
  // The size is the same constant for both slots. The slot is looked up only so that a bad channel
  // or a missing card is reported before `size` is written.
  if (!checked_slot(chan, &result)) return result;
  if (size) *size = kBlockSize;
  return CARD_RESULT_READY;
}

int32_t CARDGetSerialNo(int32_t chan, uint64_t* serialNo) {
  int32_t result = CARD_RESULT_READY;
  ICard* card = checked_slot(chan, &result);
  if (!card) return result;
  card->serial(serialNo);
  return CARD_RESULT_READY;
}

int32_t CARDGetEncoding(int32_t chan, uint16_t* encoding) {
  int32_t result = CARD_RESULT_READY;
  ICard* card = checked_slot(chan, &result);
  if (!card) return result;
  card->encoding(encoding);
  return CARD_RESULT_READY;
}

// ---- files ----

int32_t CARDCreate(int32_t chan, const char* fileName, uint32_t size, CARDFileInfo* fileInfo) {
  int32_t result = CARD_RESULT_READY;
  ICard* card = checked_slot(chan, &result);
  if (!card) return result;
  FileHandle handle{-1, 0};
  result = card->create_file(fileName, size, &handle);
  if (result != CARD_RESULT_READY) {
    Log.error("Failed to create file: {}", text(fileName));
    return result;
  }
  // The record is filled before the commit, so it names the new file even when the commit's code
  // is an error. When the creation itself fails, the record is left as it was.
  fill(fileInfo, chan, handle);
  return card->commit();
}

int32_t CARDOpen(int32_t chan, const char* fileName, CARDFileInfo* fileInfo) {
  int32_t result = CARD_RESULT_READY;
  ICard* card = checked_slot(chan, &result);
  if (!card) return result;
  FileHandle handle{-1, 0};
  result = card->open_file(fileName, &handle);
  // On failure the caller's record keeps its old contents, so only a result of 0 makes it usable.
  if (result == CARD_RESULT_READY) fill(fileInfo, chan, handle);
  else Log.log(open_failure_level(result), "Failed to open file: {}", text(fileName));
  return result;
}

int32_t CARDFastOpen(int32_t chan, int32_t fileNo, CARDFileInfo* fileInfo) {
  int32_t result = CARD_RESULT_READY;
  ICard* card = checked_slot(chan, &result);
  if (!card) return result;
  FileHandle handle{-1, 0};
  result = card->open_file_by_index(fileNo, &handle);
  if (result == CARD_RESULT_READY) fill(fileInfo, chan, handle);
  else Log.log(open_failure_level(result), "Failed to open file at idx: {}", fileNo);
  return result;
}

int32_t CARDClose(CARDFileInfo* fileInfo) {
  int32_t result = CARD_RESULT_READY;
  ICard* card = file_slot(fileInfo, &result);
  if (!card) return result;
  // The back end works on a temporary handle made from the record. Whatever it changes in the
  // handle does not reach the record, which keeps its file number after the close.
  FileHandle handle{fileInfo->fileNo, fileInfo->offset};
  result = card->close_file(&handle);
  if (result != CARD_RESULT_READY) Log.error("Failed to close file at idx: {}", fileInfo->fileNo);
  return result;
}

int32_t CARDRead(CARDFileInfo* fileInfo, void* buffer, int32_t length, int32_t offset) {
  int32_t result = CARD_RESULT_READY;
  ICard* card = file_slot(fileInfo, &result);
  if (!card) return result;
  FileHandle handle{fileInfo->fileNo, fileInfo->offset};
  // The position lives only in this call's handle. Each read names its own offset, and the
  // record's offset does not move on, so two reads with the same offset start at the same place.
  card->seek(&handle, static_cast<uint32_t>(offset), 0);
  result = card->read(&handle, buffer, static_cast<uint32_t>(length));
  if (result != CARD_RESULT_READY) Log.error("Failed to read {} bytes from card", length);
  return result;
}

int32_t CARDWrite(CARDFileInfo* fileInfo, const void* buffer, int32_t length, int32_t offset) {
  int32_t result = CARD_RESULT_READY;
  ICard* card = file_slot(fileInfo, &result);
  if (!card) return result;
  FileHandle handle{fileInfo->fileNo, fileInfo->offset};
  card->seek(&handle, static_cast<uint32_t>(offset), 0);
  result = card->write(&handle, buffer, static_cast<uint32_t>(length));
  if (result != CARD_RESULT_READY) {
    Log.error("Failed to write {} bytes to card", length);
    return result;
  }
  // Each successful write is committed before the call returns, so a save written in four pieces
  // makes four commits. A failed write returns above and commits nothing.
  return card->commit();
}

int32_t CARDDelete(int32_t chan, const char* fileName) {
  int32_t result = CARD_RESULT_READY;
  ICard* card = checked_slot(chan, &result);
  if (!card) return result;
  result = card->delete_file(fileName);
  // Only a failure of the delete itself is logged here; a failed commit shows in the return value
  // alone.
  if (result != CARD_RESULT_READY) Log.error("Failed to delete file: {}", text(fileName));
  return commit_if_ok(*card, result);
}

int32_t CARDFastDelete(int32_t chan, int32_t fileNo) {
  int32_t result = CARD_RESULT_READY;
  ICard* card = checked_slot(chan, &result);
  if (!card) return result;
  result = card->delete_file_by_index(fileNo);
  if (result != CARD_RESULT_READY) Log.error("Failed to delete file at idx: {}", fileNo);
  return commit_if_ok(*card, result);
}

int32_t CARDRename(int32_t chan, const char* oldName, const char* newName) {
  int32_t result = CARD_RESULT_READY;
  ICard* card = checked_slot(chan, &result);
  // The rename runs as the argument, before commit_if_ok looks at its code, so the commit sees the
  // new name.
  return card ? commit_if_ok(*card, card->rename_file(oldName, newName)) : result;
}

int32_t CARDGetStatus(int32_t chan, int32_t fileNo, CARDStat* stat) {
  int32_t result = CARD_RESULT_READY;
  ICard* card = checked_slot(chan, &result);
  if (!card) return result;
  // The back end fills a local record, and the caller's is overwritten only on success. With a
  // null `stat` the call still tells by its code whether the status could be read.
  CARDStat local{};
  result = card->get_status(fileNo, &local);
  if (result != CARD_RESULT_READY) Log.error("Failed to get status of file at idx: {}", fileNo);
  else if (stat) *stat = local;
  return result;
}

int32_t CARDSetStatus(int32_t chan, int32_t fileNo, const CARDStat* stat) {
  int32_t result = CARD_RESULT_READY;
  ICard* card = checked_slot(chan, &result);
  if (!card) return result;
  // Tested after the slot, so a missing card is reported as -3 even when `stat` is null as well.
  if (!stat) return CARD_RESULT_FATAL_ERROR;
  const CARDStat copy = *stat;
  result = card->set_status(fileNo, &copy);
  if (result != CARD_RESULT_READY) Log.error("Failed to set status of file at idx: {}", fileNo);
  return commit_if_ok(*card, result);
}

}  // namespace kestrel::card
