#pragma once
// One run of the game-code build tool set: its output read through the build
// parser as it arrives, every line kept in the build log beside the DOL.
// Used by the preparation mode and the first start. One thread reads (start,
// read, then wait or stop); progress() may be taken on any thread meanwhile.
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "app/main/build_progress.h"
#include "platform/process.h"

class ToolSetRun {
 public:
  // Opens the build log ("build.log" in the DOL's folder); without it the
  // build runs unlogged. The build's lines and progress are echoed to `echo`.
  ToolSetRun(const std::string& dolPath, const std::string& modulePath, std::FILE* echo);
  ~ToolSetRun();
  ToolSetRun(const ToolSetRun&) = delete;
  ToolSetRun& operator=(const ToolSetRun&) = delete;

  const std::string& logPath() const { return logPath_; }
  // A copy of the parser's state as it stands. Any thread.
  BuildProgress progress() const;
  // Writes a line of the program's own into the log: why the build did not run.
  void note(const std::string& line);

  // Starts the tool set as PipedProcess::start does: it and everything it
  // starts end with this process. False with the system's message in `error`.
  bool start(std::string* error);
  // Parses what the build printed within `timeout` (negative: waits for
  // output); false once its output has ended or the build has (what it left
  // running ends with it), the last line parsed.
  bool read(std::chrono::milliseconds timeout);
  // Whether the build has ended (its output may have ended before). Another
  // thread may call it while one reads: it looks at the process alone.
  bool ended() const;
  // Waits for the build's end: its exit status (1 when it did not exit normally).
  int wait();
  // Ends the build and everything it started; see PipedProcess::stop.
  void stop(std::chrono::milliseconds grace);

 private:
  std::string dolPath_, modulePath_, workFolder_, logPath_;
  mutable std::mutex mutex_;  // the parser's state, read by progress()
  BuildProgress state_;
  BuildOutputLines lines_{state_};
  platform::PipedProcess process_;
};
