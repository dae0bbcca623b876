// Dear ImGui's file access over SDL streams, so its files honour SDL's
// UTF-8 paths on every platform.
#include <SDL3/SDL_iostream.h>

#include <cstdint>

#include "kestrel/imgui/imgui_config.h"

namespace {

using u64 = unsigned long long;

// Moves size * count bytes with `step` until done or a call moves nothing;
// the answer counts whole items. An overflowing total moves nothing.
template <typename Step>
u64 transfer(u64 size, u64 count, ImFileHandle file, bool haveData, Step step) {
  u64 total = 0;
  if (__builtin_mul_overflow(size, count, &total) || total == 0 || !haveData || file == nullptr) return 0;
  u64 done = 0;
  while (done < total) {
    const size_t moved = step(done, static_cast<size_t>(total - done));
    if (moved == 0) break;
    done += moved;
  }
  return done == total ? count : done / size;
}

}  // namespace

ImFileHandle ImFileOpen(const char* fileName, const char* mode) {
  if (fileName == nullptr || mode == nullptr) return nullptr;
  return SDL_IOFromFile(fileName, mode);
}

bool ImFileClose(ImFileHandle file) { return file == nullptr || SDL_CloseIO(file); }

u64 ImFileGetSize(ImFileHandle file) {
  if (file == nullptr) return static_cast<u64>(-1);
  const Sint64 size = SDL_GetIOSize(file);
  return size < 0 ? static_cast<u64>(-1) : static_cast<u64>(size);
}

u64 ImFileRead(void* data, u64 size, u64 count, ImFileHandle file) {
  auto* bytes = static_cast<uint8_t*>(data);
  return transfer(size, count, file, data != nullptr,
                  [&](u64 at, size_t rest) { return SDL_ReadIO(file, bytes + at, rest); });
}

u64 ImFileWrite(const void* data, u64 size, u64 count, ImFileHandle file) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  return transfer(size, count, file, data != nullptr,
                  [&](u64 at, size_t rest) { return SDL_WriteIO(file, bytes + at, rest); });
}
