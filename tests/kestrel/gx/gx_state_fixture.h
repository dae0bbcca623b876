#pragma once
// Fixture of the register decoder tests: fresh GXState defaults with the dirty
// byte cleared, captured kestrel log lines, and stream-shaped load helpers.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kestrel/gx/gx_state.h"
#include "kestrel/gx/register_decoders.h"
#include "kestrel/log.h"

namespace gxtest {

struct LogLine {
  uint32_t level;
  std::string module, text;
};

// The FIFO processor thread logs too: the lines sit under a mutex, and the
// tests read copies.
struct CapturedLog {
  std::mutex mutex;
  std::vector<LogLine> lines;
};

inline CapturedLog& captured_log() {
  static CapturedLog log;
  return log;
}

inline std::vector<LogLine> captured() {
  CapturedLog& log = captured_log();
  std::lock_guard lock(log.mutex);
  return log.lines;
}

inline void clear_captured() {
  CapturedLog& log = captured_log();
  std::lock_guard lock(log.mutex);
  log.lines.clear();
}

inline void capture(uint32_t level, const char* module, const char* message, uint32_t length) {
  CapturedLog& log = captured_log();
  std::lock_guard lock(log.mutex);
  log.lines.push_back({level, module, std::string(message, length)});
}

// Also echoes errors and fatals to standard error, where death tests look.
inline void capture_and_echo(uint32_t level, const char* module, const char* message, uint32_t length) {
  capture(level, module, message, length);
  if (level >= 3) std::fprintf(stderr, "[%s] %.*s\n", module, static_cast<int>(length), message);
}

inline uint32_t f32(float v) { return std::bit_cast<uint32_t>(v); }

// The words of an XF load as the stream carries them: big-endian.
inline std::vector<uint8_t> big_endian(const std::vector<uint32_t>& words) {
  std::vector<uint8_t> bytes(words.size() * 4);
  for (size_t i = 0; i < words.size(); ++i)
    for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<uint8_t>(words[i] >> (24 - 8 * b));
  return bytes;
}

inline void xf(uint32_t address, const std::vector<uint32_t>& words) {
  const auto bytes = big_endian(words);
  kestrel::gx::load_xf(static_cast<uint32_t>(words.size() - 1) << 16 | address, bytes.data());
}

inline void bp(uint32_t reg, uint32_t value) { kestrel::gx::write_bp_register(reg << 24 | value); }

class GxStateTest : public ::testing::Test {
 protected:
  kestrel::gx::GXState& g = kestrel::gx::g_gxState;

  void SetUp() override {
    g = kestrel::gx::GXState{};
    g.dirty = 0;
    savedLog = kestrel::log_config();
    kestrel::log_config() = {0, capture};
    clear_captured();
  }
  void TearDown() override {
    kestrel::log_config() = savedLog;
    g = kestrel::gx::GXState{};
  }

  size_t count_logs(const std::string& text) const {
    size_t n = 0;
    for (const LogLine& line : captured()) n += line.text == text;
    return n;
  }

 private:
  kestrel::LogConfig savedLog;
};

}  // namespace gxtest
