#pragma once
// Frame interpolation as the main loop uses it: whether a new frame can be
// shown between the previous one and itself, and the in-place rewrites of its
// stream for an in-between present and back. Main thread.
#include <cstdint>

#include "gx/frame_meta.h"

// Filled by analyzeInterpolation; the main loop zeroes it after each line.
struct InterpolationStats {
  uint32_t frames = 0;
  uint32_t interpolated = 0;
  uint32_t cuts = 0;
  uint32_t noConsensus = 0;
  uint32_t ineligible = 0;
  uint64_t matchedLoads = 0;
  uint64_t cameraLoads = 0;
  uint64_t untouchedLoads = 0;
  uint64_t unkeyedDraws = 0;
  double prepareMs = 0;
};

// True when `current` may be interpolated from `previous`; then its loads are
// marked and its restore tail built. `stats` may be null.
bool analyzeInterpolation(const FrameMeta& previous, FrameMeta& current, bool objects, InterpolationStats* stats);
// Writes the loads interpolated at alpha (0..1) into the stream.
void applyInterpolation(FrameStream& stream, const FrameMeta& current, float alpha);
// Writes the true matrix and projection words back.
void restoreInterpolation(FrameStream& stream, const FrameMeta& current);
// Recorded loads whose words in the stream no longer match (diagnostics).
uint32_t countInterpolationMismatches(const FrameStream& stream, const FrameMeta& current);

// 3x4 row-major affine matrices, twelve floats m[4r + c]; column 3 is the
// translation.
// The inverse; false (and `out` untouched) when the 3x3 part is singular.
bool invertAffine(const float* m, float* out);
// The angle of the 3x3 part's rotation in radians (its columns normalised);
// pi when a column is zero.
float rotationAngle(const float* m);
// a·b: b applied first.
void multiplyAffine(const float* a, const float* b, float* out);
// The switch as a float when set, else 0.002.
float getenvTolerance(const char* name);
