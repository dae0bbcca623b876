// CISO: a 32 KiB header ("CISO", little-endian block size, then one byte per
// block: 1 stored, 0 all zeros), followed by the stored blocks in order. The
// disc ends with the last stored block.
#include "platform/nod_image.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace nod_detail {

namespace {

constexpr std::uint64_t kCisoHeaderSize = 0x8000;
// One map byte per block after the 8 bytes of magic and block size: 32760 entries, so even at the
// largest block size a disc stays below 2^45 bytes.
constexpr std::size_t kMapEntries = kCisoHeaderSize - 8;
// Far above any block size in use; keeps the disc size and offsets in range.
constexpr std::uint32_t kCisoMaxBlockSize = 1u << 30;
// Marks a disc block with no data in the file. Real indexes stay below 32760, so the two cannot
// collide.
constexpr std::uint32_t kAbsent = 0xFFFFFFFF;

class CisoReader final : public DiscReader {
public:
  CisoReader(std::unique_ptr<ImageFile> file, std::uint32_t blockSize,
             std::vector<std::uint32_t> storedIndex)
      : file_(std::move(file)), blockSize_(blockSize), storedIndex_(std::move(storedIndex)) {}

  std::uint64_t size() const override {
    return static_cast<std::uint64_t>(storedIndex_.size()) * blockSize_;
  }

  // Splits the request at block borders, since neighbours on the disc need not be neighbours in
  // the file. The caller keeps the range within size(); storedIndex_ is indexed without a check.
  bool read(std::uint64_t offset, std::uint8_t* dst, std::size_t size) override {
    while (size > 0) {
      const std::uint64_t block = offset / blockSize_;
      const std::uint64_t within = offset % blockSize_;
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, blockSize_ - within));
      const std::uint32_t stored = storedIndex_[block];
      if (stored == kAbsent) {
        std::memset(dst, 0, n);
      } else if (!file_->readAt(kCisoHeaderSize + std::uint64_t{stored} * blockSize_ + within, dst, n)) {
        return false;
      }
      dst += n;
      offset += n;
      size -= n;
    }
    return true;
  }

private:
  std::unique_ptr<ImageFile> file_;
  std::uint32_t blockSize_;
  std::vector<std::uint32_t> storedIndex_; // per disc block: its place in the file
};

} // namespace

std::unique_ptr<DiscReader> openCiso(std::unique_ptr<ImageFile> file) {
  if (file->size() < kCisoHeaderSize) {
    setError("CISO image is %llu bytes, shorter than its %llu-byte header",
             static_cast<unsigned long long>(file->size()), static_cast<unsigned long long>(kCisoHeaderSize));
    return nullptr;
  }
  std::vector<std::uint8_t> header(kCisoHeaderSize);
  if (!file->readAt(0, header.data(), header.size())) {
    return nullptr;
  }
  const std::uint32_t blockSize = readLe32(header.data() + 4);
  if (blockSize == 0 || blockSize > kCisoMaxBlockSize) {
    setError("CISO block size %u is outside 1..%u", blockSize, kCisoMaxBlockSize);
    return nullptr;
  }
  const std::uint8_t* map = header.data() + 8;
  // Ends as one past the last stored block, which fixes the disc size: a map of 1, 0, 1 and then
  // zeros gives 3 blocks. A map with no stored block gives an empty disc, which nod_disc_open
  // refuses as too short for a header.
  std::size_t blocks = 0;
  for (std::size_t i = 0; i < kMapEntries; ++i) {
    if (map[i] > 1) {
      setError("CISO block map entry %zu is %u, not 0 or 1", i, map[i]);
      return nullptr;
    }
    if (map[i] == 1) {
      blocks = i + 1;
    }
  }
  std::vector<std::uint32_t> storedIndex(blocks, kAbsent);
  // Counts stored blocks to give each its place in the file. The map 1, 0, 1 gives 0, kAbsent, 1;
  // with 0x200000-byte blocks, disc block 2 then starts at 0x8000 + 1 * 0x200000 = 0x208000.
  std::uint32_t stored = 0;
  for (std::size_t i = 0; i < blocks; ++i) {
    if (map[i] == 1) {
      storedIndex[i] = stored++;
    }
  }
  const std::uint64_t needed = kCisoHeaderSize + std::uint64_t{stored} * blockSize;
  if (file->size() < needed) {
    setError("CISO image is truncated: %u stored blocks need %llu bytes, the file has %llu", stored,
             static_cast<unsigned long long>(needed), static_cast<unsigned long long>(file->size()));
    return nullptr;
  }
  return std::make_unique<CisoReader>(std::move(file), blockSize, std::move(storedIndex));
}

} // namespace nod_detail
