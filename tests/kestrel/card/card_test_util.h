#pragma once
// Helpers of the card tests: a temporary folder, GCI bytes written the way a
// console tool would (independently of the back end) and a log recorder.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "kestrel/card/card_blocks.h"
#include "kestrel/log.h"
#include "tests/support/text_files.h"

namespace kestrel::card::test {

namespace fs = std::filesystem;

class TempFolder {
public:
  TempFolder() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("qv-card-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

private:
  fs::path path_;
};

// A GCI head written byte by byte in big-endian, not through swap_dir_entry.
inline std::vector<uint8_t> gci_bytes(const std::string& game, const std::string& maker,
                                      const std::string& name, uint16_t blocks, uint8_t fill = 0) {
  std::vector<uint8_t> bytes(64 + size_t{blocks} * 8192, fill);
  std::memset(bytes.data(), 0, 64);
  std::memcpy(&bytes[0], game.data(), std::min<size_t>(4, game.size()));
  std::memcpy(&bytes[4], maker.data(), std::min<size_t>(2, maker.size()));
  std::memcpy(&bytes[8], name.data(), std::min<size_t>(32, name.size()));
  bytes[0x36] = 0;
  bytes[0x37] = 5;
  bytes[0x38] = static_cast<uint8_t>(blocks >> 8);
  bytes[0x39] = static_cast<uint8_t>(blocks);
  std::memset(&bytes[0x2C], 0xFF, 4);  // no icon
  std::memset(&bytes[0x3C], 0xFF, 4);  // no comment
  return bytes;
}

inline void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> read_bytes(const fs::path& path) { return qvtest::readBytes(path); }

struct LogLine {
  uint32_t level;
  std::string text;
};

// Records the library's log lines while it lives.
class LogRecorder {
public:
  LogRecorder() : saved_(log_config()) {
    lines().clear();
    log_config() = {0, [](uint32_t level, const char*, const char* message, uint32_t length) {
                      lines().push_back({level, std::string(message, length)});
                    }};
  }
  ~LogRecorder() { log_config() = saved_; }
  static std::vector<LogLine>& lines() {
    static std::vector<LogLine> recorded;
    return recorded;
  }
  bool contains(uint32_t level, const std::string& text) const {
    for (const LogLine& l : lines()) {
      if (l.level == level && l.text == text) return true;
    }
    return false;
  }

private:
  LogConfig saved_;
};

}  // namespace kestrel::card::test
