// GCZ: a 32-byte little-endian header (magic 0xB10BC001, sub-type, compressed
// data size, disc size, block size, block count), then one u64 per block (its
// offset in the data area; bit 63 set when stored uncompressed), one Adler-32
// per block over its stored bytes, then the data area. Compressed blocks are
// zlib streams.
#include "platform/nod_image.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace nod_detail {

namespace {

constexpr std::uint64_t kGczHeaderSize = 32;
// Splits a block pointer: 0x8000000000001000 is offset 0x1000, stored uncompressed.
constexpr std::uint64_t kUncompressedFlag = 1ull << 63;
// Blocks are decoded whole into memory: bound what a header may ask for.
constexpr std::uint32_t kGczMaxBlockSize = 16u << 20;

// One table entry after openGcz has checked it: its extent lies inside the data area and is no
// larger than compressBound(block size), and an uncompressed block is at least as long as its part
// of the disc. GczReader relies on this and does not check again.
struct Block {
  std::uint64_t offset;  // in the file
  std::uint32_t stored;  // bytes in the file
  std::uint32_t hash;
  bool compressed;
};

// Decodes one whole block at a time into decoded_ and copies the wanted part out. stored_ takes
// the block's raw bytes; its compressBound size is the same limit openGcz puts on an extent, so
// readAt cannot overrun it. Reads change these buffers, so a reader must not be shared between
// threads without a lock.
class GczReader final : public DiscReader {
public:
  GczReader(std::unique_ptr<ImageFile> file, std::uint64_t discSize, std::uint32_t blockSize,
            std::vector<Block> blocks)
      : file_(std::move(file)), discSize_(discSize), blockSize_(blockSize),
        blocks_(std::move(blocks)), decoded_(blockSize), stored_(compressBound(blockSize)) {}

  std::uint64_t size() const override { return discSize_; }

  bool read(std::uint64_t offset, std::uint8_t* dst, std::size_t size) override {
    while (size > 0) {
      // With 32768-byte blocks, offset 40000 falls in block 1 at 7232, leaving 25536 bytes there;
      // a longer request goes on with block 2.
      const std::uint64_t index = offset / blockSize_;
      const std::uint64_t within = offset % blockSize_;
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, blockSize_ - within));
      if (!decode(index)) {
        return false;
      }
      std::memcpy(dst, decoded_.data() + within, n);
      dst += n;
      offset += n;
      size -= n;
    }
    return true;
  }

private:
  // Bytes of the disc that block `index` holds (the last one may be short).
  std::uint32_t blockLength(std::uint64_t index) const {
    // A disc of 100000 bytes in 32768-byte blocks ends with block 3, which holds 100000 - 98304 =
    // 1696 bytes.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(blockSize_, discSize_ - index * blockSize_));
  }

  // Sequential reads mostly stay inside one block: keep the last one decoded.
  bool decode(std::uint64_t index) {
    if (index == decodedIndex_) {
      return true;
    }
    // Cleared before the buffers are overwritten: if a step below fails, a later read decodes
    // again instead of taking a half-written decoded_ for the old block.
    decodedIndex_ = kNone;
    const Block& block = blocks_[index];
    if (!file_->readAt(block.offset, stored_.data(), block.stored)) {
      return false;
    }
    // The inner call yields Adler-32's starting value. The checksum covers the stored bytes, so
    // damage shows before zlib sees them.
    const auto hash = static_cast<std::uint32_t>(adler32(adler32(0, nullptr, 0), stored_.data(), block.stored));
    if (hash != block.hash) {
      return setError("GCZ block %llu is damaged: checksum %08x, expected %08x",
                      static_cast<unsigned long long>(index), hash, block.hash);
    }
    const std::uint32_t length = blockLength(index);
    if (!block.compressed) {
      std::memcpy(decoded_.data(), stored_.data(), length);
    } else {
      // Goes in as the room in decoded_ and comes back as the bytes produced. A stream larger than
      // a block fails in zlib, while a short last block may unpack to more than its length, for
      // instance when padded to a full block.
      uLongf out = blockSize_;
      const int rc = uncompress(decoded_.data(), &out, stored_.data(), block.stored);
      if (rc != Z_OK || out < length) {
        return setError("GCZ block %llu does not decompress (zlib %d, %lu of %u bytes)",
                        static_cast<unsigned long long>(index), rc, static_cast<unsigned long>(out), length);
      }
    }
    decodedIndex_ = index;
    return true;
  }

  static constexpr std::uint64_t kNone = ~0ull;
  std::unique_ptr<ImageFile> file_;
  std::uint64_t discSize_;
  std::uint32_t blockSize_;
  std::vector<Block> blocks_;
  std::vector<std::uint8_t> decoded_;
  std::vector<std::uint8_t> stored_;
  std::uint64_t decodedIndex_ = kNone;
};

} // namespace

std::unique_ptr<DiscReader> openGcz(std::unique_ptr<ImageFile> file) {
  std::uint8_t header[kGczHeaderSize];
  if (file->size() < kGczHeaderSize) {
    setError("GCZ image is %llu bytes, shorter than its header", static_cast<unsigned long long>(file->size()));
    return nullptr;
  }
  if (!file->readAt(0, header, sizeof(header))) {
    return nullptr;
  }
  const std::uint64_t dataAreaSize = readLe64(header + 8);
  const std::uint64_t discSize = readLe64(header + 16);
  const std::uint32_t blockSize = readLe32(header + 24);
  const std::uint32_t count = readLe32(header + 28);
  if (blockSize == 0 || blockSize > kGczMaxBlockSize) {
    setError("GCZ block size %u is outside 1..%u", blockSize, kGczMaxBlockSize);
    return nullptr;
  }
  // Rounded up without the sum that wraps for a disc size near 2^64.
  const std::uint64_t expectedCount = discSize / blockSize + (discSize % blockSize != 0);
  if (count != expectedCount) {
    setError("GCZ block count %u does not match disc size %llu (%llu blocks of %u)", count,
             static_cast<unsigned long long>(discSize), static_cast<unsigned long long>(expectedCount),
             blockSize);
    return nullptr;
  }
  // Each block takes 8 bytes of pointer and 4 of checksum: 4 blocks need 48 bytes, so their data
  // area starts at 32 + 48 = 80.
  const std::uint64_t tablesSize = std::uint64_t{count} * 12;
  const std::uint64_t dataStart = kGczHeaderSize + tablesSize;
  // Subtracting from the file size, valid once the first test has passed, avoids a sum that a huge
  // dataAreaSize would wrap.
  if (dataStart > file->size() || dataAreaSize > file->size() - dataStart) {
    setError("GCZ image is truncated: it needs %llu bytes, the file has %llu",
             static_cast<unsigned long long>(dataStart + std::min(dataAreaSize, file->size())),
             static_cast<unsigned long long>(file->size()));
    return nullptr;
  }
  std::vector<std::uint8_t> tables(tablesSize);
  if (!file->readAt(kGczHeaderSize, tables.data(), tables.size())) {
    return nullptr;
  }
  const std::uint64_t maxStored = compressBound(blockSize);
  std::vector<Block> blocks(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t pointer = readLe64(tables.data() + 8 * std::uint64_t{i});
    const std::uint64_t start = pointer & ~kUncompressedFlag;
    // The tables hold no lengths: a block ends where the next begins, the last one at the end of
    // the data area. The next pointer carries its own flag, which must be masked off too.
    const std::uint64_t end = i + 1 < count ? readLe64(tables.data() + 8 * (std::uint64_t{i} + 1)) & ~kUncompressedFlag
                                            : dataAreaSize;
    if (start > end || end > dataAreaSize || end - start > maxStored) {
      setError("GCZ block %u has a bad extent %llu..%llu (data area %llu bytes)", i,
               static_cast<unsigned long long>(start), static_cast<unsigned long long>(end),
               static_cast<unsigned long long>(dataAreaSize));
      return nullptr;
    }
    const bool compressed = (pointer & kUncompressedFlag) == 0;
    const std::uint64_t length = std::min<std::uint64_t>(blockSize, discSize - std::uint64_t{i} * blockSize);
    if (!compressed && end - start < length) {
      setError("GCZ block %u is stored with %llu bytes, fewer than its %llu", i,
               static_cast<unsigned long long>(end - start), static_cast<unsigned long long>(length));
      return nullptr;
    }
    // The checksums follow all the pointers: with 4 blocks, that of block 2 lies at 32 + 8 = 40 in
    // the tables. The stored length fits 32 bits because maxStored bounds it.
    blocks[i] = {dataStart + start, static_cast<std::uint32_t>(end - start),
                 readLe32(tables.data() + 8 * std::uint64_t{count} + 4 * std::uint64_t{i}), compressed};
  }
  return std::make_unique<GczReader>(std::move(file), discSize, blockSize, std::move(blocks));
}

} // namespace nod_detail
