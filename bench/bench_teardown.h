#pragma once
// What benchmarks leave running for the rest of the run, stopped by the
// bench's main once every benchmark ran (the sample guest's threads:
// sample_guest.h).

namespace qvbench {

// Shuts the graphics core down and releases the frame-cycle benchmarks' device
// (the next frame-cycle benchmark makes a new one).
void releaseFrameCycleCore();

}  // namespace qvbench
