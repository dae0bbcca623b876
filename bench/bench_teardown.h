#pragma once
// What benchmarks keep for the rest of the run, ended by the bench's main
// once every benchmark ran, also after errors: the sample guest's threads
// (sample_guest.h), the frame-cycle core and the run's temporary folder. The
// bench ends without static destructors, so none of it is owned by a static.
#include <filesystem>
#include <string>

namespace qvbench {

// Shuts the graphics core down and releases the frame-cycle benchmarks' device
// (the next frame-cycle benchmark makes a new one).
void releaseFrameCycleCore();

// A new empty folder named after `name` for files kept across benchmarks,
// inside the run's own folder under the temporary folder (TMPDIR), which the
// first call makes. Empty, with the reason in `why`, when it cannot be made.
std::filesystem::path runFolder(const std::string& name, std::string& why);

// Removes the run's folder with everything in it; false, with the reason in
// `why`, when it stays.
bool removeRunFolder(std::string& why);

}  // namespace qvbench
