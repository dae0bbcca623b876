// The CARD handlers: guest arguments and big-endian records in, memory-card
// API calls on channel 0, results and records back into guest memory.
// Completions of the asynchronous calls run later from the interrupt queue.
#include "hle/card_service.h"

#include <cstring>
#include <mutex>

#include "hle/card_records.h"
#include "kestrel/card/card_api.h"
#include "runtime/guest_call.h"
#include "runtime/hle_registry.h"
#include "runtime/interrupts.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "util/file_util.h"

namespace hle {

namespace card = kestrel::card;
using card::CARDFileInfo;
using card::CARDStat;

namespace {

// Also the answer for a channel other than 0, since cardPresent() treats both cases alike.
constexpr int32_t kNoCard = card::CARD_RESULT_NOCARD;
// The answer to guest addresses that are not plain memory.
constexpr int32_t kBadAddress = card::CARD_RESULT_FATAL_ERROR;
// What the game sees instead of a GCI folder's serial of 0: "PSQT", then 1.
constexpr uint64_t kFolderSerial = uint64_t{0x50535154} << 32 | 1;
constexpr uint32_t kPathBufferSize = 1024;

// Set by the first ensureCardInit() and not cleared here. It has no lock of its own; the handlers
// reach it while holding cardCalls().
bool g_cardInitialised = false;

// Held for the whole of each CARD call; shutdown takes it and keeps it.
std::timed_mutex& cardCalls() {
  // A timed mutex, because endCardOperations() must be able to give up waiting.
  static auto* const m = new std::timed_mutex;  // never destroyed: a guest thread may wait on it at exit
  return *m;
}

// Turns a handler into a plain function of the same signature that holds cardCalls() from start to
// end. The mutex is not recursive, so a handler must not run guest code that could make another
// CARD call before it returns; that is why callbacks are posted and not called on the spot.
template <void (*Handler)(guest::Ctx&)>
void whole(guest::Ctx& ctx) {
  // Once endCardOperations() has succeeded, a guest thread blocks here for good and its handler
  // never starts.
  std::lock_guard lock(cardCalls());
  Handler(ctx);
}

// Results go back in r3, the register that also carried the first argument, so a handler must be
// done with that argument before it calls this. A negative code keeps its bits: -1 is stored as
// FFFFFFFF.
void finish(guest::Ctx& ctx, const char* name, int32_t result) {
  ctx.gpr[3] = static_cast<uint32_t>(result);
  if (logEnabled(kLogDebug)) logMessage(kLogDebug, "%s -> %d", name, result);
}

// Channel 0 with a card that probes as present.
bool cardPresent(const guest::Ctx& ctx) { return ctx.gpr[3] == 0 && card::CARDProbe(0); }

// Logs the address and hands back the error code, so that a handler can pass the call straight to
// finish() or assign it to its result.
int32_t badAddress(const char* what, uint32_t address) {
  logMessage(kLogError, "CARD: %s at %08X is not in guest memory", what, address);
  return kBadAddress;
}

// The game's callback, called later on the guest CPU with (channel, result).
// A null callback is the SDK's "no callback".
void callback(uint32_t function, int32_t chan, int32_t result) {
  if (function == 0) return;
  // The values are captured by copy, because the handler and its registers have moved on by the
  // time this runs.
  sched::postInterrupt([function, chan, result](guest::Ctx& ctx) {
    guest::call(ctx, function, static_cast<uint32_t>(chan), static_cast<uint32_t>(result));
  });
}

int32_t s32(uint32_t value) { return static_cast<int32_t>(value); }

// ---- the card ----

void HLE_CARDInit(guest::Ctx& ctx) {
  ensureCardInit();
  // r3 is handed back as it came in, so the call changes no register.
  finish(ctx, "HLE_CARDInit", s32(ctx.gpr[3]));
}

void HLE_CARDMount(guest::Ctx& ctx) {
  ensureCardInit();
  // Only the channel is looked at; the other argument registers are not used. The argument is
  // worked out before finish() overwrites r3.
  finish(ctx, "HLE_CARDMount", cardPresent(ctx) ? card::CARDMount(0) : kNoCard);
}

void HLE_CARDUnmount(guest::Ctx& ctx) {
  ensureCardInit();
  int32_t result = kNoCard;
  if (ctx.gpr[3] == 0) {
    // The probe is repeated after the unmount, so the answer tells whether a card is present now
    // and not how the unmount itself went.
    if (card::CARDProbe(0)) card::CARDUnmount(0);
    result = card::CARDProbe(0) ? card::CARD_RESULT_READY : kNoCard;
  }
  finish(ctx, "HLE_CARDUnmount", result);
}

void HLE_CARDProbeEx(guest::Ctx& ctx) {
  ensureCardInit();
  if (!cardPresent(ctx)) return finish(ctx, "HLE_CARDProbeEx", kNoCard);
  int32_t memSize = 0, sectorSize = 0;
  int32_t result = card::CARDProbeEx(0, &memSize, &sectorSize);
  if (logEnabled(kLogDebug))
    logMessage(kLogDebug, "CARDProbeEx(%d): memSize %d sectorSize %d", s32(ctx.gpr[3]), memSize, sectorSize);
  // The outputs are stored whatever the result is, and hold 0 where the call left them alone. A
  // bad address replaces the card's own result; if both are bad, both are logged and the code is
  // the same.
  if (!storeOut32(ctx.gpr[4], static_cast<uint32_t>(memSize))) result = badAddress("size output", ctx.gpr[4]);
  if (!storeOut32(ctx.gpr[5], static_cast<uint32_t>(sectorSize)))
    result = badAddress("sector size output", ctx.gpr[5]);
  finish(ctx, "HLE_CARDProbeEx", result);
}

void HLE_CARDCheck(guest::Ctx& ctx) {
  ensureCardInit();
  finish(ctx, "HLE_CARDCheck", cardPresent(ctx) ? card::CARDCheck(0) : kNoCard);
}

void HLE_CARDCheckAsync(guest::Ctx& ctx) {
  ensureCardInit();
  const int32_t result = cardPresent(ctx) ? card::CARDCheck(0) : kNoCard;
  // The check has already run by now; only the report to the game is late. On failure no callback
  // is posted, and the game learns of it from the returned code alone.
  if (result == card::CARD_RESULT_READY) callback(ctx.gpr[4], 0, 0);
  finish(ctx, "HLE_CARDCheckAsync", result);
}

void HLE_CARDGetResultCode(guest::Ctx& ctx) {
  ensureCardInit();
  finish(ctx, "HLE_CARDGetResultCode", cardPresent(ctx) ? card::CARDGetResultCode(0) : kNoCard);
}

void HLE_CARDFreeBlocks(guest::Ctx& ctx) {
  ensureCardInit();
  if (!cardPresent(ctx)) return finish(ctx, "HLE_CARDFreeBlocks", kNoCard);
  int32_t bytes = 0, files = 0;
  int32_t result = card::CARDFreeBlocks(0, &bytes, &files);
  // The counts come from a query that changes nothing on the card, so the addresses can be checked
  // after the call. An output address of 0 is skipped and leaves the result as it is.
  if (!storeOut32(ctx.gpr[4], static_cast<uint32_t>(bytes))) result = badAddress("free bytes output", ctx.gpr[4]);
  if (!storeOut32(ctx.gpr[5], static_cast<uint32_t>(files))) result = badAddress("free files output", ctx.gpr[5]);
  finish(ctx, "HLE_CARDFreeBlocks", result);
}

void HLE_CARDGetSectorSize(guest::Ctx& ctx) {
  ensureCardInit();
  if (!cardPresent(ctx)) return finish(ctx, "HLE_CARDGetSectorSize", kNoCard);
  uint32_t size = 0;
  int32_t result = card::CARDGetSectorSize(0, &size);
  if (!storeOut32(ctx.gpr[4], size)) result = badAddress("sector size output", ctx.gpr[4]);
  finish(ctx, "HLE_CARDGetSectorSize", result);
}

void HLE_CARDGetSerialNo(guest::Ctx& ctx) {
  ensureCardInit();
  if (!cardPresent(ctx)) return finish(ctx, "HLE_CARDGetSerialNo", kNoCard);
  uint64_t serial = 0;
  int32_t result = card::CARDGetSerialNo(0, &serial);
  // Only a successful answer is replaced; after a failure the 0 is stored as it is, along with the
  // error code.
  if (result == card::CARD_RESULT_READY && serial == 0) serial = kFolderSerial;
  if (!storeOut64(ctx.gpr[4], serial)) result = badAddress("serial output", ctx.gpr[4]);
  finish(ctx, "HLE_CARDGetSerialNo", result);
}

// Shared by both format handlers. The card is formatted before either returns; the asynchronous
// one also posts the callback from r4, and only on success. The synchronous one does not look at
// r4.
void formatCard(guest::Ctx& ctx, const char* name, bool async) {
  ensureCardInit();
  const int32_t result = cardPresent(ctx) ? card::CARDFormat(0) : kNoCard;
  if (async && result == card::CARD_RESULT_READY) callback(ctx.gpr[4], 0, 0);
  if (!async) logMessage(kLogInfo, "memory card: format -> %d", result);
  finish(ctx, name, result);
}

void HLE_CARDFormat(guest::Ctx& ctx) { formatCard(ctx, "HLE_CARDFormat", false); }
void HLE_CARDFormatAsync(guest::Ctx& ctx) { formatCard(ctx, "HLE_CARDFormatAsync", true); }

// ---- opening, creating and closing files ----

void HLE_CARDOpen(guest::Ctx& ctx) {
  ensureCardInit();
  if (!cardPresent(ctx)) return finish(ctx, "HLE_CARDOpen", kNoCard);
  const GuestText name = readGuestText(ctx.gpr[4]);
  if (!name.readable) return finish(ctx, "HLE_CARDOpen", badAddress("file name", ctx.gpr[4]));
  // Checked before the card is touched, so a file is never opened for a game that could not
  // receive its record.
  if (!outputWritable(ctx.gpr[5], kGuestCardFileInfoSize))
    return finish(ctx, "HLE_CARDOpen", badAddress("file information", ctx.gpr[5]));
  CARDFileInfo info{};
  const int32_t result = card::CARDOpen(0, name.c_str(), &info);
  // The return value can be ignored: the same range has just passed outputWritable(), and an
  // address of 0 is skipped. After a failed open the guest's record keeps its old contents.
  if (result == card::CARD_RESULT_READY) writeCardFileInfo(ctx.gpr[5], info);
  if (logEnabled(kLogDebug)) logMessage(kLogDebug, "CARDOpen '%s' -> %d", name.printable(), result);
  finish(ctx, "HLE_CARDOpen", result);
}

void HLE_CARDClose(guest::Ctx& ctx) {
  ensureCardInit();
  CARDFileInfo info{};
  // r3 holds a record address here, not a channel, so cardPresent() cannot be used; the channel
  // comes from the record itself. Address 0 is refused.
  if (!readCardFileInfo(ctx.gpr[3], &info))
    return finish(ctx, "HLE_CARDClose", badAddress("file information", ctx.gpr[3]));
  finish(ctx, "HLE_CARDClose", card::CARDClose(&info));
}

// Arguments are the channel in r3, the name in r4, the size in r5, the record in r6 and, for the
// asynchronous form, the callback in r7. Name and record address are both checked before
// CARDCreate, since a refusal after it would report failure for a file that is already on the
// card.
void createFile(guest::Ctx& ctx, const char* handler, bool async) {
  ensureCardInit();
  if (!cardPresent(ctx)) return finish(ctx, handler, kNoCard);
  const GuestText name = readGuestText(ctx.gpr[4]);
  if (!name.readable) return finish(ctx, handler, badAddress("file name", ctx.gpr[4]));
  if (!outputWritable(ctx.gpr[6], kGuestCardFileInfoSize))
    return finish(ctx, handler, badAddress("file information", ctx.gpr[6]));
  CARDFileInfo info{};
  const uint32_t size = ctx.gpr[5];
  const int32_t result = card::CARDCreate(0, name.c_str(), size, &info);
  if (result == card::CARD_RESULT_READY) {
    // The record is filled in before the callback is posted, so the callback finds it complete.
    writeCardFileInfo(ctx.gpr[6], info);
    if (async) callback(ctx.gpr[7], 0, 0);
  }
  logMessage(kLogInfo, "memory card: create '%s' (%u bytes) -> %d", name.printable(), size, result);
  finish(ctx, handler, result);
}

void HLE_CARDCreate(guest::Ctx& ctx) { createFile(ctx, "HLE_CARDCreate", false); }
void HLE_CARDCreateAsync(guest::Ctx& ctx) { createFile(ctx, "HLE_CARDCreateAsync", true); }

// ---- data transfer ----

void readFile(guest::Ctx& ctx, const char* handler, bool async) {
  ensureCardInit();
  CARDFileInfo info{};
  const uint32_t address = ctx.gpr[4], length = ctx.gpr[5], offset = ctx.gpr[6];
  if (!readCardFileInfo(ctx.gpr[3], &info)) return finish(ctx, handler, badAddress("file information", ctx.gpr[3]));
  // The span covers the full length, so a buffer that only starts in guest memory is refused
  // before anything is read. The card API then works directly on guest memory, without a buffer in
  // between.
  const auto buffer = guest::hostSpan(address, length);
  if (!buffer) return finish(ctx, handler, badAddress("read buffer", address));
  const int32_t result = card::CARDRead(&info, buffer->data(), s32(length), s32(offset));
  // The callback gets 0 as its result, not the number of bytes read.
  if (async && result == card::CARD_RESULT_READY) callback(ctx.gpr[7], info.chan, 0);
  if (logEnabled(kLogDebug)) {
    if (!async) {
      logMessage(kLogDebug, "CARDRead file %d len %X off %X -> %d", info.fileNo, length, offset, result);
    } else {
      uint32_t words[4] = {};
      // Asked for again with 16 bytes, because the buffer may be shorter: a read of 8 bytes at the
      // very end of RAM passes the check above but not this one, and the words are then logged as
      // 0.
      if (const auto head = guest::hostSpan(address, sizeof words))
        for (int i = 0; i < 4; ++i) words[i] = guest::readBe32(head->data() + 4 * i);
      logMessage(kLogDebug, "CARDReadAsync file %d len %X off %X -> %d: %08X %08X %08X %08X", info.fileNo,
                 length, offset, result, words[0], words[1], words[2], words[3]);
    }
  }
  finish(ctx, handler, result);
}

void HLE_CARDRead(guest::Ctx& ctx) { readFile(ctx, "HLE_CARDRead", false); }
void HLE_CARDReadAsync(guest::Ctx& ctx) { readFile(ctx, "HLE_CARDReadAsync", true); }

// The mirror of readFile() with the same registers: the guest buffer is the source, and it has
// been read by the time the handler returns, so the game may reuse it at once.
void writeFile(guest::Ctx& ctx, const char* handler, bool async) {
  ensureCardInit();
  CARDFileInfo info{};
  const uint32_t address = ctx.gpr[4], length = ctx.gpr[5];
  if (!readCardFileInfo(ctx.gpr[3], &info)) return finish(ctx, handler, badAddress("file information", ctx.gpr[3]));
  const auto buffer = guest::hostSpan(address, length);
  if (!buffer) return finish(ctx, handler, badAddress("write buffer", address));
  const int32_t result = card::CARDWrite(&info, buffer->data(), s32(length), s32(ctx.gpr[6]));
  if (async && result == card::CARD_RESULT_READY) callback(ctx.gpr[7], info.chan, 0);
  finish(ctx, handler, result);
}

void HLE_CARDWrite(guest::Ctx& ctx) { writeFile(ctx, "HLE_CARDWrite", false); }
void HLE_CARDWriteAsync(guest::Ctx& ctx) { writeFile(ctx, "HLE_CARDWriteAsync", true); }

// ---- deleting and renaming ----

void HLE_CARDFastDeleteAsync(guest::Ctx& ctx) {
  ensureCardInit();
  // The file is named by its number in r4 and not by a text, so there is no guest memory to check;
  // the callback is in r5.
  const int32_t result = cardPresent(ctx) ? card::CARDFastDelete(0, s32(ctx.gpr[4])) : kNoCard;
  if (result == card::CARD_RESULT_READY) callback(ctx.gpr[5], 0, 0);
  finish(ctx, "HLE_CARDFastDeleteAsync", result);
}

void HLE_CARDDelete(guest::Ctx& ctx) {
  ensureCardInit();
  if (!cardPresent(ctx)) return finish(ctx, "HLE_CARDDelete", kNoCard);
  const GuestText name = readGuestText(ctx.gpr[4]);
  if (!name.readable) return finish(ctx, "HLE_CARDDelete", badAddress("file name", ctx.gpr[4]));
  // An address of 0 for the name reaches the card API as a null pointer, while the log line below
  // prints it as an empty text.
  const int32_t result = card::CARDDelete(0, name.c_str());
  logMessage(kLogInfo, "memory card: delete '%s' -> %d", name.printable(), result);
  finish(ctx, "HLE_CARDDelete", result);
}

void HLE_CARDRenameAsync(guest::Ctx& ctx) {
  ensureCardInit();
  if (!cardPresent(ctx)) return finish(ctx, "HLE_CARDRenameAsync", kNoCard);
  // Both names are copied out and checked before the rename, so a bad second address cannot leave
  // the work half done.
  const GuestText oldName = readGuestText(ctx.gpr[4]), newName = readGuestText(ctx.gpr[5]);
  if (!oldName.readable) return finish(ctx, "HLE_CARDRenameAsync", badAddress("file name", ctx.gpr[4]));
  if (!newName.readable) return finish(ctx, "HLE_CARDRenameAsync", badAddress("file name", ctx.gpr[5]));
  const int32_t result = card::CARDRename(0, oldName.c_str(), newName.c_str());
  if (result == card::CARD_RESULT_READY) callback(ctx.gpr[6], 0, 0);
  finish(ctx, "HLE_CARDRenameAsync", result);
}

// ---- status records ----

void HLE_CARDGetStatus(guest::Ctx& ctx) {
  ensureCardInit();
  if (!cardPresent(ctx)) return finish(ctx, "HLE_CARDGetStatus", kNoCard);
  // Refused up front, so the later writeCardStat() cannot fail and its return value is not looked
  // at.
  if (!outputWritable(ctx.gpr[5], kGuestCardStatSize))
    return finish(ctx, "HLE_CARDGetStatus", badAddress("status record", ctx.gpr[5]));
  CARDStat stat{};
  const int32_t result = card::CARDGetStatus(0, s32(ctx.gpr[4]), &stat);
  // The guest's record is touched only on success; otherwise it keeps what it held.
  if (result == card::CARD_RESULT_READY) writeCardStat(ctx.gpr[5], stat);
  finish(ctx, "HLE_CARDGetStatus", result);
}

// Shared by both set-status handlers: file number in r4, record in r5, callback in r6. Unlike an
// output, a record address of 0 is an error here, because there would be nothing to read.
void setStatus(guest::Ctx& ctx, const char* handler, bool async) {
  ensureCardInit();
  if (!cardPresent(ctx)) return finish(ctx, handler, kNoCard);
  CARDStat stat{};
  if (!readCardStat(ctx.gpr[5], &stat)) return finish(ctx, handler, badAddress("status record", ctx.gpr[5]));
  const int32_t result = card::CARDSetStatus(0, s32(ctx.gpr[4]), &stat);
  if (async && result == card::CARD_RESULT_READY) callback(ctx.gpr[6], 0, 0);
  finish(ctx, handler, result);
}

void HLE_CARDSetStatus(guest::Ctx& ctx) { setStatus(ctx, "HLE_CARDSetStatus", false); }
void HLE_CARDSetStatusAsync(guest::Ctx& ctx) { setStatus(ctx, "HLE_CARDSetStatusAsync", true); }

// Exists for its side effect: the comma expression runs initCard() during static initialisation
// and yields true. registerHandler() must therefore work before main() starts.
[[maybe_unused]] const bool g_cardRegistered = (initCard(), true);

}  // namespace

void ensureCardInit() {
  if (g_cardInitialised) return;
  // Set before the work, so the steps below are tried once and not repeated by later calls,
  // whatever their outcome.
  g_cardInitialised = true;
  // One byte longer than each code and zero-filled: the 4 and 2 characters copied from guest
  // memory bring no terminator of their own.
  char game[5] = {}, maker[3] = {};
  std::memcpy(game, guest::ramAt(0x80000000), 4);
  std::memcpy(maker, guest::ramAt(0x80000004), 2);
  // The path depends on the kind: for a GCI folder it is the folder itself, for a raw image it is
  // a file whose parent folder is needed.
  const int32_t kind = card::CARDGetBackendKind() == card::kBackendGciFolder ? card::kCardKindGciFolder
                                                                            : card::kCardKindRawImage;
  char path[kPathBufferSize];
  // Without a path, both the folder and the log line are skipped, but CARDInit below still runs.
  if (card::CARDGetPath(game, kind, 0, path, sizeof path) > 0) {
    // The folder of card A, or the folder the raw image goes into.
    const std::string folder = kind == card::kCardKindGciFolder ? std::string(path) : parent_folder_utf8(path);
    ::create_directory(path_from_utf8(folder));
    logMessage(kLogInfo, "memory card A: %s (game %s, maker %s)", path, game, maker);
  }
  // Comes after the folder has been created, so that the card API finds it in place when it opens
  // the card.
  card::CARDInit(game, maker);
}

bool endCardOperations(std::chrono::milliseconds limit) {
  // On success the mutex is kept locked on purpose: unlocking it would let a waiting handler
  // start. Call this once, since a thread that already owns a timed mutex must not try to lock it
  // again. On a timeout nothing is held, so later card calls can still start.
  if (cardCalls().try_lock_for(limit)) return true;
  logMessage(kLogError, "memory card: a card call did not finish within %lld ms of shutdown",
             static_cast<long long>(limit.count()));
  return false;
}

// Each handler is registered through whole<>, and a new one must be too: called directly, it could
// overlap another CARD call, and endCardOperations() would not wait for it.
void initCard() {
  registerHandler("CARDInit", whole<HLE_CARDInit>);
  registerHandler("CARDGetResultCode", whole<HLE_CARDGetResultCode>);
  registerHandler("CARDProbeEx", whole<HLE_CARDProbeEx>);
  registerHandler("CARDMount", whole<HLE_CARDMount>);
  registerHandler("CARDUnmount", whole<HLE_CARDUnmount>);
  registerHandler("CARDCheck", whole<HLE_CARDCheck>);
  registerHandler("CARDCheckAsync", whole<HLE_CARDCheckAsync>);
  registerHandler("CARDFormat", whole<HLE_CARDFormat>);
  registerHandler("CARDFormatAsync", whole<HLE_CARDFormatAsync>);
  registerHandler("CARDFreeBlocks", whole<HLE_CARDFreeBlocks>);
  registerHandler("CARDGetSerialNo", whole<HLE_CARDGetSerialNo>);
  registerHandler("CARDOpen", whole<HLE_CARDOpen>);
  registerHandler("CARDClose", whole<HLE_CARDClose>);
  registerHandler("CARDCreate", whole<HLE_CARDCreate>);
  registerHandler("CARDCreateAsync", whole<HLE_CARDCreateAsync>);
  registerHandler("CARDRead", whole<HLE_CARDRead>);
  registerHandler("CARDReadAsync", whole<HLE_CARDReadAsync>);
  registerHandler("CARDWrite", whole<HLE_CARDWrite>);
  registerHandler("CARDWriteAsync", whole<HLE_CARDWriteAsync>);
  registerHandler("CARDDelete", whole<HLE_CARDDelete>);
  registerHandler("CARDFastDeleteAsync", whole<HLE_CARDFastDeleteAsync>);
  registerHandler("CARDGetStatus", whole<HLE_CARDGetStatus>);
  registerHandler("CARDSetStatus", whole<HLE_CARDSetStatus>);
  registerHandler("CARDSetStatusAsync", whole<HLE_CARDSetStatusAsync>);
  registerHandler("CARDRenameAsync", whole<HLE_CARDRenameAsync>);
  registerHandler("CARDGetSectorSize", whole<HLE_CARDGetSectorSize>);
}

}  // namespace hle
