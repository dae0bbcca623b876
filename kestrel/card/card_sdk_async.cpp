// The SDK's asynchronous CARD functions finish at once: the synchronous
// function runs to its end and the callback follows before they return. Also
// the SDK functions this library accepts and ignores.
#include "kestrel/card/card_api.h"
#include "kestrel/card/card_log.h"
#include "kestrel/card/card_sdk.h"

namespace kestrel::card {

namespace {

// The callback runs inside the caller's own call: a CARD function started from it nests here and
// ends before the first one returns. Callback and caller get the same code.
int32_t finish(int32_t chan, int32_t result, CARDCallback callback) {
  if (callback) callback(chan, result);
  return result;
}

// Answers 0 for both channels without looking at the slot, so a missing card goes unnoticed here.
// The callers do not pass their other arguments on, so output arguments keep their old contents.
int32_t stubbed(int32_t chan, const char* name) {
  if (!valid_channel(chan)) return CARD_RESULT_FATAL_ERROR;
  Log.debug("{} is stubbed.", name);
  return CARD_RESULT_READY;
}

}  // namespace

int32_t CARDCreateAsync(int32_t chan, const char* fileName, uint32_t size, CARDFileInfo* fileInfo,
                        CARDCallback callback) {
  // A bad channel is turned away before `finish`, so it gets no callback; later errors do get one.
  // Channel 2 returns -128 in silence, while channel 1 without a card calls back with -3 and
  // returns -3. The other functions here that take a channel and call `finish` keep the same rule.
  if (!valid_channel(chan)) return CARD_RESULT_FATAL_ERROR;
  return finish(chan, CARDCreate(chan, fileName, size, fileInfo), callback);
}

int32_t CARDDeleteAsync(int32_t chan, const char* fileName, CARDCallback callback) {
  if (!valid_channel(chan)) return CARD_RESULT_FATAL_ERROR;
  return finish(chan, CARDDelete(chan, fileName), callback);
}

int32_t CARDFastDeleteAsync(int32_t chan, int32_t fileNo, CARDCallback callback) {
  if (!valid_channel(chan)) return CARD_RESULT_FATAL_ERROR;
  return finish(chan, CARDFastDelete(chan, fileNo), callback);
}

int32_t CARDFormatAsync(int32_t chan, CARDCallback callback) {
  if (!valid_channel(chan)) return CARD_RESULT_FATAL_ERROR;
  return finish(chan, CARDFormat(chan), callback);
}

int32_t CARDRenameAsync(int32_t chan, const char* oldName, const char* newName, CARDCallback callback) {
  if (!valid_channel(chan)) return CARD_RESULT_FATAL_ERROR;
  return finish(chan, CARDRename(chan, oldName, newName), callback);
}

int32_t CARDSetStatusAsync(int32_t chan, int32_t fileNo, const CARDStat* stat, CARDCallback callback) {
  if (!valid_channel(chan)) return CARD_RESULT_FATAL_ERROR;
  return finish(chan, CARDSetStatus(chan, fileNo, stat), callback);
}

// These two call back also for a bad channel, with the record's channel.
int32_t CARDReadAsync(CARDFileInfo* fileInfo, void* buffer, int32_t length, int32_t offset,
                      CARDCallback callback) {
  const int32_t result = CARDRead(fileInfo, buffer, length, offset);
  // A null record has no channel to call back with, so its -128 is only returned.
  return fileInfo ? finish(fileInfo->chan, result, callback) : result;
}

int32_t CARDWriteAsync(CARDFileInfo* fileInfo, const void* buffer, int32_t length, int32_t offset,
                       CARDCallback callback) {
  // CARDWrite includes the commit, so a callback that gets 0 knows that the write and its commit
  // have both succeeded.
  const int32_t result = CARDWrite(fileInfo, buffer, length, offset);
  return fileInfo ? finish(fileInfo->chan, result, callback) : result;
}

int32_t CARDGetAttributes(int32_t chan, int32_t, uint8_t*) { return stubbed(chan, "CARDGetAttributes"); }
int32_t CARDGetMemSize(int32_t chan, uint16_t*) { return stubbed(chan, "CARDGetMemSize"); }
int32_t CARDSetAttributes(int32_t chan, int32_t, uint8_t) { return stubbed(chan, "CARDSetAttributes"); }
int32_t CARDSetAttributesAsync(int32_t chan, int32_t, uint8_t, CARDCallback) {
  return stubbed(chan, "CARDSetAttributesAsync");
}
int32_t __CARDGetStatusEx(int32_t chan, int32_t, void*) { return stubbed(chan, "__CARDGetStatusEx"); }
int32_t __CARDSetStatusEx(int32_t chan, int32_t, void*) { return stubbed(chan, "__CARDSetStatusEx"); }

int32_t CARDGetXferredBytes(int32_t chan) {
  int32_t result = CARD_RESULT_READY;
  // The slot is checked as well, so a missing card gives -3 here, unlike in the stubs above. With
  // a card the answer is 0, which a caller can also read as a count of no bytes.
  if (!checked_slot(chan, &result)) return result;
  return stubbed(chan, "CARDGetXferredBytes");
}

}  // namespace kestrel::card
