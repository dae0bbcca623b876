// The audio part: AX started through the DSP mailbox, the sound moved into
// ARAM, and one command list per audio DMA block, mixed by the DSP (the host)
// as soon as its address is mailed.
#include "audio.h"

#include <initializer_list>

#include "audio_layout.h"
#include "disc.h"
#include "disc_layout.h"
#include "sdk.h"

namespace sample {

using namespace guest::rt;

namespace {

// Parameter-block words the game sets (all others stay 0).
enum VoiceWord : uint32_t {
  kPbResampler = 4, kPbState = 7, kPbVolumes = 9, kPbEnvelope = 50, kPbLoopFlag = 55, kPbFormat = 56,
  kPbLoop = 57, kPbEnd = 59, kPbCurrent = 61, kPbRatio = 83,
};
constexpr uint16_t kFormatPcm16 = 10;
constexpr uint16_t kNoResampler = 2;

void physical(uint32_t at, uint32_t address) { store32(at, address & 0x01FFFFFF); }

void waitFor(guest::Ctx& ctx, uint32_t word, uint32_t value) {
  const bool enabled = setEe(ctx, false);
  while (load32(word) < value) sleepOn(ctx, kAudioQueue);
  setEe(ctx, enabled);
}

void setVoiceWord(uint32_t word, uint16_t value) { store16(kVoiceBlock + 2 * word, value); }
void setVoiceWords(uint32_t word, uint32_t value) {
  setVoiceWord(word, static_cast<uint16_t>(value >> 16));
  setVoiceWord(word + 1, static_cast<uint16_t>(value));
}

// The sound file as a looping 16-bit voice at ARAM kSoundAram (addresses in samples).
void setUpVoice() {
  const uint32_t samples = load32(fileInfo(kSoundFile) + kFileLengthWord) / 2;
  for (uint32_t i = 0; i < kVoiceBlockBytes; i += 2) store16(kVoiceBlock + i, 0);
  setVoiceWord(kPbState, 1);
  setVoiceWord(kPbFormat, kFormatPcm16);
  setVoiceWord(kPbResampler, kNoResampler);
  setVoiceWords(kPbRatio, 0x10000);
  setVoiceWords(kPbCurrent, kSoundAram / 2);
  setVoiceWords(kPbLoop, kSoundAram / 2);
  setVoiceWords(kPbEnd, kSoundAram / 2 + samples - 1);
  setVoiceWord(kPbLoopFlag, 1);
  setVoiceWord(kPbEnvelope, 0x7FFF);
  setVoiceWord(kPbVolumes, kVoiceVolume);      // main left
  setVoiceWord(kPbVolumes + 2, kVoiceVolume);  // main right
}

// Sample j of list n of the square tone.
int32_t toneSample(uint32_t list, uint32_t j) {
  return ((list * kFramesPerList + j) / kToneHalfPeriod) % 2 ? kToneLevel : -kToneLevel;
}

uint32_t putCommand(uint32_t at, std::initializer_list<uint32_t> halfwords) {
  for (uint32_t h : halfwords) {
    store16(at, static_cast<uint16_t>(h));
    at += 2;
  }
  return at;
}

// The list for block n: clear the output, zero the buses, the voice, the
// tone, the main buses out to a buffer and into the output, the output block.
void buildList(uint32_t list) {
  for (uint32_t j = 0; j < kFramesPerList; ++j) {
    const auto v = static_cast<uint32_t>(toneSample(list, j));
    store32(kToneBuffers + 4 * j, v);
    store32(kToneBuffers + kBusBytes + 4 * j, v);
    store32(kToneBuffers + 2 * kBusBytes + 4 * j, 0);
  }
  const auto hi = [](uint32_t a) { return a >> 16; };
  const auto lo = [](uint32_t a) { return a & 0xFFFF; };
  const uint32_t out = outputBuffer(list);
  uint32_t at = kCommandList;
  at = putCommand(at, {17, 0, 0});
  at = putCommand(at, {0, hi(kBusTable), lo(kBusTable)});
  at = putCommand(at, {2, hi(kVoiceBlock), lo(kVoiceBlock)});
  at = putCommand(at, {3});
  at = putCommand(at, {1, hi(kToneBuffers), lo(kToneBuffers), kToneVolume, 0, 0});
  at = putCommand(at, {6, hi(kMainBuffers), lo(kMainBuffers)});
  at = putCommand(at, {9, hi(kMainBuffers), lo(kMainBuffers)});
  at = putCommand(at, {14, 0, 0, hi(out), lo(out)});
  putCommand(at, {15});
}

// Mails the list; the DSP has mixed it when the second mail is written.
void mixList(uint32_t list) {
  buildList(list);
  store32(kDspMailToDsp, kListAnnounce);
  store32(kDspMailToDsp, kCommandList);
  store32(kListsMixed, list + 1);
}

void pointAiDma(uint32_t address) {
  store16(kAiDmaStartHigh, static_cast<uint16_t>((address & 0x01FFFFFF) >> 16));
  store16(kAiDmaStartLow, static_cast<uint16_t>(address));
}

}  // namespace

void startAudio(guest::Ctx& ctx) {
  store16(kDspCsr, kCsrReset);
  store32(kFirstMail, load32(kDspMailFromDsp));

  physical(kAramDmaMain, fileBuffer(kSoundFile));
  store32(kAramDmaAram, kSoundAram);
  store32(kAramDmaCount, (load32(fileInfo(kSoundFile) + kFileLengthWord) + 31) & ~31u);
  waitFor(ctx, kAramDone, 1);

  store32(kDspMailToDsp, kAxStartMail);
  store32(kDspMailToDsp, 0);  // the task's parameters follow the start mail
  waitFor(ctx, kAxStarted, 1);

  setUpVoice();
  mixList(0);
  store32(kAiControl, 0x21);  // play at 32 kHz, counter from 0
  pointAiDma(outputBuffer(0));
  store16(kAiDmaControl, static_cast<uint16_t>(0x8000 | kOutputBytes / 32));
}

// The main thread's body: the files, the audio, then kAudioLists lists
// (for ever when 0); the AI handler does the mixing.
void audioMain(guest::Ctx& ctx) {
  trace(kAudioMain);
  enterMain(ctx);
  setEe(ctx, true);
  loadDiscFiles(ctx);
  startAudio(ctx);
  const uint32_t lists = load32(kAudioLists);
  if (lists != 0) {
    waitFor(ctx, kAiBlocks, lists);
    waitFor(ctx, kListsAnswered, lists);
  }
  store32(kSampleCount, load32(kAiSampleCounter));
  store32(kAudioDone, 1);
}

// AI interrupt: the block just started playing; mix the next one, or stop
// the stream after the last.
void aiHandler(guest::Ctx& ctx) {
  trace(kAiHandler);
  store16(kDspCsr, kCsrAi);
  const uint32_t blocks = load32(kAiBlocks) + 1;
  store32(kAiBlocks, blocks);
  const uint32_t lists = load32(kAudioLists);
  if (lists != 0 && blocks >= lists) {
    store16(kAiDmaControl, 0);
  } else {
    mixList(blocks);
    pointAiDma(outputBuffer(blocks));
  }
  wakeup(ctx, kAudioQueue);
}

// DSP interrupt: take every mail the DSP has sent.
void dspHandler(guest::Ctx& ctx) {
  trace(kDspHandler);
  store16(kDspCsr, kCsrDsp);
  for (uint32_t mail = load32(kDspMailFromDsp); mail != 0; mail = load32(kDspMailFromDsp)) {
    if (mail == kAxStartedMail) store32(kAxStarted, 1);
    if (mail == kListDoneMail) store32(kListsAnswered, load32(kListsAnswered) + 1);
  }
  wakeup(ctx, kAudioQueue);
}

// ARAM interrupt: the sound is in ARAM.
void aramHandler(guest::Ctx& ctx) {
  trace(kAramHandler);
  store16(kDspCsr, kCsrAram);
  store32(kAramDone, load32(kAramDone) + 1);
  wakeup(ctx, kAudioQueue);
}

}  // namespace sample
