/*
 * Opens an image file and reads byte ranges from it. open settles the descriptor and the size
 * once; the ImageFile then owns the descriptor and closes it when destroyed. readAt passes its own
 * offset to each pread, so reads share no file position and may come in any order.
 */
#include "platform/nod_image.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nod_detail {

std::unique_ptr<ImageFile> ImageFile::open(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    setError("cannot open it: %s", std::strerror(errno));
    return nullptr;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    setError("cannot inspect it: %s", std::strerror(errno));
    ::close(fd);
    return nullptr;
  }
  // Opening a folder read-only succeeds, so it has to be turned away here.
  if (S_ISDIR(st.st_mode)) {
    setError("it is a folder, not a disc image");
    ::close(fd);
    return nullptr;
  }
  std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  if (!S_ISREG(st.st_mode)) {
    // A block device (a drive holding a disc) reports its size only by seeking.
    const off_t end = ::lseek(fd, 0, SEEK_END);
    // A file that cannot seek, such as a pipe, counts as empty.
    size = end > 0 ? static_cast<std::uint64_t>(end) : 0;
  }
  return std::unique_ptr<ImageFile>(new ImageFile(fd, size));
}

ImageFile::~ImageFile() { ::close(fd_); }

bool ImageFile::readAt(std::uint64_t offset, void* dst, std::size_t size) const {
  auto* out = static_cast<std::uint8_t*>(dst);
  // pread may return fewer bytes than asked, so the loop goes on from where it stopped until the
  // range is full.
  while (size > 0) {
    const ssize_t got = ::pread(fd_, out, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return setError("read error at image offset %llu: %s",
                      static_cast<unsigned long long>(offset), std::strerror(errno));
    }
    if (got == 0) {
      return setError("image file ends at %llu, before the data it indexes",
                      static_cast<unsigned long long>(offset));
    }
    out += got;
    offset += static_cast<std::uint64_t>(got);
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

} // namespace nod_detail
