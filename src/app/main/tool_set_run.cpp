/*
 * Ties the build process, the output parser and the log file together: read feeds the process's
 * output to the parser, which updates the state that progress copies under the mutex. The caller
 * starts the run, reads until false, then waits or stops.
 */
#include "app/main/tool_set_run.h"

#include "app/main/tool_set.h"

ToolSetRun::ToolSetRun(const std::string& dolPath, const std::string& modulePath, std::FILE* echo)
    : dolPath_(dolPath),
      modulePath_(modulePath),
      workFolder_(buildWorkFolder(dolPath)),
      logPath_(workFolder_ + "/build.log") {
  state_.out = echo;
  // May be null when the file cannot be opened, hence the tests before the log is used.
  state_.log = std::fopen(logPath_.c_str(), "w");
}

ToolSetRun::~ToolSetRun() {
  process_.stop(std::chrono::milliseconds(0));
  if (state_.log) std::fclose(state_.log);
}

BuildProgress ToolSetRun::progress() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void ToolSetRun::note(const std::string& line) {
  if (state_.log) writeLine(state_.log, line);
}

bool ToolSetRun::start(std::string* error) {
  return process_.start(toolSetScript(), toolSetArguments(dolPath_, modulePath_, workFolder_), toolSetFolder(), error);
}

bool ToolSetRun::read(std::chrono::milliseconds timeout) {
  const bool open = process_.read(timeout, [this](const char* data, size_t size) {
    // Locked only while parsing, so progress() is not held up while read waits for output.
    std::lock_guard lock(mutex_);
    lines_.add(data, size);
  });
  if (!open) {
    std::lock_guard lock(mutex_);
    // Parses a last line that came without a line break.
    lines_.finish();
  }
  return open;
}

bool ToolSetRun::ended() const { return process_.ended(); }

int ToolSetRun::wait() { return process_.wait(); }

void ToolSetRun::stop(std::chrono::milliseconds grace) { process_.stop(grace); }
