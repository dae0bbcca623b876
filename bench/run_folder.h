#pragma once
// The bench's temporary files all lie in one folder of the run's, under
// TMPDIR, which goes when the run ends, however it ends: the benchmarks done
// or failed, a quit request (Ctrl-C, SIGTERM, a closed terminal), a crash, a
// reader of its output that has gone, or SIGKILL. The benchmarks run in the
// process the user started, so a debugger or a profiler started on the bench
// reaches them.
#include <filesystem>
#include <string>

namespace qvbench {

// Makes the run's folder and points TMPDIR into it, so every file a benchmark
// or a program it starts makes lies in it. A signal that ends the bench by
// its default from then on first ends what the benchmarks started (not what
// a launcher handed over with it) and removes the folder; one with a handler
// set before (a profiler's) keeps it, and the folder's keeper removes the
// folder if that handler ends the bench. False with the reason in `why`. Main
// thread, first.
bool openRunFolder(std::string& why);

// Removes the run's folder once the benchmarks are done: false with the
// reason in `why` when it stays. Main thread, last.
bool closeRunFolder(std::string& why);

// A new empty folder named after `name` for files kept across benchmarks,
// inside the run's folder. Empty, with the reason in `why`, when it cannot be
// made.
std::filesystem::path runFolder(const std::string& name, std::string& why);

}  // namespace qvbench
