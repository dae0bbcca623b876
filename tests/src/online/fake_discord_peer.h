/*
 * A single peer thread polls the listener and at most one client, gathers received bytes until a
 * whole frame is there, and files it. The first frame of each connection counts as the handshake
 * and triggers the chosen answer; later ones join the frame list. The test's thread never touches
 * the client while the peer runs: it leaves bytes and settings under the mutex and waits on the
 * condition variable, which is notified after every recorded change.
 */
#pragma once
// A stand-in for the Discord desktop application: listens on a local socket,
// answers the handshake as told, records the frames it receives and sends
// what the test asks, on a thread of its own.
#include <nlohmann/json.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvtest {

class FakeDiscordPeer {
public:
  enum class Answer { Ready, ErrorEvent, CloseWithMessage, CloseWithoutMessage, HangUp };
  struct Frame {
    uint32_t opcode = 0;
    std::string payload;
    // A malformed payload gives a discarded JSON value instead of throwing.
    nlohmann::json json() const { return nlohmann::json::parse(payload, nullptr, false); }
  };

  explicit FakeDiscordPeer(const std::string& path) {
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ::unlink(path.c_str());
    // bind fails on a path that already exists, hence the unlink first. Listening before the
    // thread starts lets a client connect as soon as the constructor returns.
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) ::listen(listenFd_, 8);
    thread_ = std::thread([this] { run(); });
  }
  ~FakeDiscordPeer() {
    {
      // Released before the join, since run() needs this mutex to see the flag.
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    thread_.join();
    if (clientFd_ >= 0) ::close(clientFd_);
    ::close(listenFd_);
  }

  // Read when a handshake arrives, so it must be set before the client sends one.
  void answerWith(Answer answer, std::string message = "") {
    std::lock_guard lock(mutex_);
    answer_ = answer;
    message_ = std::move(message);
  }
  // Raw bytes for the connected client; returns once they are in its socket.
  void send(const std::string& bytes) {
    std::unique_lock lock(mutex_);
    outgoing_ += bytes;
    // outgoing_ empties before its bytes are written; sending_ covers that gap.
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return outgoing_.empty() && !sending_; });
  }
  // Little-endian opcode and length, then the payload: frame(1, "{}") starts 01 00 00 00 02 00 00
  // 00. A non-negative `announced` replaces the true length, for headers that misstate it.
  static std::string frame(uint32_t opcode, const std::string& payload, int64_t announced = -1) {
    std::string out;
    const uint32_t length = announced >= 0 ? static_cast<uint32_t>(announced) : static_cast<uint32_t>(payload.size());
    for (uint32_t v : {opcode, length}) {
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
    }
    return out + payload;
  }

  std::vector<std::string> handshakes() const {
    std::lock_guard lock(mutex_);
    return handshakes_;
  }
  std::vector<Frame> frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  int connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
  }
  // Counts clients that closed and those dropped by Answer::HangUp, but not one replaced by a
  // newer connection.
  int hangUps() const {
    std::lock_guard lock(mutex_);
    return hangUps_;
  }
  // Waits until `count` frames arrived after handshakes; false at the time limit.
  bool waitForFrames(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return frames_.size() >= count; });
  }
  // Counts run from construction, so a total already reached returns at once.
  bool waitForHangUps(int count, std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return hangUps_ >= count; });
  }

private:
  void run() {
    std::string incoming;
    for (;;) {
      std::string out;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        out.swap(outgoing_);
        sending_ = !out.empty();
      }
      // Without a client the bytes are dropped, and the waiting send() is still released.
      if (clientFd_ >= 0 && !out.empty()) ::send(clientFd_, out.data(), out.size(), MSG_NOSIGNAL);
      if (!out.empty()) note([&] { sending_ = false; });
      pollfd p[2] = {{listenFd_, POLLIN, 0}, {clientFd_, POLLIN, 0}};
      // Nothing wakes poll for queued bytes or a stop, so the 10 ms timeout bounds their delay.
      if (::poll(p, clientFd_ >= 0 ? 2 : 1, 10) <= 0) continue;
      if (p[0].revents & POLLIN) {
        if (clientFd_ >= 0) ::close(clientFd_);
        clientFd_ = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        incoming.clear();
        handshaken_ = false;
        note([&] { ++connections_; });
        // p[1] still describes the replaced client, so poll afresh.
        continue;
      }
      if (clientFd_ >= 0 && (p[1].revents & (POLLIN | POLLHUP))) {
        char buffer[4096];
        const ssize_t n = ::recv(clientFd_, buffer, sizeof(buffer), 0);
        if (n <= 0) {
          dropClient();
          continue;
        }
        incoming.append(buffer, static_cast<size_t>(n));
        takeFrames(&incoming);
      }
    }
  }

  void takeFrames(std::string* incoming) {
    // One read may hold several frames or part of one: of 15 bytes starting with a 10-byte frame,
    // 5 stay for the next read.
    while (incoming->size() >= 8) {
      uint32_t opcode = 0, length = 0;
      std::memcpy(&opcode, incoming->data(), 4);
      std::memcpy(&length, incoming->data() + 4, 4);
      if (incoming->size() < 8 + length) return;
      Frame f{opcode, incoming->substr(8, length)};
      incoming->erase(0, 8 + length);
      if (handshaken_) {
        note([&] { frames_.push_back(f); });
      } else {
        handshaken_ = true;
        // Recorded before the answer goes out, so a client that has its reply is already listed.
        note([&] { handshakes_.push_back(f.payload); });
        answerHandshake();
      }
    }
  }

  void answerHandshake() {
    Answer answer;
    std::string message;
    {
      // Copied so the lock is free again: dropClient() takes the same mutex through note().
      std::lock_guard lock(mutex_);
      answer = answer_;
      message = message_;
    }
    std::string reply;
    switch (answer) {
      case Answer::Ready: reply = frame(1, R"({"cmd":"DISPATCH","data":{"v":1},"evt":"READY"})"); break;
      case Answer::ErrorEvent:
        reply = frame(1, nlohmann::json{{"cmd", "DISPATCH"}, {"evt", "ERROR"}, {"data", {{"code", 4000}, {"message", message}}}}.dump());
        break;
      case Answer::CloseWithMessage: reply = frame(2, nlohmann::json{{"code", 4000}, {"message", message}}.dump()); break;
      case Answer::CloseWithoutMessage: reply = frame(2, "{}"); break;
      case Answer::HangUp: dropClient(); return;
    }
    ::send(clientFd_, reply.data(), reply.size(), MSG_NOSIGNAL);
  }

  void dropClient() {
    ::close(clientFd_);
    // Keeps run() from polling the closed descriptor and the destructor from closing it again.
    clientFd_ = -1;
    note([&] { ++hangUps_; });
  }

  // Callers must not hold mutex_, which is not recursive.
  template <typename F>
  void note(F&& change) {
    {
      std::lock_guard lock(mutex_);
      change();
    }
    changed_.notify_all();
  }

  int listenFd_ = -1;
  int clientFd_ = -1;  // peer thread only
  // Peer thread only, like clientFd_; reset on each accept.
  bool handshaken_ = false;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  bool sending_ = false;
  Answer answer_ = Answer::Ready;
  std::string message_;
  std::string outgoing_;
  std::vector<std::string> handshakes_;
  std::vector<Frame> frames_;
  int connections_ = 0;
  int hangUps_ = 0;
  std::thread thread_;
};

}  // namespace qvtest
