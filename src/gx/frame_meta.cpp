/*
 * Empties, exchanges and extends one frame's record of loads and restore bytes. A field added to
 * FrameMeta must join both clear and swap, or it would leak between frames.
 */
#include "gx/frame_meta.h"

#include <algorithm>
#include <utility>

void FrameMeta::clear() {
  matrixLoads.clear();
  projectionLoads.clear();
  restoreTail.clear();
  verifyBuffers.clear();
  // -1 marks a row without a load, because 0 is a valid index.
  std::fill(std::begin(matrixRowLoad), std::end(matrixRowLoad), int16_t{-1});
  lastProjectionLoad = -1;
  frameNumber = 0;
  unkeyedDraws = 0;
  eligible = 0;
  prepared = 0;
}

void FrameMeta::swap(FrameMeta& other) {
  // swap_ranges requires ranges that don't overlap.
  if (&other == this) return;
  matrixLoads.swap(other.matrixLoads);
  projectionLoads.swap(other.projectionLoads);
  std::swap_ranges(std::begin(matrixRowLoad), std::end(matrixRowLoad), std::begin(other.matrixRowLoad));
  std::swap(lastProjectionLoad, other.lastProjectionLoad);
  std::swap(frameNumber, other.frameNumber);
  std::swap(unkeyedDraws, other.unkeyedDraws);
  std::swap(eligible, other.eligible);
  std::swap(prepared, other.prepared);
  restoreTail.swap(other.restoreTail);
  verifyBuffers.swap(other.verifyBuffers);
}

void FrameMeta::pushRestoreWord(uint32_t word) {
  // Highest byte first, the order the stream's words use.
  for (int shift = 24; shift >= 0; shift -= 8) restoreTail.push_back(static_cast<uint8_t>(word >> shift));
}
