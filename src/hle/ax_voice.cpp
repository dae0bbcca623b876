#include "hle/ax_voice.h"

#include <algorithm>

namespace ax {

namespace {

// Bus of each (volume, delta) pair of words 9-26, in block order.
constexpr uint32_t kPairBus[kBusCount] = {0, 1, 3, 4, 6, 7, 8, 2, 5};
// Bus of each last-contribution word 41-49, in block order.
constexpr uint32_t kContributionBus[kBusCount] = {0, 3, 6, 1, 4, 7, 2, 5, 8};

constexpr uint32_t kOne = 0x10000;  // 1.0 in 16.16

// Guest arithmetic wraps at 32 bits; signed overflow must not reach the compiler.
inline int32_t mulWrap(int32_t a, uint32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * b);
}

// Keeps the history (the last 32 inputs) and drops the rest.
void compactInputs(VoiceRun& run) {
  std::copy_n(&run.inputs[run.inputCount - 32], 32, run.inputs.begin());
  run.inputCount = 32;
}

// Moves past the sample at `a`: to the next address, or at the end address
// to the loop start with the loop's decoder state, or the voice ends there.
void advance(SampleSource& src, const ParamBlock& block, const uint8_t* aram, uint32_t a) {
  if (a != src.endAddress) {
    src.currentAddress = a + 1;
    return;
  }
  src.currentAddress = a;
  if (block.word[pb::kLoopFlag] == 0) {
    src.ended = true;
    return;
  }
  if (src.format == kFormatAdpcm) {
    if (block.word[pb::kAdpcmLoopKind] != 0) {
      src.predScale = aram[(src.loopAddress >> 1) & 0xFFFFF8];
    } else {
      src.predScale = block.word[pb::kLoopPredScale];
      src.history1 = static_cast<int16_t>(block.word[pb::kLoopHistory1]);
      src.history2 = static_cast<int16_t>(block.word[pb::kLoopHistory2]);
    }
  }
  src.currentAddress = src.loopAddress;
}

// One frame's samples from the nibble at `a` on: `count` of them, all in the
// frame, none past the end address but maybe the last. Returns the new history.
struct AdpcmHistory {
  int32_t history1, history2;
};
inline AdpcmHistory decodeRun(const ParamBlock& block, const uint8_t* aram, uint32_t a, uint32_t predScale,
                              AdpcmHistory h, int16_t* out, uint32_t count) {
  const uint32_t pair = (predScale >> 4) & 7;
  const int32_t first = static_cast<int16_t>(block.word[pb::kCoefficients + 2 * pair]);
  const int32_t second = static_cast<int16_t>(block.word[pb::kCoefficients + 2 * pair + 1]);
  const uint32_t shift = (predScale & 15) + 11;
  for (uint32_t i = 0; i < count; ++i, ++a) {
    const uint8_t byte = aram[(a >> 1) & 0xFFFFFF];
    const int32_t nibble = static_cast<int8_t>(static_cast<uint8_t>((a & 1) ? byte << 4 : byte & 0xF0)) >> 4;
    // Summed modulo 2^32 as the DSP does; every product fits 32 bits. Only
    // the newest sample's product waits for the sample before: the rest is
    // summed first, and clamping, rare in real sound, is a branch.
    const uint32_t rest = static_cast<uint32_t>(second * h.history2) + (static_cast<uint32_t>(nibble) << shift) + 1024;
    int32_t sample = static_cast<int32_t>(rest + static_cast<uint32_t>(first * h.history1)) >> 11;
    if (__builtin_expect(sample != static_cast<int16_t>(sample), 0)) sample = sample < 0 ? -32768 : 32767;
    h.history2 = h.history1;
    h.history1 = sample;
    out[i] = static_cast<int16_t>(sample);
  }
  return h;
}

// `count` ADPCM samples into `out`, zeros after the voice ends. Decoded a
// frame at a time, the decoder's state in locals: each sample depends on the
// two before it, and that chain is the cost.
void decodeAdpcm(SampleSource& src, const ParamBlock& block, const uint8_t* aram, int16_t* out, uint32_t count) {
  uint32_t a = src.currentAddress;
  uint32_t predScale = src.predScale;
  AdpcmHistory h{src.history1, src.history2};
  for (uint32_t i = 0; i < count;) {
    if ((a & 0xF) == 0) {
      // A frame starts with its header byte, which takes the first two nibbles.
      predScale = aram[(a >> 1) & 0xFFFFF8];
      a |= 2;
    }
    uint32_t run = std::min(16 - (a & 0xF), count - i);
    const bool reachesEnd = src.endAddress - a < run;
    if (reachesEnd) run = src.endAddress - a + 1;
    h = decodeRun(block, aram, a, predScale, h, out + i, run);
    i += run;
    if (!reachesEnd) {
      a += run;
      continue;
    }
    src.predScale = static_cast<uint16_t>(predScale);
    src.history1 = static_cast<int16_t>(h.history1);
    src.history2 = static_cast<int16_t>(h.history2);
    advance(src, block, aram, src.endAddress);
    if (src.ended) {
      std::fill(out + i, out + count, int16_t{0});
      return;
    }
    a = src.currentAddress;
    predScale = src.predScale;
    h = {src.history1, src.history2};
  }
  src.currentAddress = a;
  src.predScale = static_cast<uint16_t>(predScale);
  src.history1 = static_cast<int16_t>(h.history1);
  src.history2 = static_cast<int16_t>(h.history2);
}

// `count` samples of the other formats into `out`, zeros after the voice ends.
void fetchSamples(SampleSource& src, const ParamBlock& block, const uint8_t* aram, int16_t* out, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (src.ended) {
      out[i] = 0;
      continue;
    }
    const uint32_t a = src.currentAddress;
    int16_t sample = 0;
    switch (src.format) {
      case kFormatPcm8:
        sample = static_cast<int16_t>(static_cast<int8_t>(aram[a & 0xFFFFFF]) * 256);
        break;
      case kFormatPcm16: {
        const uint32_t at = (a & 0x7FFFFF) * 2;
        sample = static_cast<int16_t>(aram[at] << 8 | aram[at + 1]);
        break;
      }
      default:
        break;  // unknown formats play silence but still walk their addresses
    }
    out[i] = sample;
    advance(src, block, aram, a);
  }
}

// Appends exactly `count` inputs; the store has room for them.
void appendInputs(VoiceRun& run, SampleSource& source, const ParamBlock& block, const uint8_t* aram,
                  uint32_t count) {
  int16_t* out = &run.inputs[run.inputCount];
  if (source.ended)
    std::fill_n(out, count, int16_t{0});
  else if (source.format == kFormatAdpcm)
    decodeAdpcm(source, block, aram, out, count);
  else
    fetchSamples(source, block, aram, out, count);
  run.inputCount += count;
  run.writeIndex += count;
}

// One sub-frame of a voice: what each output sample paid for reads, and its
// value once resampled.
struct SubFrame {
  uint32_t step = 0;
  uint32_t set = 0;
  uint32_t count = 0;     // output samples paid for
  uint32_t filtered = 0;  // of those, the ones resampled
  std::array<uint32_t, kSubFrameSamples> windowEnd;  // the input count after the sample's fetches
  std::array<uint32_t, kSubFrameSamples> position;   // its 16-bit fraction
  std::array<int32_t, kSubFrameSamples> y;
};

void resampleOutputs(const VoiceRun& run, SubFrame& f) {
  const int16_t* inputs = run.inputs.data();
  switch (run.kind) {
    case kResampleNone:
      for (uint32_t j = f.filtered; j < f.count; ++j) f.y[j] = inputs[f.windowEnd[j] - 1];
      break;
    case kResampleLinear:
      for (uint32_t j = f.filtered; j < f.count; ++j) {
        const int32_t newest = inputs[f.windowEnd[j] - 1];
        const int32_t older = inputs[f.windowEnd[j] - 2];
        f.y[j] = older + static_cast<int32_t>(int64_t{f.position[j]} * (newest - older) / 65536);
      }
      break;
    default:
      filterOutputs(inputs, &f.windowEnd[f.filtered], &f.position[f.filtered], f.set, f.count - f.filtered,
                    &f.y[f.filtered]);
      break;
  }
  f.filtered = f.count;
}

// Up to 32 fetches per output sample an ended voice costs what a playing one
// does, so the sub-frame is paid for first and its inputs fetched in one run.
constexpr uint32_t kBatchedStepLimit = 32 * kOne;

void fetchBatched(VoiceRun& run, SampleSource& source, const ParamBlock& block, const uint8_t* aram,
                  WorkBudget& budget, SubFrame& f) {
  compactInputs(run);
  WorkBudget left = budget;
  uint32_t position = run.position;
  uint32_t total = 0;
  // Output j's fetches end where (position + (j + 1) * step) >> 16 says; when
  // the budget pays for the whole sub-frame, it is paid at once.
  const uint32_t whole = (position + kSubFrameSamples * f.step) >> 16;
  if (left.take(kSubFrameSamples * kOutputSampleCost + whole)) {
    for (uint32_t j = 0; j < kSubFrameSamples; ++j) {
      const uint32_t reached = position + (j + 1) * f.step;
      f.windowEnd[j] = 32 + (reached >> 16);
      f.position[j] = reached & 0xFFFF;
    }
    f.count = kSubFrameSamples;
    budget = left;
    appendInputs(run, source, block, aram, whole);
    run.position = (position + kSubFrameSamples * f.step) & 0xFFFF;
    return;
  }
  left = budget;
  for (; f.count < kSubFrameSamples; ++f.count) {
    const uint32_t next = position + f.step;
    if (!left.take(kOutputSampleCost + (next >> 16))) break;
    total += next >> 16;
    position = next & 0xFFFF;
    f.windowEnd[f.count] = 32 + total;
    f.position[f.count] = position;
  }
  budget = left;
  appendInputs(run, source, block, aram, total);
  run.position = position;
}

// Faster steps: sample by sample, as an ended voice pays for 32 fetches at most.
void fetchEach(VoiceRun& run, SampleSource& source, const ParamBlock& block, const uint8_t* aram,
               WorkBudget& budget, SubFrame& f) {
  for (; f.count < kSubFrameSamples; ++f.count) {
    const uint32_t position = run.position + f.step;
    uint32_t fetches = position >> 16;
    if (!budget.take(kOutputSampleCost + (source.ended ? std::min<uint32_t>(fetches, 32) : fetches))) break;
    // The windows planned so far are resampled before their inputs move.
    resampleOutputs(run, f);
    if (source.ended && fetches > 32) {
      // Only zeros come now; past 32 of them the history is all zeros.
      run.writeIndex += fetches - 32;
      fetches = 32;
    }
    while (fetches > 0) {
      if (run.inputCount == VoiceRun::kInputCapacity) compactInputs(run);
      const uint32_t chunk = std::min(fetches, VoiceRun::kInputCapacity - run.inputCount);
      appendInputs(run, source, block, aram, chunk);
      fetches -= chunk;
    }
    run.position = position & 0xFFFF;
    f.windowEnd[f.count] = run.inputCount;
    f.position[f.count] = run.position;
  }
}

// ramp[j]: the ramp's value j steps after `start` (within 0-high). A ramp that
// clamps at its ends and moves one way only is the clamped straight line, so
// it clamps somewhere only when its last value lies outside the range.
// The steps are added, not multiplied: the baseline instruction set has no
// 32-bit vector multiply, and 32 steps of at most 2^15 cannot overflow.
void fillRamp(int32_t start, int32_t delta, int32_t high, uint32_t count, int32_t* ramp) {
  const int32_t last = start + static_cast<int32_t>(count - 1) * delta;
  int32_t value = start;
  if (last >= 0 && last <= high) {
    for (uint32_t j = 0; j < count; ++j, value += delta) ramp[j] = value;
  } else {
    for (uint32_t j = 0; j < count; ++j, value += delta) ramp[j] = std::clamp<int32_t>(value, 0, high);
  }
}

inline int32_t rampAfter(int32_t start, int32_t delta, uint32_t steps, int32_t high) {
  return std::clamp<int32_t>(start + static_cast<int32_t>(steps) * delta, 0, high);
}

// The envelope scales and ramps sample by sample; its first value may lie
// above 0x7FFF, the ramp's range, so the line starts from the second.
void applyEnvelope(ParamBlock& block, int32_t* y, uint32_t count) {
  if (count == 0) return;
  const int32_t envelope = block.word[pb::kEnvelope];
  const int32_t delta = static_cast<int16_t>(block.word[pb::kEnvelopeDelta]);
  const int32_t second = rampAfter(envelope, delta, 1, 0x7FFF);
  int32_t gain[kSubFrameSamples];
  gain[0] = envelope;
  fillRamp(second, delta, 0x7FFF, count - 1, gain + 1);
  // |y| < 2^15 and the envelope < 2^16: the product fits 32 bits.
  for (uint32_t j = 0; j < count; ++j) y[j] = y[j] * gain[j] >> 15;
  block.word[pb::kEnvelope] = static_cast<uint16_t>(rampAfter(second, delta, count - 1, 0x7FFF));
}

// Each bus's volume ramps from its word by its delta, clamped to 0-0xFFFF.
void mixIntoBuses(VoiceRun& run, ParamBlock& block, const int32_t* y, uint32_t count, uint32_t firstSample,
                  Buses& buses) {
  if (count == 0) return;
  for (uint32_t i = 0; i < kBusCount; ++i) {
    uint16_t& volumeWord = block.word[pb::kVolumes + 2 * i];
    const int32_t volume = volumeWord;
    const int32_t delta = static_cast<int16_t>(block.word[pb::kVolumes + 2 * i + 1]);
    if (volume == 0 && delta == 0) continue;
    int32_t gain[kSubFrameSamples];
    fillRamp(volume, delta, 0xFFFF, count, gain);
    const uint32_t bus = kPairBus[i];
    int32_t* out = &buses[bus][firstSample];
    for (uint32_t j = 0; j < count; ++j)
      out[j] = addWrap(out[j], mulWrap(y[j], static_cast<uint32_t>(gain[j])) >> 15);
    run.lastContribution[bus] = mulWrap(y[count - 1], static_cast<uint32_t>(gain[count - 1])) >> 15;
    volumeWord = static_cast<uint16_t>(rampAfter(volume, delta, count, 0xFFFF));
  }
}

}  // namespace

uint32_t filterSetFor(uint16_t cutoffSelect, uint16_t kind, uint32_t ratio) {
  uint64_t cutoff = cutoffSelect == 0 ? 0x8000 : cutoffSelect == 1 ? 0xCCCC : 0x10000;
  // Downsampling narrows the pass band to the output's Nyquist frequency.
  if (kind != kResampleNone && ratio > kOne) cutoff = cutoff * kOne / ratio;
  return cutoff < 0x400 ? 0 : static_cast<uint32_t>(cutoff >> 10) - 1;
}

void reloadSource(VoiceRun& run, const ParamBlock& block) {
  SampleSource& source = run.source;
  source.format = block.word[pb::kFormat];
  source.loopAddress = block.u32(pb::kLoopAddress);
  source.endAddress = block.u32(pb::kEndAddress);
  source.currentAddress = block.u32(pb::kCurrentAddress);
  source.predScale = block.word[pb::kPredScale];
  source.history1 = static_cast<int16_t>(block.word[pb::kHistory1]);
  source.history2 = static_cast<int16_t>(block.word[pb::kHistory2]);
}

void beginVoice(VoiceRun& run, const ParamBlock& block, const VoiceState& state) {
  run.kind = block.word[pb::kResampler];
  run.position = block.word[pb::kPosition];
  reloadSource(run, block);
  run.source.ended = false;
  run.lastContribution.fill(0);
  for (uint32_t i = 0; i < 32; ++i) run.inputs[i] = state.history[(state.writeIndex + i) & 31];
  run.inputCount = 32;
  run.writeIndex = state.writeIndex;
}

// Fetches first, as far as the budget allows, then resamples, applies the
// envelope and mixes the samples that were paid for.
void renderSubFrame(VoiceRun& run, ParamBlock& block, uint32_t subFrame, Buses& buses,
                    const uint8_t* aram, WorkBudget& budget) {
  const uint32_t ratio = block.u32(pb::kRatio);
  SubFrame f;
  f.step = run.kind == kResampleNone ? kOne : ratio;
  f.set = filterSetFor(block.word[pb::kCutoffSelect], run.kind, ratio);
  // The source is worked on in a local: the decoder's state then stays in registers.
  SampleSource source = run.source;
  if (f.step <= kBatchedStepLimit)
    fetchBatched(run, source, block, aram, budget, f);
  else
    fetchEach(run, source, block, aram, budget, f);
  run.source = source;
  resampleOutputs(run, f);
  applyEnvelope(block, f.y.data(), f.count);
  mixIntoBuses(run, block, f.y.data(), f.count, kSubFrameSamples * subFrame, buses);
}

void exportVoice(const VoiceRun& run, ParamBlock& block, VoiceState& state) {
  if (run.source.ended) block.word[pb::kState] = 0;
  block.setU32(pb::kCurrentAddress, run.source.currentAddress);
  state.lastCurrentAddress = run.source.currentAddress;
  block.word[pb::kPredScale] = run.source.predScale;
  block.word[pb::kHistory1] = static_cast<uint16_t>(run.source.history1);
  block.word[pb::kHistory2] = static_cast<uint16_t>(run.source.history2);
  block.word[pb::kPosition] = static_cast<uint16_t>(run.position);
  const int16_t* history = &run.inputs[run.inputCount - 32];
  for (uint32_t i = 0; i < 4; ++i) block.word[pb::kNewestInputs + i] = static_cast<uint16_t>(history[28 + i]);
  for (uint32_t i = 0; i < kBusCount; ++i)
    block.word[pb::kLastContribution + i] =
        static_cast<uint16_t>(clamp16(run.lastContribution[kContributionBus[i]]));
  // The block's ring holds input n at slot n & 31.
  for (uint32_t i = 0; i < 32; ++i) state.history[(run.writeIndex + i) & 31] = history[i];
  state.writeIndex = run.writeIndex;
}

}  // namespace ax
