// Time to mix one AX command list (160 samples, 5 ms of audio at 32 kHz) with
// 16, 64 and 256 looping ADPCM voices through the polyphase resampler, and
// the share of the 5 ms that it takes ("of_realtime": 1.0 would use all of it).
#include <benchmark/benchmark.h>

#include <random>

#include "hle/ax_mixer.h"
#include "tests/src/hle/ax_guest_image.h"

namespace {

using namespace axtest;

constexpr uint32_t kSampleBytes = 0x10000;  // ADPCM shared by all voices

void layOutVoices(uint32_t count) {
  resetImage();
  std::mt19937 rng(7);
  std::vector<uint8_t> adpcm(kSampleBytes);
  for (size_t i = 0; i < adpcm.size(); ++i)
    adpcm[i] = (i % 8 == 0) ? static_cast<uint8_t>((rng() % 8) << 4 | rng() % 6) : static_cast<uint8_t>(rng());
  placeAram(0, adpcm);

  const int16_t coefs[8][2] = {{0, 0}, {2048, 0}, {0, 2048}, {1024, 1024},
                               {4096, -2048}, {3584, -1536}, {3072, -1024}, {4608, -2560}};
  for (uint32_t v = 0; v < count; ++v) {
    VoiceBlock b;
    const uint32_t start = (v * 2048) % (kSampleBytes * 2 - 4096);  // nibbles
    b.format(ax::kFormatAdpcm)
        .resampler(ax::kResamplePolyphase, 0xC000 + 0x200 * (v % 64), 1)  // a spread of pitches
        .addresses(start + 2, start + 4000 - 1, start + 2, true)
        .volume(0, 0x2000).volume(1, 0x2000).volume(2, 0x800, 1).volume(3, 0x800, -1)
        .envelope(0x7000);
    for (uint32_t k = 0; k < 8; ++k) {
      b.b.word[ax::pb::kCoefficients + 2 * k] = static_cast<uint16_t>(coefs[k][0]);
      b.b.word[ax::pb::kCoefficients + 2 * k + 1] = static_cast<uint16_t>(coefs[k][1]);
    }
    b.b.word[ax::pb::kLoopPredScale] = 0x12;
    if (v + 1 < count) b.next(kFirstBlock + kBlockStride * (v + 1));
    b.place(kFirstBlock + kBlockStride * v);
  }
  const uint32_t zero[9] = {};
  const int16_t flat[9] = {};
  placeSetupTable(kSetupTable, zero, flat);
  // The frame as the game's audio library lays it out: voices, aux effects,
  // main buses out, output frame.
  CommandList()
      .setup(kSetupTable).voiceList(kFirstBlock).processVoices()
      .auxA(kAuxAOut, kAuxAOut).auxB(kAuxBOut, kAuxBOut).storeMain(kMainOut)
      .clearOutput().addToOutput(kMainOut).output(kOutputFrame).end()
      .place();
}

void BM_AxMixOneList(benchmark::State& state) {
  layOutVoices(static_cast<uint32_t>(state.range(0)));
  ax::runCommandList(kListAddress);  // builds the filter table outside the timing
  for (auto _ : state) ax::runCommandList(kListAddress);
  // Seconds of audio per list over seconds spent, inverted: the share of real time used.
  state.counters["of_realtime"] =
      benchmark::Counter(0.005, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["voices"] = static_cast<double>(state.range(0));
  // The target: 256 voices in a tenth of real time on one core.
  if (state.range(0) == 256) state.counters["of_realtime_limit"] = 0.10;
}
BENCHMARK(BM_AxMixOneList)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);

// Lists that ask for absurd work, cut by the per-list work cap: 0 a voice
// fetching 65535 inputs per output sample, 1 the 256 voices rendered by 4000
// voice-list commands, 2 4095 buffer loads, 3 4000 walks over 256 idle blocks.
// "of_realtime" is the share of the list's 5 ms the cut list still takes.
void BM_AxHostileList(benchmark::State& state) {
  layOutVoices(256);
  CommandList list;
  switch (state.range(0)) {
    case 0:
      VoiceBlock().format(ax::kFormatAdpcm).resampler(ax::kResampleLinear, 0xFFFF0000).addresses(2, 4000, 2, true)
          .volume(0, 0x2000).place(kFirstBlock);
      list.voiceList(kFirstBlock).processVoices();
      break;
    case 1:
      list.voiceList(kFirstBlock);
      for (int i = 0; i < 4000; ++i) list.processVoices();
      break;
    case 2:
      for (int i = 0; i < 4095; ++i) list.addBuffers(kMainOut, 0x4000, 0x2000, 0x1000);
      break;
    case 3:
      for (uint32_t v = 0; v < 256; ++v) put16(kFirstBlock + kBlockStride * v + 2 * ax::pb::kState, 0);
      list.voiceList(kFirstBlock);
      for (int i = 0; i < 4000; ++i) list.processVoices();
      break;
  }
  list.end().place();
  ax::runCommandList(kListAddress);
  for (auto _ : state) ax::runCommandList(kListAddress);
  state.counters["of_realtime"] =
      benchmark::Counter(0.005, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AxHostileList)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
