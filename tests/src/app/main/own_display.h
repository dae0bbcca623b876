// An X server of a test's own: the program's window is the only one on it, so
// screen captures and window lookups never meet another test's window, and
// the test can end the server under the program.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/src/app/main/sample_program.h"

namespace qvtest {

// `name` (":N") is empty when the server did not start.
struct OwnDisplay {
  pid_t pid = 0;
  std::string name;
};

inline OwnDisplay startOwnDisplay(const std::string& logPath, const std::string& screen = "1280x1024x24") {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  OwnDisplay display;
  // -noreset: a server whose last client leaves resets, refusing whoever connects meanwhile (a window
  // lookup that comes and goes before the program connects).
  display.pid = spawnProgram({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
                             {}, -1, fds[1], logPath);
  close(fds[1]);
  std::string number;
  pollfd ready{fds[0], POLLIN, 0};
  char c = 0;
  while (display.pid != 0 && poll(&ready, 1, 60'000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (!number.empty()) {
    display.name = ":" + number;
  } else if (display.pid != 0) {
    kill(display.pid, SIGKILL);
    waitpid(display.pid, nullptr, 0);
  }
  return display;
}

inline void stopOwnDisplay(const OwnDisplay& display) {
  if (display.pid == 0) return;
  kill(display.pid, SIGTERM);
  waitpid(display.pid, nullptr, 0);
}

}  // namespace qvtest
