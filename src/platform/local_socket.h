#pragma once
// A client end of a local (Unix domain) stream socket, the twin of a named
// pipe. Every call is bounded in time: a peer that stops talking or reading
// can delay the caller, never block it for good.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The folder local sockets of desktop applications live in: XDG_RUNTIME_DIR,
// else TMPDIR, else /tmp. Any thread.
std::string localSocketFolder();

// An open connection; closed when dropped. One thread at a time.
class LocalSocket {
public:
  LocalSocket() = default;
  ~LocalSocket();
  LocalSocket(LocalSocket&& other) noexcept;
  LocalSocket& operator=(LocalSocket&& other) noexcept;
  LocalSocket(const LocalSocket&) = delete;
  LocalSocket& operator=(const LocalSocket&) = delete;

  // Connects to the socket at `path`; not open when nothing listens there.
  static LocalSocket connect(const std::string& path);

  bool is_open() const { return fd_ >= 0; }
  void close();

  // Bytes that can be read at once; nullopt when the connection failed or the
  // peer has hung up with nothing left to read.
  std::optional<size_t> bytesAvailable() const;
  // Reads exactly `size` bytes before `deadline`; false when the peer hangs up,
  // an error occurs, the deadline passes or `cancel` (looked at every 20 ms,
  // may be null) is set.
  bool readExact(void* dst, size_t size, std::chrono::steady_clock::time_point deadline,
                 const std::atomic<bool>* cancel = nullptr);
  // Writes every byte before `deadline`; false otherwise. Never raises SIGPIPE.
  bool writeAll(const void* src, size_t size, std::chrono::steady_clock::time_point deadline);

private:
  explicit LocalSocket(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace platform
