#pragma once
// The AX polyphase resampling filter: the table of windowed-sinc rows and the
// 32-tap sums over a voice's input samples.
//
// Threads: the guest CPU only (the mixer runs inside the DSP mailbox write).
#include <algorithm>
#include <array>
#include <cstdint>

namespace ax {

// A sample saturated to 16 bits.
inline int16_t clamp16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }

// The polyphase filter table: 64 cutoff sets x 128 phases x 32 taps, Q23.
inline constexpr uint32_t kFilterSets = 64;
inline constexpr uint32_t kFilterPhases = 128;
inline constexpr uint32_t kFilterTaps = 32;
using FilterRow = std::array<int32_t, kFilterTaps>;
using SincTable = std::array<std::array<FilterRow, kFilterPhases>, kFilterSets>;

// Built by the first list; read-only afterwards.
extern SincTable sincTable;
// Builds sincTable, then splits it (below).
void buildSincTable();
// The filter reads sincTable in a split form, each tap as hi * 4096 + lo with
// both halves 16-bit, so that 16-bit multiply-adds give its exact sum; a
// change to sincTable reaches the filter once this has run.
void splitSincTable();

// One polyphase output: the 32 taps of a row over 32 input samples (oldest
// first), summed exactly, shifted down from Q23 and clamped.
int16_t filterTaps(const int16_t* window, uint32_t set, uint32_t phase);
// `count` outputs of one set: output k is filterTaps over the 32 inputs
// ending before inputs[windowEnd[k]], at phase position[k] >> 9.
void filterOutputs(const int16_t* inputs, const uint32_t* windowEnd, const uint32_t* position, uint32_t set,
                   uint32_t count, int32_t* out);

}  // namespace ax
