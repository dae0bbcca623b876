// The audio path per 5 ms block at 32 kHz, beside the block's real time:
// the sample game's list (one looping 16-bit voice from ARAM, a tone added
// from a guest buffer, the main buses out) mixed as the DSP mailbox runs it,
// then the block as the AI DMA hands it on: swapped into host frames and
// appended to the WAV dump ("of_realtime": 1.0 would take the whole 5 ms).
#include <benchmark/benchmark.h>

#include <vector>

#include "hle/audio_sink.h"
#include "hle/ax_mixer.h"
#include "runtime/audio_hw.h"
#include "tests/src/hle/ax_guest_image.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace axtest;

constexpr uint32_t kToneBuffers = kReturnBuffer;
constexpr uint32_t kFrames = 160;

void layOutSampleList() {
  resetImage();
  std::vector<uint8_t> pcm(6400);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i * 37);
  placeAram(0, pcm);
  VoiceBlock()
      .format(ax::kFormatPcm16)
      .resampler(ax::kResampleNone, 0x10000)
      .addresses(0, 3199, 0, true)
      .volume(0, 0x6000).volume(1, 0x6000)
      .envelope(0x7FFF)
      .place(kFirstBlock);
  std::array<ax::Bus, 3> tone{};
  for (uint32_t j = 0; j < kFrames; ++j) tone[0][j] = tone[1][j] = (j / 32) % 2 ? 4000 : -4000;
  placeTriple(kToneBuffers, tone);
  const uint32_t zero[9] = {};
  const int16_t flat[9] = {};
  placeSetupTable(kSetupTable, zero, flat);
  CommandList()
      .clearOutput().setup(kSetupTable).voiceList(kFirstBlock).processVoices()
      .addBuffers(kToneBuffers, 0x4000, 0, 0).storeMain(kMainOut).addToOutput(kMainOut)
      .output(kOutputFrame).end()
      .place();
}

void BM_AudioPathOneBlock(benchmark::State& state) {
  layOutSampleList();
  qvtest::TempDir dir;
  WavDump dump;
  if (!dump.open((dir / "bench.wav").string())) {
    state.SkipWithError("cannot create the dump");
    return;
  }
  ax::runCommandList(kListAddress);  // builds the filter table outside the timing
  std::vector<int16_t> samples(2 * kFrames);
  for (auto _ : state) {
    ax::runCommandList(kListAddress);
    hw::toHostFrames(guestBytes(kOutputFrame, kFrames * 4), kFrames, samples.data());
    if (dump.frameCount() > 32000 * 60) dump.open((dir / "bench.wav").string());  // keep the file small
    dump.append(samples.data(), kFrames);
  }
  state.counters["of_realtime"] =
      benchmark::Counter(0.005, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AudioPathOneBlock)->Unit(benchmark::kMicrosecond);

}  // namespace
