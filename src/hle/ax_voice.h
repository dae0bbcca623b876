#pragma once
// One AX voice through one command list: sample fetch and decode from ARAM
// (ADPCM, 8- and 16-bit PCM, silence), resampling through the voice's history
// ring, the envelope and the nine per-bus volume ramps, and the write-back of
// the playback state into the voice's parameter block.
//
// Threads: the guest CPU only (the mixer runs inside the DSP mailbox write).
#include <array>
#include <cstdint>

#include "hle/ax_filter.h"

namespace ax {

inline constexpr uint32_t kSamplesPerFrame = 160;
inline constexpr uint32_t kSubFrameSamples = 32;
inline constexpr uint32_t kSubFrames = kSamplesPerFrame / kSubFrameSamples;
inline constexpr uint32_t kBusCount = 9;
inline constexpr uint32_t kParamBlockWords = 94;
inline constexpr uint32_t kParamBlockBytes = kParamBlockWords * 2;

// Bus sums wrap at 32 bits as the DSP's do; signed overflow must not reach the compiler.
inline int32_t addWrap(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

using Bus = std::array<int32_t, kSamplesPerFrame>;
using Buses = std::array<Bus, kBusCount>;

// Host-order copy of the 94 big-endian words of a voice parameter block.
struct ParamBlock {
  std::array<uint16_t, kParamBlockWords> word{};

  uint32_t u32(uint32_t index) const { return uint32_t{word[index]} << 16 | word[index + 1]; }
  void setU32(uint32_t index, uint32_t value) {
    word[index] = static_cast<uint16_t>(value >> 16);
    word[index + 1] = static_cast<uint16_t>(value);
  }
};

// Word indices of the parameter block the mixer and renderer use.
namespace pb {
inline constexpr uint32_t kNext = 0;
inline constexpr uint32_t kResampler = 4;
inline constexpr uint32_t kCutoffSelect = 5;
inline constexpr uint32_t kState = 7;
inline constexpr uint32_t kAdpcmLoopKind = 8;
inline constexpr uint32_t kVolumes = 9;  // nine (volume, delta) pairs
inline constexpr uint32_t kUpdateCounts = 34;  // five sub-frame counts
inline constexpr uint32_t kUpdateList = 39;
inline constexpr uint32_t kLastContribution = 41;
inline constexpr uint32_t kEnvelope = 50;
inline constexpr uint32_t kEnvelopeDelta = 51;
inline constexpr uint32_t kLoopFlag = 55;
inline constexpr uint32_t kFormat = 56;
inline constexpr uint32_t kLoopAddress = 57;
inline constexpr uint32_t kEndAddress = 59;
inline constexpr uint32_t kCurrentAddress = 61;
inline constexpr uint32_t kCoefficients = 63;
inline constexpr uint32_t kPredScale = 80;
inline constexpr uint32_t kHistory1 = 81;
inline constexpr uint32_t kHistory2 = 82;
inline constexpr uint32_t kRatio = 83;
inline constexpr uint32_t kPosition = 85;
inline constexpr uint32_t kNewestInputs = 86;
inline constexpr uint32_t kLoopPredScale = 90;
inline constexpr uint32_t kLoopHistory1 = 91;
inline constexpr uint32_t kLoopHistory2 = 92;
inline constexpr uint16_t kRunning = 1;
}  // namespace pb

inline constexpr uint16_t kFormatAdpcm = 0;
inline constexpr uint16_t kFormatPcm16 = 10;
inline constexpr uint16_t kFormatPcm8 = 25;
inline constexpr uint16_t kResamplePolyphase = 0;
inline constexpr uint16_t kResampleLinear = 1;
inline constexpr uint16_t kResampleNone = 2;

// Host state of one parameter block, kept across lists.
struct VoiceState {
  int16_t history[32] = {};  // ring of the newest input samples
  uint32_t writeIndex = 0;   // the slot written next is writeIndex & 31
  uint32_t lastCurrentAddress = 0;
  uint32_t valid = 0;
};

// The set a sub-frame uses for its cutoff select (word 5), resampler kind and ratio.
uint32_t filterSetFor(uint16_t cutoffSelect, uint16_t kind, uint32_t ratio);

// What one list may still spend, in work units: an input sample fetched is one
// unit, an output sample rendered by a voice is kOutputSampleCost (its filter
// and nine buses cost about that many fetches). A list cut at the cap keeps the
// game thread from waiting seconds on a list that asks for absurd work.
inline constexpr uint64_t kOutputSampleCost = 4;
struct WorkBudget {
  uint64_t left = 0;
  bool exhausted = false;

  // False, and exhausted from then on, when `units` do not fit.
  bool take(uint64_t units) {
    if (exhausted || units > left) {
      exhausted = true;
      return false;
    }
    left -= units;
    return true;
  }
};

// Where a voice's input samples come from, and the decoder's state.
struct SampleSource {
  uint16_t format = 0;
  uint32_t loopAddress = 0;
  uint32_t endAddress = 0;
  uint32_t currentAddress = 0;
  uint16_t predScale = 0;
  int16_t history1 = 0;
  int16_t history2 = 0;
  bool ended = false;
};

// Working values of one voice during one list.
struct VoiceRun {
  uint16_t kind = kResamplePolyphase;
  uint32_t position = 0;  // 16.16 accumulator; the integer part is consumed by fetching
  SampleSource source;
  std::array<int32_t, kBusCount> lastContribution{};
  // The newest input samples, oldest first; the last 32 are the voice's
  // history. A sub-frame appends its inputs before it filters them, so that
  // the filter never reads a window just written.
  static constexpr uint32_t kInputCapacity = 32 + 32 * kSubFrameSamples;
  std::array<int16_t, kInputCapacity> inputs;  // written before read: not cleared
  uint32_t inputCount = 32;
  uint32_t writeIndex = 0;  // inputs pushed, counting from the block's history ring
};

// Starts a list: every working value from the block and the ring from the state.
void beginVoice(VoiceRun& run, const ParamBlock& block, const VoiceState& state);
// A voice that starts running in a later sub-frame takes its sample source
// from the updated block; kind and position stay as the list began.
void reloadSource(VoiceRun& run, const ParamBlock& block);
// Renders output samples 32k..32k+31 into the buses; envelope and volume
// ramps advance in the block. Stops early, leaving the rest of the sub-frame
// silent, once the budget is exhausted.
void renderSubFrame(VoiceRun& run, ParamBlock& block, uint32_t subFrame, Buses& buses,
                    const uint8_t* aram, WorkBudget& budget);
// Ends the list for a voice that rendered: playback state into the block,
// history ring into the state.
void exportVoice(const VoiceRun& run, ParamBlock& block, VoiceState& state);

}  // namespace ax
