// The bench program: Google Benchmark's run in a copy of the bench that runs
// inside a temporary folder the first copy owns (run_folder.h), then an
// explicit end of what the benchmarks kept for the run (bench_teardown.h). It
// ends with 1 when a benchmark reported an error (it measured nothing), none
// ran, or the run's temporary folder could not be removed, so a short run
// tells whether every one works.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_teardown.h"
#include "bench/run_folder.h"
#include "bench/sample_guest.h"

namespace {

// The console table (coloured on a terminal), noting each error on the way.
class ErrorNotingReporter : public benchmark::ConsoleReporter {
public:
  ErrorNotingReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) failed_ = failed_ || run.error_occurred;
    ConsoleReporter::ReportRuns(runs);
  }
  bool failed() const { return failed_; }

private:
  bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (!qvbench::runsBenchmarks()) return qvbench::superviseBenchmarks(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ErrorNotingReporter reporter;
  const bool ran = benchmark::RunSpecifiedBenchmarks(&reporter) > 0;
  benchmark::Shutdown();
  qvbench::stopSampleGuest();
  qvbench::releaseFrameCycleCore();
  // The retrace thread runs until the process ends, as in the program: static
  // destructors would free what it still uses.
  std::fflush(nullptr);
  std::_Exit(ran && !reporter.failed() ? 0 : 1);
}
