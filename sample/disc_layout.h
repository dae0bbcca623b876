#pragma once
// The sample's disc part: it finds its texture, sound and table files in the
// disc's file table (which boot left in guest memory, as the console's
// apploader does), reads them with asynchronous DVD reads, and cancels one
// further read on the way. Completions arrive through the game's callback,
// which the host runs from its interrupt queue; each is logged with its
// time-base stamp.
#include <cstdint>

namespace sample {

// Sixth .text block: one 64-byte slot per function.
inline constexpr uint32_t kDiscTextBase = 0x800D0000;
inline constexpr uint32_t discFn(uint32_t slot) { return kDiscTextBase + slot * 0x40; }
inline constexpr uint32_t kDVDOpen = discFn(0);       // SDK code: (path, fileInfo) -> found
inline constexpr uint32_t kDiscLoader = discFn(1);    // main thread body
inline constexpr uint32_t kDvdReadDone = discFn(2);   // read callback (result r3, block r4)
inline constexpr uint32_t kDvdCancelDone = discFn(3); // cancel callback (result r3, block r4)
inline constexpr uint32_t kDiscFunctionCount = 4;

// Where boot leaves the address of the disc's file table.
inline constexpr uint32_t kFstPointer = 0x80000038;

inline constexpr uint32_t kDiscFileCount = 3;
inline constexpr const char* kDiscFilePaths[kDiscFileCount] = {"textures/checker.rgb565", "audio/tone.pcm",
                                                                "data/table.bin"};

// Data, zero at start.
inline constexpr uint32_t kDiscDataBase = 0x802A0000;
// One DVDFileInfo (0x3C bytes; the command block first) per file, then the
// record of the read the game cancels.
inline constexpr uint32_t kFileInfoSize = 0x40;
inline constexpr uint32_t fileInfo(uint32_t file) { return kDiscDataBase + file * kFileInfoSize; }
inline constexpr uint32_t kCanceledInfo = fileInfo(kDiscFileCount);
inline constexpr uint32_t kFileStartWord = 0x30;   // the file's disc offset
inline constexpr uint32_t kFileLengthWord = 0x34;  // the file's length
// Written by the game: files found, read callbacks seen, and the log of
// completions: a count, then (block, result, time-base high, low) entries in
// the order they arrived. Submission stamps: per file, u64 at kSubmitTimes + 8 i.
inline constexpr uint32_t kFilesFound = kDiscDataBase + 0x200;
inline constexpr uint32_t kReadsDone = kDiscDataBase + 0x204;
inline constexpr uint32_t kCancelCalls = kDiscDataBase + 0x208;   // cancel callback calls
inline constexpr uint32_t kCancelResult = kDiscDataBase + 0x20C;  // its r3
inline constexpr uint32_t kCanceledState = kDiscDataBase + 0x210; // DVDGetCommandBlockStatus after cancel
inline constexpr uint32_t kLoaderDone = kDiscDataBase + 0x214;
inline constexpr uint32_t kDiscQueue = kDiscDataBase + 0x218;     // thread queue, 8 bytes
inline constexpr uint32_t kSubmitTimes = kDiscDataBase + 0x240;
inline constexpr uint32_t kCompletionLog = kDiscDataBase + 0x300;
inline constexpr uint32_t kCompletionLogCapacity = 16;
inline constexpr uint32_t kPathBuffer = kDiscDataBase + 0x400;     // 64 bytes
// The files' destinations (32-byte aligned, as DVD reads want them).
inline constexpr uint32_t kFileBuffers = kDiscDataBase + 0x1000;
inline constexpr uint32_t kFileBufferSize = 0x4000;
inline constexpr uint32_t fileBuffer(uint32_t file) { return kFileBuffers + file * kFileBufferSize; }
inline constexpr uint32_t kTextureFile = 0, kSoundFile = 1, kTableFile = 2;
inline constexpr uint32_t kCanceledBuffer = fileBuffer(kDiscFileCount);

}  // namespace sample
