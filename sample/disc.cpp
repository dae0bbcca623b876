// The disc part: DVDOpen as the SDK compiles it (a walk of the file table in
// guest memory), and a loader that reads the game's three files with
// asynchronous DVD reads and cancels one more read on the way.
#include "disc.h"

#include "disc_layout.h"
#include "sdk.h"

namespace sample {

using namespace guest::rt;

namespace {

constexpr uint32_t kFstEntrySize = 12;
constexpr uint32_t kReadPriority = 2;

// Whether the guest string at `name` equals the `length` bytes at `part`.
bool nameIs(uint32_t name, uint32_t part, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i)
    if (load8(name + i) != load8(part + i)) return false;
  return load8(name + length) == 0;
}

// The file-table entry of the path, or 0 (the root) when there is none.
uint32_t findEntry(uint32_t path) {
  const uint32_t fst = load32(kFstPointer);
  const uint32_t count = load32(fst + 8);
  const uint32_t names = fst + count * kFstEntrySize;
  uint32_t i = 1, end = count;
  while (load8(path) != 0) {
    uint32_t length = 0;
    while (load8(path + length) != 0 && load8(path + length) != '/') ++length;
    const bool last = load8(path + length) == 0;
    for (;; ) {
      if (i >= end) return 0;
      const uint32_t entry = fst + i * kFstEntrySize;
      const uint32_t word = load32(entry);
      const bool folder = (word >> 24) != 0;
      if (nameIs(names + (word & 0xFFFFFF), path, length)) {
        if (last) return folder ? 0 : i;
        if (!folder) return 0;
        end = load32(entry + 8);
        ++i;
        break;
      }
      i = folder ? load32(entry + 8) : i + 1;
    }
    path += length + 1;
  }
  return 0;
}

void storeTime(uint32_t at, uint64_t time) {
  store32(at, static_cast<uint32_t>(time >> 32));
  store32(at + 4, static_cast<uint32_t>(time));
}

// DVDReadAsyncPrio(fileInfo, destination, length, offset, callback, priority)
void readAsync(guest::Ctx& ctx, uint32_t info, uint32_t destination, uint32_t callback) {
  ctx.gpr[3] = info;
  ctx.gpr[4] = destination;
  ctx.gpr[5] = load32(info + kFileLengthWord);
  ctx.gpr[6] = 0;
  ctx.gpr[7] = callback;
  ctx.gpr[8] = kReadPriority;
  callHost(ctx, kHostDVDReadAsyncPrio);
}

void openFile(guest::Ctx& ctx, uint32_t file) {
  const char* path = kDiscFilePaths[file];
  uint32_t at = kPathBuffer;
  do store8(at++, static_cast<uint8_t>(*path)); while (*path++ != 0);
  ctx.gpr[3] = kPathBuffer;
  ctx.gpr[4] = fileInfo(file);
  dvdOpen(ctx);
  store32(kFilesFound, load32(kFilesFound) + ctx.gpr[3]);
}

}  // namespace

// DVDOpen(path r3, fileInfo r4) -> 1 when the file exists: the record gets
// the file's disc offset and length and an idle command block.
void dvdOpen(guest::Ctx& ctx) {
  trace(kDVDOpen);
  const uint32_t info = ctx.gpr[4];
  const uint32_t entry = findEntry(ctx.gpr[3]);
  if (entry == 0) {
    ctx.gpr[3] = 0;
    return;
  }
  const uint32_t record = load32(kFstPointer) + entry * kFstEntrySize;
  for (uint32_t i = 0; i < kFileInfoSize; i += 4) store32(info + i, 0);
  store32(info + kFileStartWord, load32(record + 4));
  store32(info + kFileLengthWord, load32(record + 8));
  ctx.gpr[3] = 1;
}

void loadDiscFiles(guest::Ctx& ctx) {
  for (uint32_t file = 0; file < kDiscFileCount; ++file) openFile(ctx, file);
  const bool enabled = setEe(ctx, false);
  for (uint32_t file = 0; file < kDiscFileCount; ++file) {
    storeTime(kSubmitTimes + 8 * file, timeBase());
    readAsync(ctx, fileInfo(file), fileBuffer(file), kDvdReadDone);
  }
  // A second read of the sound that the game changes its mind about.
  for (uint32_t i = 0; i < kFileInfoSize; i += 4) store32(kCanceledInfo + i, load32(fileInfo(kSoundFile) + i));
  readAsync(ctx, kCanceledInfo, kCanceledBuffer, kDvdReadDone);
  ctx.gpr[3] = kCanceledInfo;
  ctx.gpr[4] = kDvdCancelDone;
  callHost(ctx, kHostDVDCancelAsync);
  store32(kCanceledState, sdk(ctx, kHostDVDGetCommandBlockStatus, kCanceledInfo));
  while (load32(kReadsDone) < kDiscFileCount) sleepOn(ctx, kDiscQueue);
  setEe(ctx, enabled);
}

// The main thread's body: the files, then the end of the game.
void discLoader(guest::Ctx& ctx) {
  trace(kDiscLoader);
  enterMain(ctx);
  setEe(ctx, true);
  loadDiscFiles(ctx);
  store32(kLoaderDone, 1);
}

// Read callback (result r3, block r4): logs the completion and wakes the loader.
void dvdReadDone(guest::Ctx& ctx) {
  trace(kDvdReadDone);
  const uint32_t count = load32(kCompletionLog);
  if (count < kCompletionLogCapacity) {
    const uint32_t entry = kCompletionLog + 4 + 16 * count;
    store32(entry, ctx.gpr[4]);
    store32(entry + 4, ctx.gpr[3]);
    storeTime(entry + 8, timeBase());
    store32(kCompletionLog, count + 1);
  }
  store32(kReadsDone, load32(kReadsDone) + 1);
  wakeup(ctx, kDiscQueue);
}

// Cancel callback (result r3, block r4).
void dvdCancelDone(guest::Ctx& ctx) {
  trace(kDvdCancelDone);
  store32(kCancelCalls, load32(kCancelCalls) + 1);
  store32(kCancelResult, ctx.gpr[3]);
}

}  // namespace sample
