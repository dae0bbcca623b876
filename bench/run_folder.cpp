#include "bench/run_folder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/process.h"
#include "platform/quit_signals.h"
#include "tests/support/temp_dir.h"

namespace qvbench {

namespace {

namespace fs = std::filesystem;

// Names the run's folder to the second copy, and tells it that it is one.
constexpr char kRunFolderVariable[] = "QV_BENCH_RUN_FOLDER";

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

// Makes the run's folder under the temporary folder; false with why when it
// cannot.
bool makeRunFolder(std::optional<qvtest::TempDir>& folder, std::string& why) {
  const fs::path temp = temporaryFolder(why);
  if (temp.empty()) return false;
  folder.emplace(temp);
  if (!folder->path().empty()) return true;
  why = "cannot make a folder in " + temp.string() + ": " + std::strerror(errno);
  return false;
}

// Starts the second copy (this program's own file, even where a build has
// replaced it meanwhile) with the same arguments: its process group's leader,
// or 0 with why.
int64_t startBenchmarks(int argc, char** argv, const fs::path& folder, std::string& why) {
  setenv(kRunFolderVariable, folder.c_str(), 1);
  setenv("TMPDIR", folder.c_str(), 1);
  std::error_code error;
  const fs::path here = fs::current_path(error);
  const std::vector<std::string> arguments(argv, argv + argc);
  const int64_t leader =
      platform::startTiedProcessGroup("/proc/self/exe", arguments, error ? std::string("/") : here.string(), &why);
  if (leader == 0) why = "cannot start the benchmarks: " + why;
  return leader;
}

// Removes the run's folder with everything in it; false with why when it
// stays.
bool removeRunFolder(const fs::path& folder, std::string& why) {
  std::error_code error;
  fs::remove_all(folder, error);
  if (error) why = "cannot remove " + folder.string() + ": " + error.message();
  return !error;
}

}  // namespace

bool runsBenchmarks() { return std::getenv(kRunFolderVariable) != nullptr; }

int superviseBenchmarks(int argc, char** argv) {
  platform::openClosedStandardStreams();
  platform::takeDefaultSignalHandling();  // it waits for its child
  platform::takeHangUpAsQuitRequest();
  // Raises a noted request again when it ends, after the folder is gone.
  const platform::QuitRequestWatch quit;
  auto fail = [](const std::string& why) {
    std::fprintf(stderr, "bench: %s\n", why.c_str());
    return 1;
  };
  std::string why;
  std::optional<qvtest::TempDir> folder;
  if (!makeRunFolder(folder, why)) return fail(why);
  const int64_t leader = startBenchmarks(argc, argv, folder->path(), why);
  if (leader == 0) return fail(why);  // the folder, still empty, goes with `folder`
  platform::stopGroupWithThisProcess(leader);  // a Ctrl-Z pauses the benchmarks too
  // After a quit request the status is the request's signal, raised again
  // when the watch ends.
  const int status = platform::waitForGroupOrQuit(leader, quit).value_or(1);
  platform::stopGroupWithThisProcess(0);
  if (!removeRunFolder(folder->path(), why)) return fail(why);
  return status;
}

fs::path runFolder(const std::string& name, std::string& why) {
  const char* root = std::getenv(kRunFolderVariable);
  if (!root) {
    why = "the bench's run folder is not set";
    return {};
  }
  const fs::path folder = fs::path(root) / name;
  std::error_code error;
  if (!fs::create_directory(folder, error)) {
    why = "cannot make " + folder.string() + ": " + (error ? error.message() : "it is there already");
    return {};
  }
  return folder;
}

}  // namespace qvbench
