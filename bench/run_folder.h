#pragma once
// The bench runs as two copies of itself. The first owns the run's temporary
// folder: it makes it under TMPDIR, runs the second in a process group tied
// to it, and removes the folder however the run ends: the benchmarks done,
// failed or crashed, or a quit request (Ctrl-C, SIGTERM, a closed terminal),
// which ends the whole group at once. The second runs the benchmarks with
// TMPDIR inside that folder, so every file they make lies in it.
#include <filesystem>
#include <string>

namespace qvbench {

// Whether this copy runs the benchmarks (the second).
bool runsBenchmarks();

// The first copy's whole run: the bench's exit status. A quit request ends
// the process by its signal once the folder is gone, as a shell expects.
// Main thread, before any other thread starts.
int superviseBenchmarks(int argc, char** argv);

// A new empty folder named after `name` for files kept across benchmarks,
// inside the run's folder. Empty, with the reason in `why`, when it cannot be
// made.
std::filesystem::path runFolder(const std::string& name, std::string& why);

}  // namespace qvbench
