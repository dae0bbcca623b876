#pragma once
// Test disc images made by the project's disc generator (tools/make_disc.py),
// an independent writer of the formats the disc reader decodes. One call
// writes a folder tree and a DOL, then the GCM image and its CISO and GCZ
// copies.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/support/child_process.h"
#include "tests/support/text_files.h"

namespace qvtest {

struct DiscImages {
  std::filesystem::path gcm, ciso, gcz;
};

// Content that differs from file to file and byte to byte.
inline std::vector<std::uint8_t> patternBytes(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return bytes;
}

// A small valid DOL: one text and one data section after the 256-byte header.
inline std::vector<std::uint8_t> makeTestDol() {
  std::vector<std::uint8_t> dol(0x100);
  auto put = [&](std::size_t at, std::uint32_t v) {
    dol[at] = v >> 24, dol[at + 1] = v >> 16, dol[at + 2] = v >> 8, dol[at + 3] = v;
  };
  put(0x00, 0x100), put(0x48, 0x80003100), put(0x90, 0x200);          // text 0
  put(0x1C, 0x300), put(0x48 + 0x1C, 0x80010000), put(0x90 + 0x1C, 0x40); // data 0
  put(0xE0, 0x80003100);
  std::vector<std::uint8_t> body = patternBytes(0x240, 99);
  dol.insert(dol.end(), body.begin(), body.end());
  return dol;
}

inline std::string sourceDir() {
#ifdef QV_SOURCE_DIR
  return QV_SOURCE_DIR;
#else
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().string();
#endif
}

inline void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// The big-endian word at `at` (disc headers, DOL headers, FST entries).
inline std::uint32_t be32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
         bytes[at + 3];
}

// Writes `files` (disc path → content) under dir/root and builds dir/disc.gcm,
// dir/disc.ciso and dir/disc.gcz. `extra` is appended to the generator's
// arguments. Empty paths in the result when the generator failed. The
// generator runs in this process's group, so a Ctrl-C or Ctrl-Z in the
// terminal reaches it, and ends with the calling thread.
inline DiscImages makeDiscImages(const std::filesystem::path& dir,
                                 const std::map<std::string, std::vector<std::uint8_t>>& files,
                                 const std::vector<std::string>& extra = {}, const std::string& gameId = "PSQU42") {
  std::filesystem::create_directories(dir / "root");
  for (const auto& [path, bytes] : files) {
    writeBytes(dir / "root" / path, bytes);
  }
  writeBytes(dir / "main.dol", makeTestDol());
  DiscImages images{dir / "disc.gcm", dir / "disc.ciso", dir / "disc.gcz"};
  std::vector<std::string> command =
      startedTied({"python3", sourceDir() + "/tools/make_disc.py", "--game-id", gameId, "--dol",
                   (dir / "main.dol").string(), "--files", (dir / "root").string(), "--out", images.gcm.string(),
                   "--ciso", images.ciso.string(), "--gcz", images.gcz.string()});
  command.insert(command.end(), extra.begin(), extra.end());
  std::error_code noFolder;
  const std::filesystem::path here = std::filesystem::current_path(noFolder);
  const int64_t generator = platform::startProcess(command[0], command, noFolder ? "/" : here.string(), nullptr);
  if (generator == 0 || platform::waitForExit(generator) != 0) {
    return {};
  }
  return images;
}

} // namespace qvtest
