/*
 * Checks the disc, removes the old ready marker, then hands control to boot::bootGame with
 * callbacks that compile the game code or wait for another copy to do so. The callbacks are plain
 * functions, so they share their results through file-level variables: the log path for the
 * failure message and whether a compile ran at all. Each outcome reaches the launcher as lines on
 * standard output, and the marker is written last, once the boot has succeeded.
 */
#include "app/main/prepare.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/main/build_progress.h"
#include "app/main/tool_set.h"
#include "app/main/tool_set_run.h"
#include "runtime/boot.h"
#include "runtime/disc.h"
#include "util/atomic_file_writer.h"
#include "util/file_util.h"

namespace {

// The error_code overload makes a missing or unreachable path give false instead of throwing.
bool isFile(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path_from_utf8(path), ec);
}

// Copied out of the ToolSetRun, which is gone by the time prepareCompile words its failure.
std::string g_buildLogPath;
bool g_compiled = false;
bool g_toldWaiting = false;

// Flushed line by line: standard output into a pipe is normally buffered in blocks, and the
// launcher would see progress late.
void printLine(const std::string& line) {
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

// The launcher reads one message a line.
void printPrepareError(const std::string& message) {
  std::string line = message;
  for (char& c : line)
    if (c == '\n') c = ' ';
  printLine(line);
}

bool compileGameCode(const std::string& dol, const std::string& out) {
  ToolSetRun run(dol, out, stdout);
  g_buildLogPath = run.logPath();
  printProgress(stdout, 0.02f, "Preparing to compile the game code");
  // The failure line names the log: it says why too.
  auto fail = [&](const std::string& message) {
    printLine(message);
    run.note(message);
    return false;
  };
  // Looked for before the start, so that an incomplete installation gets its own message rather
  // than a system error.
  if (!isFile(toolSetScript()))
    return fail(std::string("The setup files (") + boot::kToolSetScript +
                ") are missing next to QuillonVesper. Install the game again.");
  std::string error;
  if (!run.start(&error)) return fail("Could not start the tool set to compile the game code (" + error + ").");
  // The body is empty because read itself parses and echoes the output; -1 blocks until there is
  // some.
  while (run.read(std::chrono::milliseconds(-1))) {
  }
  return run.wait() == 0;
}

bool prepareCompile(const std::string& dol, const std::string& out, std::string* failure) {
  g_compiled = true;
  if (compileGameCode(dol, out)) return true;
  *failure = "Compiling the game code failed. The full output is in " + g_buildLogPath + ".";
  return false;
}

// The launcher hears once that another copy's build is awaited.
bool awaitOtherCopysBuild() {
  if (!std::exchange(g_toldWaiting, true))
    printProgress(stdout, 0.02f, "Waiting for another copy of Quillon Vesper to compile the game code");
  // The pause keeps repeated calls from spinning while the other build runs.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return true;
}

// Exit status 2 when the disc is not one to prepare, else 0.
int checkDisc(const std::string& path) {
  if (path.empty()) {
    printLine("wrong-input game No disc image was given (--disc <path>).");
    return 2;
  }
  Disc disc;
  // The file test comes first, so a folder or a missing path never reaches Disc::open.
  if (!isFile(path) || !disc.open(path)) {
    printLine(std::string("wrong-input game This file cannot be read as a GameCube disc image (") + kDiscImageFormats +
              ").");
    return 2;
  }
  if (disc.gameId != boot::kGameId) {
    printLine("wrong-input game This is not Pellam Skerry: Quillon Vantle (USA): its game ID is " + disc.gameIdText() +
              ", the USA disc is " + boot::kGameId + ".");
    return 2;
  }
  return 0;
}

}  // namespace

int runPrepare(int argc, char** argv, const std::string& disc, const std::string& dataFolder) {
  printProgress(stdout, 0.0f, "Checking your disc");
  if (const int status = checkDisc(disc); status != 0) return status;

  const std::filesystem::path marker = path_from_utf8(dataFolder + "/game_code.ready");
  std::error_code ec;
  // Removed before the build, so a run that fails later leaves no marker of an earlier success. A
  // marker that was not there is no error; a rejected disc returns above and leaves it alone.
  std::filesystem::remove(marker, ec);

  BootOptions options;
  options.dataFolder = dataFolder;
  options.showError = printPrepareError;
  options.compileModule = prepareCompile;
  options.waitForOtherBuild = awaitOtherCopysBuild;
  options.toolSetFolder = toolSetFolder();
  if (!boot::bootGame(argc, argv, &options)) return 1;

  const std::string ready = "ready\n";
  if (!write_file_atomic(marker, std::vector<uint8_t>(ready.begin(), ready.end()))) {
    printLine("Cannot write " + path_to_utf8(marker) + ".");
    return 1;
  }
  if (g_compiled) {
    printProgress(stdout, 1.0f, "The game code is compiled");
  } else {
    printLine("progress 1 Already built");
  }
  return 0;
}
