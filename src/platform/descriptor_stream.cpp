/*
 * Adapts a bare file descriptor to SDL's stream interface. The descriptor number itself travels as
 * the userdata pointer, so there is no state to allocate or free. Each callback turns it back into
 * an int, makes the matching system call and reports a failure through SDL_SetError. The file
 * position is the kernel's, so reads, writes and seeks all move the same one.
 */
#include "platform/descriptor_stream.h"

#include <SDL3/SDL_error.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Descriptor 0 arrives as a null pointer, so a null userdata is no error here.
int descriptorOf(void* userdata) { return static_cast<int>(reinterpret_cast<std::intptr_t>(userdata)); }

Sint64 SDLCALL streamSize(void* userdata) {
  struct stat st;
  if (::fstat(descriptorOf(userdata), &st) != 0) {
    SDL_SetError("Error getting the file size: %s", std::strerror(errno));
    return -1;
  }
  return st.st_size;
}

Sint64 SDLCALL streamSeek(void* userdata, Sint64 offset, SDL_IOWhence whence) {
  const int from = whence == SDL_IO_SEEK_SET ? SEEK_SET : whence == SDL_IO_SEEK_CUR ? SEEK_CUR : SEEK_END;
  const off_t position = ::lseek(descriptorOf(userdata), offset, from);
  if (position < 0) {
    SDL_SetError("Error seeking in datastream: %s", std::strerror(errno));
    return -1;
  }
  return position;
}

size_t SDLCALL streamRead(void* userdata, void* ptr, size_t size, SDL_IOStatus* status) {
  ssize_t n;
  do {
    n = ::read(descriptorOf(userdata), ptr, size);
  } while (n < 0 && errno == EINTR);
  if (n > 0) return static_cast<size_t>(n);
  // A return of 0 bytes says nothing by itself: the status tells the end of the file, a descriptor
  // with nothing ready and a real failure apart.
  if (n == 0) {
    *status = SDL_IO_STATUS_EOF;
  } else if (errno == EAGAIN) {
    *status = SDL_IO_STATUS_NOT_READY;
  } else {
    SDL_SetError("Error reading from datastream: %s", std::strerror(errno));
    *status = SDL_IO_STATUS_ERROR;
  }
  return 0;
}

// All of it, as a buffered stream would take it, or what was written before
// the failure.
size_t SDLCALL streamWrite(void* userdata, const void* ptr, size_t size, SDL_IOStatus* status) {
  const auto* bytes = static_cast<const char*>(ptr);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(descriptorOf(userdata), bytes + done, size - done);
    // The system may take only part: of 100 bytes with 60 taken first, the next turn offers the 40
    // from offset 60.
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n < 0 && errno == EAGAIN) {
        *status = SDL_IO_STATUS_NOT_READY;
      } else {
        // A write that returns 0 sets no errno, so ENOSPC stands in for the message.
        SDL_SetError("Error writing to datastream: %s", std::strerror(n < 0 ? errno : ENOSPC));
        *status = SDL_IO_STATUS_ERROR;
      }
      break;
    }
  }
  return done;
}

bool SDLCALL streamClose(void* userdata) {
  // Linux releases the descriptor even when close reports an error: never retried.
  if (::close(descriptorOf(userdata)) != 0 && errno != EINTR) {
    return SDL_SetError("Error closing datastream: %s", std::strerror(errno));
  }
  return true;
}

} // namespace

SDL_IOStream* streamFromDescriptor(int fd) {
  SDL_IOStreamInterface iface;
  SDL_INIT_INTERFACE(&iface);
  iface.size = streamSize;
  iface.seek = streamSeek;
  iface.read = streamRead;
  iface.write = streamWrite;
  iface.close = streamClose;  // no flush: nothing is buffered here
  SDL_IOStream* stream = SDL_OpenIO(&iface, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
  // Without a stream nothing will ever call streamClose, so the descriptor taken over is closed
  // here.
  if (!stream) ::close(fd);
  return stream;
}

} // namespace platform
