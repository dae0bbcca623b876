#pragma once
// The sample's audio part: it starts the DSP's AX microcode through the
// mailbox, moves its sound into ARAM with an ARAM DMA, and then, once per
// 5 ms block of the audio DMA, builds an AX command list (its sound as a
// looping voice from ARAM plus a square tone it computes itself), mails it to
// the DSP and points the audio DMA at the block the list mixed.
#include <cstdint>

namespace sample {

// Seventh .text block: one 64-byte slot per function.
inline constexpr uint32_t kAudioTextBase = 0x800E0000;
inline constexpr uint32_t audioFn(uint32_t slot) { return kAudioTextBase + slot * 0x40; }
inline constexpr uint32_t kAudioMain = audioFn(0);     // main thread body
inline constexpr uint32_t kAiHandler = audioFn(1);     // interrupt handlers (number r3, context r4)
inline constexpr uint32_t kDspHandler = audioFn(2);
inline constexpr uint32_t kAramHandler = audioFn(3);
inline constexpr uint32_t kAudioFunctionCount = 4;

inline constexpr uint32_t kInterruptAi = 5;
inline constexpr uint32_t kInterruptAram = 6;
inline constexpr uint32_t kInterruptDsp = 7;

// The hardware registers the audio part uses.
inline constexpr uint32_t kDspMailToDsp = 0xCC005000;    // 32-bit: a whole mail
inline constexpr uint32_t kDspMailFromDsp = 0xCC005004;  // 32-bit read takes a mail
inline constexpr uint32_t kDspCsr = 0xCC00500A;
inline constexpr uint32_t kAramDmaMain = 0xCC005020;     // 32-bit
inline constexpr uint32_t kAramDmaAram = 0xCC005024;     // 32-bit
inline constexpr uint32_t kAramDmaCount = 0xCC005028;    // 32-bit; the write starts the copy
inline constexpr uint32_t kAiDmaStartHigh = 0xCC005030;
inline constexpr uint32_t kAiDmaStartLow = 0xCC005032;
inline constexpr uint32_t kAiDmaControl = 0xCC005036;
inline constexpr uint32_t kAiControl = 0xCC006C00;
inline constexpr uint32_t kAiSampleCounter = 0xCC006C08;
inline constexpr uint16_t kCsrReset = 0x01, kCsrAi = 0x08, kCsrAram = 0x20, kCsrDsp = 0x80;

inline constexpr uint32_t kAxStartMail = 0x80F3D001;
inline constexpr uint32_t kAxStartedMail = 0xDCD10000;
inline constexpr uint32_t kListDoneMail = 0xDCD10001;
inline constexpr uint32_t kListAnnounce = 0xBABE0000;

// One block: 160 stereo frames, 5 ms at 32 kHz.
inline constexpr uint32_t kFramesPerList = 160;
inline constexpr uint32_t kOutputBytes = kFramesPerList * 4;
inline constexpr uint32_t kBusBytes = kFramesPerList * 4;  // one channel of s32

// The voice: the sound file (16-bit PCM) at ARAM 0, looping, no resampling.
inline constexpr uint32_t kSoundAram = 0;
inline constexpr uint16_t kVoiceVolume = 0x6000;  // main left and right
// The tone: a square wave of +-kToneLevel with a period of 2 x kToneHalfPeriod
// samples (500 Hz), added to the main buses at kToneVolume.
inline constexpr int32_t kToneLevel = 4000;
inline constexpr uint32_t kToneHalfPeriod = 32;
inline constexpr uint16_t kToneVolume = 0x4000;

// Data, zero at start.
inline constexpr uint32_t kAudioDataBase = 0x802C0000;
// Written by the host: how many lists the game plays (0: for ever).
inline constexpr uint32_t kAudioLists = kAudioDataBase;
// Written by the game.
inline constexpr uint32_t kFirstMail = kAudioDataBase + 0x04;     // the DSP's mail after reset
inline constexpr uint32_t kAramDone = kAudioDataBase + 0x08;      // ARAM interrupts taken
inline constexpr uint32_t kAxStarted = kAudioDataBase + 0x0C;
inline constexpr uint32_t kListsMixed = kAudioDataBase + 0x10;    // lists mailed
inline constexpr uint32_t kListsAnswered = kAudioDataBase + 0x14; // 0xDCD10001 mails taken
inline constexpr uint32_t kAiBlocks = kAudioDataBase + 0x18;      // AI interrupts taken
inline constexpr uint32_t kAudioDone = kAudioDataBase + 0x1C;
inline constexpr uint32_t kSampleCount = kAudioDataBase + 0x20;   // AI counter at the end
inline constexpr uint32_t kAudioQueue = kAudioDataBase + 0x28;    // thread queue, 8 bytes
inline constexpr uint32_t kBusTable = kAudioDataBase + 0x100;     // 27 halfwords, all 0
inline constexpr uint32_t kVoiceBlock = kAudioDataBase + 0x200;   // 188 bytes
inline constexpr uint32_t kVoiceBlockBytes = 188;
inline constexpr uint32_t kCommandList = kAudioDataBase + 0x300;
inline constexpr uint32_t kToneBuffers = kAudioDataBase + 0x400;  // L, R, S
inline constexpr uint32_t kMainBuffers = kAudioDataBase + 0x1000; // L, R, S
inline constexpr uint32_t kOutputBuffers = kAudioDataBase + 0x2000;  // two blocks
inline constexpr uint32_t outputBuffer(uint32_t list) { return kOutputBuffers + (list % 2) * kOutputBytes; }

}  // namespace sample
