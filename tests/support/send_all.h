#pragma once
// Sends every byte of `data` on a stream socket; false once the peer has gone
// (no SIGPIPE).
#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>

namespace qvtest {

inline bool sendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace qvtest
