/*
 * Connects to a Unix domain stream socket and moves bytes over it. The descriptor is non-blocking
 * from creation, so both transfer loops try the system call first and sleep in waitStep only when
 * it would block or was interrupted. They look at the deadline only after such a try, so bytes
 * that can move at once still do when it has passed. A descriptor of -1 marks a closed socket.
 */
#include "platform/local_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollStep = std::chrono::milliseconds(20);

// Waits for `events` at most until `deadline` and at most one poll step.
// False on a socket error; true otherwise (also when nothing happened).
bool waitStep(int fd, short events, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // With 500 ms left this waits 20, with 7 left it waits 7; past the deadline the negative
  // remainder becomes 0, since poll takes a negative timeout as no limit.
  const int ms = static_cast<int>(std::clamp<int64_t>(left.count(), 0, kPollStep.count()));
  pollfd p{fd, events, 0};
  const int n = ::poll(&p, 1, ms);
  return n >= 0 || errno == EINTR;
}

}  // namespace

std::string localSocketFolder() {
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return "/tmp";
}

LocalSocket::~LocalSocket() { close(); }

LocalSocket::LocalSocket(LocalSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

LocalSocket& LocalSocket::operator=(LocalSocket&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void LocalSocket::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

LocalSocket LocalSocket::connect(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path that fills sun_path is refused too, which leaves at least one zero byte from the
  // initializer to end it.
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return {};
  std::memcpy(address.sun_path, path.data(), path.size());
  // Non-blocking from the start: a listener that never accepts cannot hold the
  // connect (a full backlog answers EAGAIN at once).
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return {};
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return {};
  }
  return LocalSocket(fd);
}

std::optional<size_t> LocalSocket::bytesAvailable() const {
  if (fd_ < 0) return std::nullopt;
  pollfd p{fd_, POLLIN, 0};
  // POLLHUP is no failure here: a peer that hung up may have left bytes to read, and those are
  // counted first.
  if (::poll(&p, 1, 0) < 0 || (p.revents & (POLLERR | POLLNVAL))) return std::nullopt;
  int count = 0;
  if (::ioctl(fd_, FIONREAD, &count) != 0) return std::nullopt;
  // Readable with nothing to read is the peer's end of stream.
  if (count == 0 && (p.revents & (POLLIN | POLLHUP))) return std::nullopt;
  return static_cast<size_t>(count);
}

// On false, up to `size` - 1 bytes may already have been taken from the stream, and their number
// is not reported, so a retry would start mid-message.
bool LocalSocket::readExact(void* dst, size_t size, Clock::time_point deadline,
                            const std::atomic<bool>* cancel) {
  auto* out = static_cast<uint8_t*>(dst);
  size_t done = 0;
  while (done < size) {
    if (fd_ < 0 || (cancel && cancel->load())) return false;
    const ssize_t n = ::recv(fd_, out + done, size - done, 0);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return false;  // the peer hung up
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    if (Clock::now() >= deadline || !waitStep(fd_, POLLIN, deadline)) return false;
  }
  return true;
}

bool LocalSocket::writeAll(const void* src, size_t size, Clock::time_point deadline) {
  const auto* in = static_cast<const uint8_t*>(src);
  size_t done = 0;
  while (done < size) {
    if (fd_ < 0) return false;
    const ssize_t n = ::send(fd_, in + done, size - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    // Sending to a peer that has gone gives EPIPE, which ends the loop here.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    if (Clock::now() >= deadline || !waitStep(fd_, POLLOUT, deadline)) return false;
  }
  return true;
}

}  // namespace platform
