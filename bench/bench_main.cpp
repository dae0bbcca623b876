// The bench program: Google Benchmark's run inside a temporary folder of the
// run's (run_folder.h), then an explicit end of what the benchmarks kept for
// the run (bench_teardown.h). It ends with 1 when a benchmark reported an
// error (it measured nothing), none ran, or the run's temporary folder could
// not be removed, so a short run tells whether every one works.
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
  std::string why;
  if (!qvbench::openRunFolder(why)) {
    std::fprintf(stderr, "bench: %s\n", why.c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  bool passed = false;
  if (!benchmark::ReportUnrecognizedArguments(argc, argv)) {
    ErrorNotingReporter reporter;
    passed = benchmark::RunSpecifiedBenchmarks(&reporter) > 0 && !reporter.failed();
    benchmark::Shutdown();
    qvbench::stopSampleGuest();
    qvbench::releaseFrameCycleCore();
  }
  if (!qvbench::closeRunFolder(why)) {
    std::fprintf(stderr, "bench: %s\n", why.c_str());
    passed = false;
  }
  // The retrace thread runs until the process ends, as in the program: static
  // destructors would free what it still uses.
  std::fflush(nullptr);
  std::_Exit(passed ? 0 : 1);
}
