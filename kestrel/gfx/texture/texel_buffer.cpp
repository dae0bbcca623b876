#include "kestrel/gfx/texture/texel_buffer.h"

#include <sanitizer/asan_interface.h>

namespace kestrel::gfx::detail {
namespace {

constexpr unsigned kClasses = kSmallBlockMaxClass - kSmallBlockMinClass + 1;
constexpr unsigned kPerClass = 4;

// Plain data, so it stays usable while the thread's other thread_locals are
// destroyed; Flush empties it first and marks it closed.
struct Stock {
  void* blocks[kClasses][kPerClass];
  uint8_t counts[kClasses];
  bool flushRegistered;
  bool closed;
};
constinit thread_local Stock tStock{};

struct Flush {
  ~Flush() {
    tStock.closed = true;
    for (unsigned c = 0; c < kClasses; ++c) {
      while (tStock.counts[c] > 0) {
        void* block = tStock.blocks[c][--tStock.counts[c]];
        ASAN_UNPOISON_MEMORY_REGION(block, size_t{1} << (c + kSmallBlockMinClass));
        std::free(block);
      }
    }
  }
};
thread_local Flush tFlush;

}  // namespace

void* take_small_block(unsigned sizeClass) {
  const unsigned c = sizeClass - kSmallBlockMinClass;
  if (tStock.counts[c] == 0) return std::malloc(size_t{1} << sizeClass);
  void* block = tStock.blocks[c][--tStock.counts[c]];
  ASAN_UNPOISON_MEMORY_REGION(block, size_t{1} << sizeClass);
  return block;
}

void give_small_block(void* block, unsigned sizeClass) {
  const unsigned c = sizeClass - kSmallBlockMinClass;
  if (tStock.closed || tStock.counts[c] == kPerClass) {
    std::free(block);
    return;
  }
  if (!tStock.flushRegistered) {
    tStock.flushRegistered = true;
    static_cast<void>(&tFlush);  // its destructor frees the stock at thread exit
  }
  // Kept blocks stay off limits to ASan, like freed memory.
  ASAN_POISON_MEMORY_REGION(block, size_t{1} << sizeClass);
  tStock.blocks[c][tStock.counts[c]++] = block;
}

}  // namespace kestrel::gfx::detail
