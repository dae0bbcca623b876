/*
 * Wraps SDL's IO streams so that callers get all-or-nothing results instead of short counts. The
 * exact read and write loops are the base: the positioned calls seek first and then use them, and
 * the whole-file helpers add opening, sizing and closing around them. Paths are turned into UTF-8
 * strings before they reach SDL. Failures come back as false, null or no value, and exceptions
 * inside the whole-file helpers are caught and turned into the same kind of result.
 */
#include "util/file_util.h"

#include <SDL3/SDL_error.h>
#include <SDL3/SDL_filesystem.h>

#include <exception>
#include <limits>

// The result of closing is dropped here, so code that must know whether the last bytes were
// flushed releases the handle and closes the stream itself, as write_file does.
void IoStreamDeleter::operator()(SDL_IOStream* stream) const noexcept {
  if (stream) {
    SDL_CloseIO(stream);
  }
}

// Linux paths are byte strings that the program treats as UTF-8 throughout.
std::string path_to_utf8(const std::filesystem::path& path) { return path.native(); }

std::filesystem::path path_from_utf8(std::string_view utf8) {
  return std::filesystem::path(std::string(utf8));
}

std::filesystem::path utf8ToPath(const std::string& utf8) { return path_from_utf8(utf8); }

IoStreamHandle open_file(const std::filesystem::path& path, const char* mode) {
  return IoStreamHandle(SDL_IOFromFile(path_to_utf8(path).c_str(), mode));
}

bool read_exact(SDL_IOStream* stream, void* dst, std::size_t size) {
  if (!stream) {
    return SDL_InvalidParamError("stream");
  }
  // Tested before the buffer pointer because an empty vector or span may have a null data pointer,
  // and moving no bytes must still succeed.
  if (size == 0) {
    return true;
  }
  if (!dst) {
    return SDL_InvalidParamError("dst");
  }
  auto* out = static_cast<std::uint8_t*>(dst);
  while (size > 0) {
    const std::size_t got = SDL_ReadIO(stream, out, size);
    // Zero means the end or an error, and both fail the call. Bytes from earlier rounds stay in
    // the buffer and the stream position has moved on.
    if (got == 0) {
      return false;
    }
    out += got;
    size -= got;
  }
  return true;
}

bool write_exact(SDL_IOStream* stream, const void* src, std::size_t size) {
  if (!stream) {
    return SDL_InvalidParamError("stream");
  }
  if (size == 0) {
    return true;
  }
  if (!src) {
    return SDL_InvalidParamError("src");
  }
  const auto* in = static_cast<const std::uint8_t*>(src);
  while (size > 0) {
    const std::size_t put = SDL_WriteIO(stream, in, size);
    if (put == 0) {
      return false;
    }
    in += put;
    size -= put;
  }
  return true;
}

namespace {
bool seek_to(SDL_IOStream* stream, std::uint64_t offset, const char* tooLarge) {
  if (!stream) {
    return SDL_InvalidParamError("stream");
  }
  // SDL takes signed offsets, so 2^63 or more would turn negative in the cast below.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<Sint64>::max())) {
    return SDL_SetError("%s", tooLarge);
  }
  const auto pos = static_cast<Sint64>(offset);
  return SDL_SeekIO(stream, pos, SDL_IO_SEEK_SET) == pos;
}
} // namespace

bool read_at(SDL_IOStream* stream, std::uint64_t offset, void* dst, std::size_t size) {
  return seek_to(stream, offset, "Read offset is too large") && read_exact(stream, dst, size);
}

bool write_at(SDL_IOStream* stream, std::uint64_t offset, const void* src, std::size_t size) {
  return seek_to(stream, offset, "Write offset is too large") && write_exact(stream, src, size);
}

bool copy_stream(SDL_IOStream* src, SDL_IOStream* dst) {
  if (!src) {
    return SDL_InvalidParamError("src");
  }
  std::uint8_t chunk[65536];
  for (;;) {
    const std::size_t got = SDL_ReadIO(src, chunk, sizeof(chunk));
    if (got == 0) {
      break;
    }
    if (!write_exact(dst, chunk, got)) {
      return false;
    }
  }
  // A read of 0 is either the end or an error; only the end is success.
  return SDL_GetIOStatus(src) == SDL_IO_STATUS_EOF;
}

std::optional<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) {
  try {
    IoStreamHandle stream = open_file(path, "rb");
    if (!stream) {
      return std::nullopt;
    }
    const Sint64 size = SDL_GetIOSize(stream.get());
    if (size < 0) {
      return std::nullopt;
    }
    // A size that cannot be allocated throws here; the handle closes the stream on the way to the
    // handler. An empty file gives an empty vector, not a missing value.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (!read_exact(stream.get(), bytes.data(), bytes.size())) {
      return std::nullopt;
    }
    return bytes;
  } catch (const std::exception& e) {
    SDL_SetError("Failed to read file: %s", e.what());
    return std::nullopt;
  }
}

bool create_directory(const std::filesystem::path& path) {
  std::string utf8;
  try {
    utf8 = path_to_utf8(path);
  } catch (const std::exception& e) {
    return SDL_SetError("Failed to encode directory path: %s", e.what());
  }
  // A bare file name such as "save.bin" has no folder part, so write_file arrives here with an
  // empty path and there is nothing to create.
  if (utf8.empty()) {
    return true;
  }
  return SDL_CreateDirectory(utf8.c_str());
}

std::string parent_folder_utf8(std::string_view utf8Path) {
  std::size_t end = utf8Path.find_last_of("\\/");
  if (end == std::string_view::npos) {
    return {};
  }
  // For "a//b" the last separator is at 2 and end drops to 1, giving "a". For "/x" end is already
  // 0, so the result is empty.
  while (end > 0 && (utf8Path[end - 1] == '/' || utf8Path[end - 1] == '\\')) {
    --end;
  }
  return std::string(utf8Path.substr(0, end));
}

bool write_file(const std::filesystem::path& path, std::span<const std::uint8_t> data) {
  try {
    const std::string utf8 = path_to_utf8(path);
    if (!::create_directory(path_from_utf8(parent_folder_utf8(utf8)))) {
      return false;
    }
    IoStreamHandle stream(SDL_IOFromFile(utf8.c_str(), "wb"));
    if (!stream) {
      return false;
    }
    if (!write_exact(stream.get(), data.data(), data.size())) {
      // Copied before the stream is closed, since SDL_GetError points at text that a failing close
      // could replace.
      const std::string error = SDL_GetError();
      stream.reset();
      restore_sdl_error(error);
      return false;
    }
    // Closing flushes: a full disk often shows up only here.
    return SDL_CloseIO(stream.release());
  } catch (const std::exception& e) {
    return SDL_SetError("Failed to write file: %s", e.what());
  }
}

void restore_sdl_error(const std::string& saved) {
  // An empty text leaves the current error alone. The text goes through "%s" because a path or
  // message in it may contain percent signs.
  if (!saved.empty()) {
    SDL_SetError("%s", saved.c_str());
  }
}
