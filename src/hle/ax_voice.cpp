#include "hle/ax_voice.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ax {

SincTable sincTable;

namespace {

// Bus of each (volume, delta) pair of words 9-26, in block order.
constexpr uint32_t kPairBus[kBusCount] = {0, 1, 3, 4, 6, 7, 8, 2, 5};
// Bus of each last-contribution word 41-49, in block order.
constexpr uint32_t kContributionBus[kBusCount] = {0, 3, 6, 1, 4, 7, 2, 5, 8};

constexpr uint32_t kOne = 0x10000;  // 1.0 in 16.16

// Guest arithmetic wraps at 32 bits; signed overflow must not reach the compiler.
inline int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
inline int32_t mulWrap(int32_t a, uint32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * b);
}
inline int16_t clamp16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }

void pushInput(VoiceRun& run, int16_t sample) {
  const uint32_t slot = run.writeIndex & 31;
  run.ring[slot] = sample;
  run.ring[slot + 32] = sample;
  ++run.writeIndex;
}

int16_t decodeAdpcm(VoiceRun& run, const ParamBlock& block, const uint8_t* aram, uint32_t& a) {
  if ((a & 0xF) == 0) {
    // A frame starts with its header byte, which takes the first two nibbles.
    run.predScale = aram[(a >> 1) & 0xFFFFF8];
    a |= 2;
  }
  const uint8_t byte = aram[(a >> 1) & 0xFFFFFF];
  const int32_t nibble = static_cast<int8_t>(static_cast<uint8_t>((a & 1) ? byte << 4 : byte & 0xF0)) >> 4;
  const uint32_t pair = (run.predScale >> 4) & 7;
  const uint32_t scale = run.predScale & 15;
  const int32_t first = static_cast<int16_t>(block.word[pb::kCoefficients + 2 * pair]);
  const int32_t second = static_cast<int16_t>(block.word[pb::kCoefficients + 2 * pair + 1]);
  const int32_t sum = wrap32(int64_t{first} * run.history1 + int64_t{second} * run.history2 +
                             (int64_t{nibble} << scale << 11) + 1024);
  const int16_t sample = clamp16(sum >> 11);
  run.history2 = run.history1;
  run.history1 = sample;
  return sample;
}

// One input sample at the current address, then the address moves on (or loops, or ends).
int16_t fetchInput(VoiceRun& run, const ParamBlock& block, const uint8_t* aram) {
  if (run.ended) return 0;
  uint32_t a = run.currentAddress;
  int16_t sample = 0;
  switch (run.format) {
    case kFormatPcm8:
      sample = static_cast<int16_t>(static_cast<int8_t>(aram[a & 0xFFFFFF]) * 256);
      break;
    case kFormatPcm16: {
      const uint32_t at = (a & 0x7FFFFF) * 2;
      sample = static_cast<int16_t>(aram[at] << 8 | aram[at + 1]);
      break;
    }
    case kFormatAdpcm:
      sample = decodeAdpcm(run, block, aram, a);
      break;
    default:
      break;  // unknown formats play silence but still walk their addresses
  }
  if (a != run.endAddress) {
    ++a;
  } else if (block.word[pb::kLoopFlag] == 0) {
    run.ended = true;
  } else {
    if (run.format == kFormatAdpcm) {
      if (block.word[pb::kAdpcmLoopKind] != 0) {
        run.predScale = aram[(run.loopAddress >> 1) & 0xFFFFF8];
      } else {
        run.predScale = block.word[pb::kLoopPredScale];
        run.history1 = static_cast<int16_t>(block.word[pb::kLoopHistory1]);
        run.history2 = static_cast<int16_t>(block.word[pb::kLoopHistory2]);
      }
    }
    a = run.loopAddress;
  }
  run.currentAddress = a;
  return sample;
}

void fetchInputs(VoiceRun& run, const ParamBlock& block, const uint8_t* aram, uint32_t count) {
  if (run.ended) {
    // Only zeros come now; past 32 of them the ring is all zeros whatever its index.
    const uint32_t pushed = std::min<uint32_t>(count, 32);
    for (uint32_t i = 0; i < pushed; ++i) pushInput(run, 0);
    run.writeIndex += count - pushed;
    return;
  }
  for (uint32_t i = 0; i < count; ++i) pushInput(run, fetchInput(run, block, aram));
}

int32_t resample(const VoiceRun& run, uint32_t set) {
  const int32_t newest = run.ring[(run.writeIndex - 1) & 31];
  if (run.kind == kResampleNone) return newest;
  if (run.kind == kResampleLinear) {
    const int32_t older = run.ring[(run.writeIndex - 2) & 31];
    return older + static_cast<int32_t>(int64_t{run.position} * (newest - older) / 65536);
  }
  // Oldest sample first: ring[base] is history[(writeIndex + 0) & 31].
  return filterTaps(&run.ring[run.writeIndex & 31], set, run.position >> 9);
}

}  // namespace

void buildSincTable() {
  constexpr double kPi = std::numbers::pi;
  for (uint32_t b = 0; b < kFilterSets; ++b) {
    const double c = (b + 1) / 64.0;
    for (uint32_t p = 0; p < kFilterPhases; ++p) {
      double h[kFilterTaps];
      for (uint32_t t = 0; t < kFilterTaps; ++t) {
        const double x = t - (15 + p / 128.0);
        const double w = 0.42 + 0.5 * std::cos(2 * kPi * x / 32) + 0.08 * std::cos(4 * kPi * x / 32);
        const double s = std::fabs(x * c) < 1e-12 ? 1.0 : std::sin(kPi * x * c) / (kPi * x * c);
        h[t] = s * c * w;
      }
      double sum = 0;
      for (double v : h) sum += v;
      FilterRow& row = sincTable[b][p];
      int64_t total = 0;
      for (uint32_t t = 0; t < kFilterTaps; ++t) {
        row[t] = static_cast<int32_t>(std::lround(h[t] / sum * 8388608));
        total += row[t];
      }
      // Rounding leaves the row a few units off 1.0; the centre tap takes the rest.
      row[16] += static_cast<int32_t>(8388608 - total);
    }
  }
}

int16_t filterTaps(const int16_t* window, uint32_t set, uint32_t phase) {
  const FilterRow& row = sincTable[set][phase];
  int64_t acc = 0;
  for (uint32_t t = 0; t < kFilterTaps; ++t) acc += int64_t{window[t]} * row[t];
  return clamp16(wrap32(acc >> 23));
}

uint32_t filterSetFor(uint16_t cutoffSelect, uint16_t kind, uint32_t ratio) {
  uint64_t cutoff = cutoffSelect == 0 ? 0x8000 : cutoffSelect == 1 ? 0xCCCC : 0x10000;
  // Downsampling narrows the pass band to the output's Nyquist frequency.
  if (kind != kResampleNone && ratio > kOne) cutoff = cutoff * kOne / ratio;
  return cutoff < 0x400 ? 0 : static_cast<uint32_t>(cutoff >> 10) - 1;
}

void reloadSource(VoiceRun& run, const ParamBlock& block) {
  run.format = block.word[pb::kFormat];
  run.loopAddress = block.u32(pb::kLoopAddress);
  run.endAddress = block.u32(pb::kEndAddress);
  run.currentAddress = block.u32(pb::kCurrentAddress);
  run.predScale = block.word[pb::kPredScale];
  run.history1 = static_cast<int16_t>(block.word[pb::kHistory1]);
  run.history2 = static_cast<int16_t>(block.word[pb::kHistory2]);
}

void beginVoice(VoiceRun& run, const ParamBlock& block, const VoiceState& state) {
  run.kind = block.word[pb::kResampler];
  run.position = block.word[pb::kPosition];
  reloadSource(run, block);
  run.ended = false;
  run.lastContribution.fill(0);
  for (uint32_t i = 0; i < 32; ++i) run.ring[i] = run.ring[i + 32] = state.history[i];
  run.writeIndex = state.writeIndex;
}

void renderSubFrame(VoiceRun& run, ParamBlock& block, uint32_t subFrame, Buses& buses,
                    const uint8_t* aram, WorkBudget& budget) {
  const uint32_t ratio = block.u32(pb::kRatio);
  const uint32_t step = run.kind == kResampleNone ? kOne : ratio;
  const uint32_t set = filterSetFor(block.word[pb::kCutoffSelect], run.kind, ratio);
  auto& w = block.word;
  for (uint32_t j = 0; j < kSubFrameSamples; ++j) {
    const uint32_t position = run.position + step;
    // An ended voice only pushes zeros: at most 32 of them cost anything.
    const uint32_t fetches = run.ended ? std::min<uint32_t>(position >> 16, 32) : position >> 16;
    if (!budget.take(kOutputSampleCost + fetches)) return;
    run.position = position;
    if (run.position >= kOne) {
      fetchInputs(run, block, aram, run.position >> 16);
      run.position &= 0xFFFF;
    }
    int32_t y = resample(run, set);

    const uint16_t envelope = w[pb::kEnvelope];
    y = mulWrap(y, envelope) >> 15;
    w[pb::kEnvelope] = static_cast<uint16_t>(
        std::clamp<int32_t>(envelope + static_cast<int16_t>(w[pb::kEnvelopeDelta]), 0, 0x7FFF));

    const uint32_t sample = kSubFrameSamples * subFrame + j;
    for (uint32_t i = 0; i < kBusCount; ++i) {
      uint16_t& volume = w[pb::kVolumes + 2 * i];
      const int16_t delta = static_cast<int16_t>(w[pb::kVolumes + 2 * i + 1]);
      if (volume == 0 && delta == 0) continue;
      const int32_t contribution = mulWrap(y, volume) >> 15;
      const uint32_t bus = kPairBus[i];
      buses[bus][sample] = addWrap(buses[bus][sample], contribution);
      run.lastContribution[bus] = contribution;
      volume = static_cast<uint16_t>(std::clamp<int32_t>(volume + delta, 0, 0xFFFF));
    }
  }
}

void exportVoice(const VoiceRun& run, ParamBlock& block, VoiceState& state) {
  if (run.ended) block.word[pb::kState] = 0;
  block.setU32(pb::kCurrentAddress, run.currentAddress);
  state.lastCurrentAddress = run.currentAddress;
  block.word[pb::kPredScale] = run.predScale;
  block.word[pb::kHistory1] = static_cast<uint16_t>(run.history1);
  block.word[pb::kHistory2] = static_cast<uint16_t>(run.history2);
  block.word[pb::kPosition] = static_cast<uint16_t>(run.position);
  for (uint32_t i = 0; i < 4; ++i)
    block.word[pb::kNewestInputs + i] = static_cast<uint16_t>(run.ring[(run.writeIndex + 28 + i) & 31]);
  for (uint32_t i = 0; i < kBusCount; ++i)
    block.word[pb::kLastContribution + i] =
        static_cast<uint16_t>(clamp16(run.lastContribution[kContributionBus[i]]));
  for (uint32_t i = 0; i < 32; ++i) state.history[i] = run.ring[i];
  state.writeIndex = run.writeIndex;
}

}  // namespace ax
