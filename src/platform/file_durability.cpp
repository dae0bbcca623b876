/*
 * Opens a folder just long enough to fsync it.
 */
#include "platform/file_durability.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

bool syncFolder(const char* utf8Path, std::string* error) {
  const int fd = ::open(utf8Path, O_DIRECTORY | O_RDONLY | O_CLOEXEC);
  const bool synced = fd >= 0 && ::fsync(fd) == 0;
  // Kept before close, which may overwrite the errno that open or fsync left.
  const int err = errno;
  if (fd >= 0) ::close(fd);
  if (!synced && error) *error = std::strerror(err);
  return synced;
}

} // namespace platform
