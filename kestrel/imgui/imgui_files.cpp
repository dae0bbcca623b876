// Dear ImGui's file access over SDL streams, so its files honour SDL's
// UTF-8 paths on every platform. A file ImGui writes (its ini file, whole at
// each save) is made through the atomic writer and takes the old one's place
// only when ImGui closes it after writing all of it: a save cut off by a kill
// or a full disk leaves the previous file. Main thread.
#include <SDL3/SDL_error.h>
#include <SDL3/SDL_iostream.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kestrel/imgui/imgui_config.h"
#include "kestrel/imgui/imgui_log.h"
#include "util/atomic_file_writer.h"
#include "util/file_util.h"

namespace {

using u64 = unsigned long long;

// The files being written, until ImGui closes them.
struct Replacement {
  AtomicFileWriter writer;
  bool shortWrite = false;  // a write fell short: the file must not take the old one's place
};

std::vector<Replacement>& replacements() {
  static std::vector<Replacement> open;
  return open;
}

std::vector<Replacement>::iterator replacement_of(ImFileHandle file) {
  std::vector<Replacement>& open = replacements();
  return std::find_if(open.begin(), open.end(), [&](const Replacement& r) { return r.writer.stream() == file; });
}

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
  if (mode[0] != 'w') return SDL_IOFromFile(fileName, mode);
  AtomicFileWriter writer = AtomicFileWriter::open(path_from_utf8(fileName), AtomicFileWriter::Mode::Empty);
  if (!writer.is_open()) {
    kestrel::imgui::Log.warn("Cannot save {}: {}", fileName, SDL_GetError());
    return nullptr;
  }
  ImFileHandle file = writer.stream();
  replacements().push_back({std::move(writer)});
  return file;
}

bool ImFileClose(ImFileHandle file) {
  if (file == nullptr) return true;
  const auto open = replacement_of(file);
  if (open == replacements().end()) return SDL_CloseIO(file);
  Replacement written = std::move(*open);
  replacements().erase(open);
  const std::string where = written.writer.dest_path();
  const bool saved = !written.shortWrite && written.writer.commit();
  if (!saved) kestrel::imgui::Log.warn("Cannot save {}: {}", where, SDL_GetError());
  return saved;
}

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
  const u64 written = transfer(size, count, file, data != nullptr,
                               [&](u64 at, size_t rest) { return SDL_WriteIO(file, bytes + at, rest); });
  if (written != count) {
    if (const auto open = replacement_of(file); open != replacements().end()) open->shortWrite = true;
  }
  return written;
}
