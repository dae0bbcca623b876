#pragma once
// What benchmarks keep for the rest of the run, ended by the bench's main
// once every benchmark ran, also after errors: the sample guest's threads
// (sample_guest.h) and the frame-cycle core. The bench ends without static
// destructors, so none of it is owned by a static. Files kept across
// benchmarks lie in the run's folder (run_folder.h).

namespace qvbench {

// Shuts the graphics core down and releases the frame-cycle benchmarks' device
// (the next frame-cycle benchmark makes a new one).
void releaseFrameCycleCore();

}  // namespace qvbench
