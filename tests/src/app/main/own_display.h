// An X server of a test's own: the program's window is the only one on it, so
// screen captures and window lookups never meet another test's window, and
// the test can end the server under the program, or break the way to it at
// one step of the program's work.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/src/app/main/sample_program.h"
#include "tests/support/send_all.h"

namespace qvtest {

// `name` (":N") is empty when the server did not start.
struct OwnDisplay {
  pid_t pid = 0;
  std::string name;
};

// `options` go to the server beside the screen's (a font path).
inline OwnDisplay startOwnDisplay(const std::string& logPath, const std::string& screen = "1280x1024x24",
                                  const std::vector<std::string>& options = {}) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  OwnDisplay display;
  // -noreset: a server whose last client leaves resets, refusing whoever connects meanwhile (a window
  // lookup that comes and goes before the program connects).
  std::vector<std::string> server{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp",
                                  "-noreset"};
  server.insert(server.end(), options.begin(), options.end());
  display.pid = spawnProgram(server, {}, -1, fds[1], logPath);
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

// runSampleUntil with the program alone on an X server of its own, named in
// `displayName` while `until` runs. On the shared server another test's window
// may take the focus, and the menu then drops the pad's press of that frame
// (ImGui lets go of every key when the focus goes). A server that does not
// start gives a run not reached, with the server's log as its output.
inline SampleRun runSampleAlone(const std::filesystem::path& data, std::vector<std::string> env,
                                const std::function<bool(const std::string& log)>& until,
                                const std::function<void(pid_t)>& end, std::string* displayName = nullptr) {
  TempDir work;
  const std::string serverLog = (work / "xvfb.txt").string();
  const OwnDisplay display = startOwnDisplay(serverLog);
  SampleRun run;
  if (display.name.empty()) {
    run.run.output = "the test's own X server did not start:\n" + readText(serverLog);
    return run;
  }
  if (displayName != nullptr) *displayName = display.name;
  env.push_back("DISPLAY=" + display.name);
  run = runSampleUntil(data, env, until, end);
  stopOwnDisplay(display);
  return run;
}

// The core request that makes a window.
inline constexpr uint8_t kCreateWindowRequest = 1;

// A way into a display that breaks as an ending server does, at one step of
// the client's own work, the same in every run: connections are passed on
// until a client sends a core request of opcode `cutAt`; that request is not
// passed on, every connection is closed and no further one is taken.
class DisplayCut {
 public:
  DisplayCut(const OwnDisplay& display, uint8_t cutAt)
      : server_("/tmp/.X11-unix/X" + display.name.substr(1)), cutAt_(cutAt) {
    // An abstract socket, where Xlib looks first: no file is left behind.
    for (int number = 600; number < 1000 && name_.empty(); ++number) {
      listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const std::string path = std::string(1, '\0') + "/tmp/.X11-unix/X" + std::to_string(number);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::memcpy(address.sun_path, path.data(), path.size());
      const socklen_t size = offsetof(sockaddr_un, sun_path) + path.size();
      if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(listener_, 8) == 0) {
        name_ = ":" + std::to_string(number);
      } else {
        ::close(listener_);
        listener_ = -1;
      }
    }
    if (!name_.empty()) thread_ = std::thread([this] { run(); });
  }
  ~DisplayCut() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  DisplayCut(const DisplayCut&) = delete;
  DisplayCut& operator=(const DisplayCut&) = delete;

  // ":N", empty when no display number was free.
  const std::string& name() const { return name_; }
  // Whether the request came and the connections were closed.
  bool cut() const { return cut_.load(); }

 private:
  struct Link {
    int client = -1, server = -1;
    std::string pending;  // the client's bytes not yet passed on
    bool setUp = false;   // the connection set-up has been passed on
    bool bigEndian = false;
    uint64_t left = 0;  // bytes of the request being passed on
  };

  void run() {
    while (!stop_.load() && !cut_.load()) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      for (const Link& link : links_) fds.insert(fds.end(), {{link.client, POLLIN, 0}, {link.server, POLLIN, 0}});
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      auto polled = fds.begin() + 1;
      for (auto link = links_.begin(); link != links_.end() && !cut_.load(); polled += 2) {
        if (passOn(*link, polled[0].revents, polled[1].revents)) {
          ++link;
        } else if (!cut_.load()) {
          ::close(link->client);
          ::close(link->server);
          link = links_.erase(link);
        }
      }
      if (!cut_.load() && (fds[0].revents & POLLIN)) accept();
    }
    for (const Link& link : links_) {
      ::close(link.client);
      ::close(link.server);
    }
    ::close(listener_);
  }

  void accept() {
    Link link;
    link.client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    link.server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, server_.c_str(), sizeof(address.sun_path) - 1);
    if (link.client < 0 || ::connect(link.server, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      ::close(link.client);
      ::close(link.server);
      return;
    }
    links_.push_back(std::move(link));
  }

  // Hands on what either end sent; false once an end has closed (or the cut is made).
  bool passOn(Link& link, short fromClient, short fromServer) {
    char buffer[65536];
    const short readable = POLLIN | POLLHUP | POLLERR;
    if (fromClient & readable) {
      const ssize_t n = ::recv(link.client, buffer, sizeof(buffer), 0);
      if (n <= 0 || !toServer(link, buffer, static_cast<size_t>(n))) return false;
    }
    if (fromServer & readable) {
      const ssize_t n = ::recv(link.server, buffer, sizeof(buffer), 0);
      if (n <= 0 || !sendAll(link.client, buffer, static_cast<size_t>(n))) return false;
    }
    return true;
  }

  static uint32_t number(const std::string& bytes, size_t at, size_t size, bool bigEndian) {
    uint32_t value = 0;
    for (size_t i = 0; i < size; ++i)
      value = value << 8 | static_cast<uint8_t>(bytes[at + (bigEndian ? i : size - 1 - i)]);
    return value;
  }

  // Passes the client's bytes on a whole request at a time, looking at each
  // request's opcode; false once the cut is made.
  bool toServer(Link& link, const char* data, size_t size) {
    link.pending.append(data, size);
    auto padded = [](uint32_t length) { return (length + 3u) & ~3u; };
    for (;;) {
      if (link.left > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(link.left, link.pending.size()));
        if (n == 0) return true;
        if (!sendAll(link.server, link.pending.data(), n)) return false;
        link.pending.erase(0, n);
        link.left -= n;
      } else if (!link.setUp) {
        // Byte order, a pad, the version, the lengths of the authorisation's name and data, a pad; then both.
        if (link.pending.size() < 12) return true;
        link.bigEndian = link.pending[0] == 'B';
        link.left = 12 + padded(number(link.pending, 6, 2, link.bigEndian)) +
                    padded(number(link.pending, 8, 2, link.bigEndian));
        link.setUp = true;
      } else {
        // Opcode, a byte, the length in words; a length of 0 is followed by the long one.
        if (link.pending.size() < 4) return true;
        if (static_cast<uint8_t>(link.pending[0]) == cutAt_) {
          cut_.store(true);
          return false;
        }
        uint64_t words = number(link.pending, 2, 2, link.bigEndian);
        if (words == 0) {
          if (link.pending.size() < 8) return true;
          words = number(link.pending, 4, 4, link.bigEndian);
        }
        link.left = std::max<uint64_t>(words, 1) * 4;
      }
    }
  }

  const std::string server_;
  const uint8_t cutAt_;
  std::string name_;
  int listener_ = -1;
  std::list<Link> links_;  // the thread's alone
  std::atomic<bool> stop_{false}, cut_{false};
  std::thread thread_;
};

}  // namespace qvtest
