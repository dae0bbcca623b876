#pragma once
// Where a frame's five data windows lie inside its 92 MiB staging buffer. The
// first four have exactly the size of their shared GPU buffer, so an offset in
// a window is also the offset in that buffer.
#include <cstdint>

namespace kestrel::gfx {

constexpr uint64_t kMiB = 1024 * 1024;

struct StagingWindow {
  uint64_t offset;
  uint64_t capacity;
};

constexpr StagingWindow kVertexWindow{0, 8 * kMiB};
constexpr StagingWindow kUniformWindow{8 * kMiB, 24 * kMiB};
constexpr StagingWindow kIndexWindow{32 * kMiB, 4 * kMiB};
constexpr StagingWindow kStorageWindow{36 * kMiB, 32 * kMiB};
constexpr StagingWindow kTextureStagingWindow{68 * kMiB, 24 * kMiB};

constexpr uint64_t kStagingBufferSize = 92 * kMiB;  // 96,468,992 bytes
constexpr uint32_t kStagingSlotCount = 5;
constexpr uint32_t kPacketSlotCount = 2;

static_assert(kTextureStagingWindow.offset + kTextureStagingWindow.capacity == kStagingBufferSize);

}  // namespace kestrel::gfx
