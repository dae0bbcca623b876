#pragma once
// Inside the disc-image reader: one reader per container format, each giving
// the disc as a flat byte range. Not for use outside src/platform/nod*.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace nod_detail {

// Sets the calling thread's error text (printf-style); returns false.
bool setError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// An open image file read by offset.
class ImageFile {
public:
  // Null with the error set when the path cannot be opened as a file.
  static std::unique_ptr<ImageFile> open(const char* path);
  ~ImageFile();
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  std::uint64_t size() const { return size_; }
  // Exactly `size` bytes at `offset`, or false with the error set.
  bool readAt(std::uint64_t offset, void* dst, std::size_t size) const;

private:
  ImageFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  std::uint64_t size_;
};

// The disc as seen through one container.
class DiscReader {
public:
  virtual ~DiscReader() = default;
  virtual std::uint64_t size() const = 0;
  // Exactly `size` bytes at `offset` (the range lies inside the disc), or
  // false with the error set.
  virtual bool read(std::uint64_t offset, std::uint8_t* dst, std::size_t size) = 0;
};

// Each returns null with the error set when the container is damaged.
std::unique_ptr<DiscReader> openPlain(std::unique_ptr<ImageFile> file);
std::unique_ptr<DiscReader> openCiso(std::unique_ptr<ImageFile> file);
std::unique_ptr<DiscReader> openGcz(std::unique_ptr<ImageFile> file);

inline std::uint32_t readLe32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t readLe64(const std::uint8_t* p) {
  return readLe32(p) | (static_cast<std::uint64_t>(readLe32(p + 4)) << 32);
}
inline std::uint32_t readBe32(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

} // namespace nod_detail
