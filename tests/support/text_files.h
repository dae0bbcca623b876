#pragma once
// Whole small files as text, for tests that set up or inspect folders.
#include <filesystem>
#include <fstream>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvtest {

// The file's bytes in a string or a byte vector; empty when it cannot be read.
// Read by blocks: a character at a time takes a minute for a few frame dumps
// in a sanitizer build, and the program tests read their logs whole each poll.
template <class Bytes>
inline Bytes readWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  Bytes bytes;
  char block[1 << 16];
  while (in.read(block, sizeof block) || in.gcount() > 0) bytes.insert(bytes.end(), block, block + in.gcount());
  return bytes;
}

inline std::string readText(const std::filesystem::path& path) { return readWhole<std::string>(path); }

inline std::vector<std::uint8_t> readBytes(const std::filesystem::path& path) {
  return readWhole<std::vector<std::uint8_t>>(path);
}

// Replaces the file with `text`, creating its folder first.
inline void writeText(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// How many times `part` occurs in `text` (counting overlaps).
inline size_t countOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

}  // namespace qvtest
