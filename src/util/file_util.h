#pragma once
// The file layer every subsystem that keeps files goes through: UTF-8 path
// conversion, owning SDL IO stream handles, exact reads and writes, whole-file
// helpers and folder creation. Every function reports failure by its result
// and leaves the reason in SDL's error text (per thread: read it on the thread
// that failed). Thread-safe: no shared state; one stream per thread at a time.
#include <SDL3/SDL_iostream.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct IoStreamDeleter {
  void operator()(SDL_IOStream* stream) const noexcept;
};
// Owns one SDL_IOStream; closing happens in the deleter.
using IoStreamHandle = std::unique_ptr<SDL_IOStream, IoStreamDeleter>;

std::string path_to_utf8(const std::filesystem::path& path);
std::filesystem::path path_from_utf8(std::string_view utf8);
std::filesystem::path utf8ToPath(const std::string& utf8);

// Null with SDL's error when the file cannot be opened.
IoStreamHandle open_file(const std::filesystem::path& path, const char* mode);

// Exactly `size` bytes or false; a count of 0 always succeeds.
bool read_exact(SDL_IOStream* stream, void* dst, std::size_t size);
bool write_exact(SDL_IOStream* stream, const void* src, std::size_t size);
bool read_at(SDL_IOStream* stream, std::uint64_t offset, void* dst, std::size_t size);
bool write_at(SDL_IOStream* stream, std::uint64_t offset, const void* src, std::size_t size);
// Copies from the current position to the end; false on a read or write error.
bool copy_stream(SDL_IOStream* src, SDL_IOStream* dst);

// The whole file; no value when it cannot be read whole.
std::optional<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path);
// Creates the folder and its missing parents; an existing folder is success.
// Call it as ::create_directory: with a path argument, lookup also finds
// std::filesystem::create_directory, which does not create parents.
bool create_directory(const std::filesystem::path& path);
// Writes in place (not atomically), creating the parent folder first.
bool write_file(const std::filesystem::path& path, std::span<const std::uint8_t> data);
// Puts back an error text saved before clean-up calls that may overwrite it.
void restore_sdl_error(const std::string& saved);

// The folder part of a UTF-8 path: up to its last separator, with the run of
// separators there dropped; empty when the path has no separator.
std::string parent_folder_utf8(std::string_view utf8Path);
