// The AI DMA stream: a host thread reads each block the DSP registers name
// out of guest RAM, raises the AI interrupt for it, dumps it and hands it to
// the audio sink, paced by the sink's queue (or by the clock without one).
#include <atomic>
#include <vector>

#include "hle/audio_sink.h"
#include "kestrel/thread.h"
#include "runtime/audio_hw.h"
#include "runtime/dsp_registers.h"
#include "runtime/interrupts.h"
#include "runtime/log.h"
#include "runtime/main_loop_state.h"
#include "runtime/memory.h"
#include "runtime/time_base.h"
#include "runtime/vi.h"

namespace hw {

namespace {

constexpr int64_t kIdleNs = 1'000'000;
constexpr int64_t kDeliveryPollNs = 200'000;
constexpr int64_t kSinkPollNs = 500'000;
constexpr int64_t kFrameNs = 31'250;  // one frame at 32 kHz

std::atomic<bool> g_started{false};
std::atomic<uint64_t> g_delivered{0};
std::atomic<int64_t> g_deliveryWaitNs{100'000'000};

bool streaming(int64_t now) {
  return (dspHalf(kDspAiControl) & 0x8000) != 0 && !gamePaused.load() && !guestStalled(now);
}

// Waits until the game has taken every interrupt posted so far, but not for
// ever: a game that never acknowledges gets one block per 100 ms.
void waitForDelivery(uint64_t posted) {
  const int64_t start = guest::steadyNowNs();
  const int64_t limit = g_deliveryWaitNs.load();
  while (g_delivered.load() < posted && !gamePaused.load()) {
    const int64_t now = guest::steadyNowNs();
    if (now - start >= limit) return;
    guest::sleepUntilNs(now + kDeliveryPollNs);
  }
}

// The block the registers name, as host frames. False (with silence) when it
// does not lie in guest RAM.
bool readBlock(std::vector<int16_t>& samples) {
  const uint32_t address =
      ((uint32_t{dspHalf(kDspAiStart)} << 16) + dspHalf(kDspAiStart + 2)) & 0x01FFFFE0;
  const uint32_t units = dspHalf(kDspAiControl) & 0x7FFF;
  const uint32_t frames = units == 0 ? 8 : units * 8;
  samples.assign(size_t{frames} * 2, 0);
  const auto bytes = guest::hostSpan(0x80000000 | address, frames * 4);
  if (!bytes) return false;
  toHostFrames(bytes->data(), frames, samples.data());
  return true;
}

void postAiInterrupt() {
  sched::postInterrupt([](guest::Ctx& ctx) {
    raiseCsr(kCsrAiInterrupt);
    interruptCallback(kInterruptAi, 0)(ctx);
    g_delivered.fetch_add(1);
  });
}

void pushToSink(const AudioSink& sink, const std::vector<int16_t>& samples) {
  while (sink.queued() > sink.sampleRate / 25 && !gamePaused.load())
    guest::sleepUntilNs(guest::steadyNowNs() + kSinkPollNs);
  sink.push(samples.data(), static_cast<uint32_t>(samples.size() / 2));
}

[[noreturn]] void aiDmaThread() {
  std::vector<int16_t> samples;
  uint64_t posted = 0;
  bool warned = false;
  int64_t deadline = guest::steadyNowNs();
  for (;;) {
    const int64_t now = guest::steadyNowNs();
    if (!streaming(now)) {
      guest::sleepUntilNs(now + kIdleNs);
      deadline = guest::steadyNowNs();
      continue;
    }
    waitForDelivery(posted);
    // The game's handler may have stopped the stream meanwhile: a block it
    // no longer names is not played.
    if (!streaming(guest::steadyNowNs())) continue;
    if (!readBlock(samples) && !warned) {
      warned = true;
      logMessage(kLogError, "AI DMA block lies outside guest RAM; it plays as silence");
    }
    postAiInterrupt();
    const uint32_t frames = static_cast<uint32_t>(samples.size() / 2);
    appendWavDump(samples.data(), frames);
    ++posted;
    if (const AudioSink* sink = getAudioSink()) {
      pushToSink(*sink, samples);
    } else {
      deadline += frames * kFrameNs;
      guest::sleepUntilNs(deadline);
    }
  }
}

}  // namespace

void toHostFrames(const uint8_t* guestBlock, uint32_t frames, int16_t* samples) {
  for (uint32_t i = 0; i < frames; ++i) {
    samples[2 * i + 1] = static_cast<int16_t>(guest::readBe16(guestBlock + 4 * i));
    samples[2 * i] = static_cast<int16_t>(guest::readBe16(guestBlock + 4 * i + 2));
  }
}

void setAiDeliveryWaitNs(int64_t ns) { g_deliveryWaitNs.store(ns); }

void startAiDma() {
  if (g_started.exchange(true)) return;
  kestrel::spawn_named_thread({"AI DMA"}, [](std::stop_token) { aiDmaThread(); }).detach();
}

}  // namespace hw
