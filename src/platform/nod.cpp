/*
 * Opens a disc image behind a C handle and serves it as a seekable byte stream. nod_disc_open
 * picks a reader from the file's first four bytes, then checks the decoded disc's header, so a
 * handle is made only for a disc that passed both steps. The handle pairs that reader with a
 * position: nod_seek moves it without reading the file, nod_read clamps the request to the disc
 * and advances it. Failures leave their text in a per-thread string, which nod_error_message hands
 * out.
 */
#include "platform/nod.h"

#include "platform/nod_image.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace nod_detail {

namespace {
thread_local std::string t_lastError;
}

// Formats into a fixed buffer, so text beyond 511 characters is cut off. The constant false lets a
// bool function fail with a single return statement.
bool setError(const char* fmt, ...) {
  char text[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof(text), fmt, args);
  va_end(args);
  t_lastError = text;
  return false;
}

namespace {

class PlainReader final : public DiscReader {
public:
  explicit PlainReader(std::unique_ptr<ImageFile> file) : file_(std::move(file)) {}
  std::uint64_t size() const override { return file_->size(); }
  bool read(std::uint64_t offset, std::uint8_t* dst, std::size_t size) override {
    return file_->readAt(offset, dst, size);
  }

private:
  std::unique_ptr<ImageFile> file_;
};

constexpr std::uint32_t kGameCubeMagic = 0xC2339F3D; // disc header +0x1C
constexpr std::uint32_t kWiiMagic = 0x5D1C9EA3;      // disc header +0x18
constexpr std::uint32_t kGczMagic = 0xB10BC001;      // little-endian word at 0
constexpr std::uint32_t kTgcMagic = 0xAE0F38A2;      // big-endian word at 0
constexpr std::uint64_t kDiscHeaderSize = 0x440;

// Containers this reader does not decode, by their leading bytes.
const char* unsupportedContainer(const std::uint8_t* head) {
  if (std::memcmp(head, "RVZ\x01", 4) == 0) {
    return "RVZ";
  }
  if (std::memcmp(head, "WIA\x01", 4) == 0) {
    return "WIA";
  }
  if (std::memcmp(head, "EGGS", 4) == 0) {
    return "NFS";
  }
  if (std::memcmp(head, "WBFS", 4) == 0) {
    return "WBFS";
  }
  if (readBe32(head) == kTgcMagic) {
    return "TGC";
  }
  return nullptr;
}

std::unique_ptr<DiscReader> openContainer(const char* path) {
  std::unique_ptr<ImageFile> file = ImageFile::open(path);
  if (!file) {
    return nullptr;
  }
  // Stays zero for a file under four bytes; that matches no container, so the file goes to
  // openPlain and checkDisc then refuses it for its size.
  std::uint8_t head[4] = {};
  if (file->size() >= sizeof(head) && !file->readAt(0, head, sizeof(head))) {
    return nullptr;
  }
  if (const char* format = unsupportedContainer(head)) {
    setError("it is a %s image, which this build cannot read; convert it to ISO, GCM, CISO or GCZ", format);
    return nullptr;
  }
  if (std::memcmp(head, "CISO", 4) == 0) {
    return openCiso(std::move(file));
  }
  // The word is little-endian: file bytes 01 C0 0B B1 read as 0xB10BC001.
  if (readLe32(head) == kGczMagic) {
    return openGcz(std::move(file));
  }
  return openPlain(std::move(file));
}

// The container decoded to something: it must hold a GameCube disc.
bool checkDisc(DiscReader& disc) {
  if (disc.size() < kDiscHeaderSize) {
    return setError("it holds %llu bytes, fewer than a disc header (%llu)",
                    static_cast<unsigned long long>(disc.size()),
                    static_cast<unsigned long long>(kDiscHeaderSize));
  }
  // Both magic words lie in these first 32 bytes. For GCZ this read also decodes block 0, so
  // damage there already fails the open.
  std::uint8_t magic[0x20];
  if (!disc.read(0, magic, sizeof(magic))) {
    return false;
  }
  if (readBe32(magic + 0x1C) == kGameCubeMagic) {
    return true;
  }
  if (readBe32(magic + 0x18) == kWiiMagic) {
    return setError("it is a Wii disc image; only GameCube discs are supported");
  }
  return setError("it is not a GameCube disc image (unknown format)");
}

} // namespace

std::unique_ptr<DiscReader> openPlain(std::unique_ptr<ImageFile> file) {
  return std::make_unique<PlainReader>(std::move(file));
}

} // namespace nod_detail

struct NodHandle {
  std::unique_ptr<nod_detail::DiscReader> disc;
  std::uint64_t position = 0;
};

extern "C" {

int32_t nod_disc_open(const char* utf8Path, const void* options, NodHandle** out) {
  using namespace nod_detail;
  if (!utf8Path || !out) {
    setError("nod_disc_open: %s is null", utf8Path ? "the out handle" : "the path");
    return -1;
  }
  *out = nullptr;
  if (options) {
    setError("nod_disc_open: options are not supported");
    return -1;
  }
  std::unique_ptr<DiscReader> disc = openContainer(utf8Path);
  if (!disc || !checkDisc(*disc)) {
    return -1;
  }
  *out = new NodHandle{std::move(disc), 0};
  t_lastError.clear();
  return 0;
}

// The pointer goes into the thread's own string: the next error or successful open on this thread
// can invalidate it, so copy the text to keep it.
const char* nod_error_message(void) { return nod_detail::t_lastError.c_str(); }

int64_t nod_seek(NodHandle* handle, int64_t offset, int32_t whence) {
  if (!handle) {
    nod_detail::setError("nod_seek: null handle");
    return -1;
  }
  std::int64_t base = 0;
  switch (whence) {
  case 0:
    break;
  case 1:
    base = static_cast<std::int64_t>(handle->position);
    break;
  case 2:
    base = static_cast<std::int64_t>(handle->disc->size());
    break;
  default:
    nod_detail::setError("nod_seek: unknown whence %d", whence);
    return -1;
  }
  // For a disc of 1000 bytes, whence 2 with offset -16 gives 984, and whence 0 with -1 is refused.
  // The position is stored only after this check, so a failed seek does not move it.
  std::int64_t target = 0;
  if (__builtin_add_overflow(base, offset, &target) || target < 0) {
    nod_detail::setError("nod_seek: position %lld%+lld is out of range",
                         static_cast<long long>(base), static_cast<long long>(offset));
    return -1;
  }
  handle->position = static_cast<std::uint64_t>(target);
  return target;
}

int64_t nod_read(NodHandle* handle, void* dst, size_t count) {
  if (!handle || (!dst && count > 0)) {
    nod_detail::setError("nod_read: null %s", handle ? "destination" : "handle");
    return -1;
  }
  const std::uint64_t size = handle->disc->size();
  if (handle->position >= size || count == 0) {
    return 0;
  }
  // The readers require a range inside the disc, and this clamp ensures it: size 1000, position
  // 900 and count 200 give n = 100. The last limit keeps n within the signed return type.
  std::uint64_t n = size - handle->position;
  n = std::min<std::uint64_t>(n, count);
  n = std::min<std::uint64_t>(n, std::numeric_limits<std::int64_t>::max());
  if (!handle->disc->read(handle->position, static_cast<std::uint8_t*>(dst), n)) {
    return -1;
  }
  // Reached only once the whole range was read; after a failure the position is unchanged, though
  // dst may hold part of the data.
  handle->position += n;
  return static_cast<std::int64_t>(n);
}

void nod_disc_close(NodHandle* handle) { delete handle; }

} // extern "C"
