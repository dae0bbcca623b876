#include "bench/run_folder.h"

#include <stdlib.h>

#include <cstdint>
#include <system_error>
#include <vector>

#include "platform/kept_folder.h"
#include "platform/process.h"
#include "platform/quit_signals.h"

namespace qvbench {

namespace {

namespace fs = std::filesystem;

// Set once, before any benchmark runs.
fs::path g_runFolder;
// The children the bench has once its folder's keeper runs: a launcher's,
// handed over with the bench by exec (`helper & exec bench`), and the keeper.
// None is the run's. Never freed: a signal's clean-up may read it until the
// process has ended.
const std::vector<int64_t>* g_notTheRuns = nullptr;

// The temporary folder the run's folder goes in; empty with why when there
// is none.
fs::path temporaryFolder(std::string& why) {
  std::error_code error;
  fs::path temp = fs::temp_directory_path(error);
  if (!error) return temp;
  const char* tmpdir = std::getenv("TMPDIR");
  why = std::string("no temporary folder") + (tmpdir ? std::string(" at TMPDIR ") + tmpdir : "") + ": " +
        error.message();
  return {};
}

// What a signal that ends the bench does first: nothing the run started
// writes on while its folder goes.
void endTheRun() {
  platform::killChildrenBut(*g_notTheRuns);
  platform::removeKeptFolderNow();
}

}  // namespace

bool openRunFolder(std::string& why) {
  platform::openClosedStandardStreams();
  platform::takeDefaultSignalHandling();  // the benchmarks wait for the programs they start
  const fs::path temp = temporaryFolder(why);
  if (temp.empty()) return false;
  g_runFolder = platform::keepNewFolder(temp, "qv-bench", &why);
  if (g_runFolder.empty()) return false;
  setenv("TMPDIR", g_runFolder.c_str(), 1);
  g_notTheRuns = new std::vector<int64_t>(platform::childProcesses());
  platform::cleanUpBeforeEndingSignals(endTheRun);
  return true;
}

bool closeRunFolder(std::string& why) {
  if (platform::removeKeptFolder(&why)) return true;
  why = "cannot remove " + g_runFolder.string() + ": " + why;
  return false;
}

fs::path runFolder(const std::string& name, std::string& why) {
  if (g_runFolder.empty()) {
    why = "the bench's run folder is not set";
    return {};
  }
  const fs::path folder = g_runFolder / name;
  std::error_code error;
  if (!fs::create_directory(folder, error)) {
    why = "cannot make " + folder.string() + ": " + (error ? error.message() : "it is there already");
    return {};
  }
  return folder;
}

}  // namespace qvbench
