#pragma once
// Fixture of the bridge tests: guest memory, the FIFO front end mapped with a
// FIFO in guest RAM, a fresh bridge as its sink with default switches and
// settings; guest commands go in through the write-gather pipe, frames come
// out through the hand-off as the main loop takes them, and a small decoder
// names the commands of a frame stream.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/settings.h"
#include "gx/bridge.h"
#include "gx/bridge_state.h"
#include "gx/bridge_switches.h"
#include "gx/fifo/front_end_state.h"
#include "gx/fifo_hardware.h"
#include "runtime/ctx.h"
#include "runtime/hle_registry.h"
#include "runtime/memory.h"
#include "tests/support/gx_guest_start.h"
#include "tests/support/gx_stream_builder.h"

namespace qvtest {

using Bytes = std::vector<uint8_t>;

class BridgeTest : public testing::Test {
 public:  // helpers are used from lambdas and threads as well
  static constexpr uint32_t kPipe = 0xCC008000;
  FrameStream stream;
  FrameMeta meta;

  void SetUp() override { startGuestGx(); }
  void TearDown() override { gxfifo::setSink(nullptr); }

  static gxbridge::Bridge& bridge() { return gxbridge::bridge(); }

  static void store(const Bytes& bytes) {
    size_t i = 0;
    for (; i + 4 <= bytes.size(); i += 4) guest::writeSlow(kPipe, guest::readBe32(bytes.data() + i), 4);
    for (; i < bytes.size(); ++i) guest::writeSlow(kPipe, bytes[i], 1);
  }
  static void store(const gxtest::StreamBuilder& b) { store(b.bytes); }
  // The game's offscreen requests, through the host functions it calls.
  static void beginOffscreen(uint32_t width, uint32_t height) { callHost("GXKestrelBeginOffscreen", width, height); }
  static void endOffscreen() { callHost("GXKestrelEndOffscreen", 0, 0); }
  static void callHost(const char* function, uint32_t r3, uint32_t r4) {
    const hle::Handler handler = hle::findHandler(function);
    ASSERT_NE(handler, nullptr) << function;
    guest::Ctx ctx{};
    ctx.gpr[3] = r3;
    ctx.gpr[4] = r4;
    handler(ctx);
  }

  // The display copy ends the guest frame; the test then takes and acknowledges
  // it as the main loop does. Returns the frame's commands without the
  // pipeline-wait command every frame after the first opens with.
  Bytes endFrame() {
    store(gxtest::StreamBuilder().bp(0x52, 0x4000));
    EXPECT_TRUE(gxbridge::takeFrame(stream, &meta, 0));
    gxbridge::ackFrame();
    return body(stream);
  }
  static Bytes body(const FrameStream& s) {
    if (s.size() >= 4 && s[0] == 0x50 && s[1] == 0x00 && s[2] == 0x42) return Bytes(s.begin() + 4, s.end());
    return Bytes(s.begin(), s.end());
  }
  // What the bridge has appended to the frame being built.
  static Bytes building() { return body(bridge().stream); }

  static size_t extensionPayload(uint32_t sub) {
    if (sub >= 0x10 && sub <= 0x1F) return 13;
    switch (sub) {
      case 0x30: return 34;
      case 0x31: return 23;
      case 0x32:
      case 0x33: return 4;
      case 0x34:
      case 0x37:
      case 0x39: return 8;
      case 0x35: return 16;
      case 0x36: return 13;
      case 0x42: return 1;
      case 0x43: return 12;
      default: return 0;
    }
  }
  static size_t commandSize(const Bytes& s, size_t i) {
    const uint8_t op = s[i];
    if (op == 0x00 || op == 0x48) return 1;
    if (op == 0x08) return 6;
    if (op == 0x10) return 5 + 4 * (guest::readBe16(&s[i + 1]) + size_t{1});
    if (op == 0x50) return 3 + extensionPayload(guest::readBe16(&s[i + 1]));
    if (op >= 0x80) return 3 + guest::readBe16(&s[i + 1]) * size_t{gxfifo::vertexSize(op & 7)};
    return 5;  // indexed XF and BP loads
  }
  // "bp 41000056", "cp b0 00000078", "xf 1020 7", "ixf 20", "draw 90 3", "nop", "ext 0030", ...
  static std::string name(const Bytes& s, size_t i) {
    char line[64];
    const uint8_t op = s[i];
    if (op == 0x00) return "nop";
    if (op == 0x48) return "invalidate";
    if (op == 0x08) {
      std::snprintf(line, sizeof line, "cp %02x %08x", s[i + 1], guest::readBe32(&s[i + 2]));
    } else if (op == 0x10) {
      std::snprintf(line, sizeof line, "xf %04x %u", guest::readBe16(&s[i + 3]), guest::readBe16(&s[i + 1]) + 1u);
    } else if (op == 0x61) {
      std::snprintf(line, sizeof line, "bp %08x", guest::readBe32(&s[i + 1]));
    } else if (op == 0x50) {
      std::snprintf(line, sizeof line, "ext %04x", guest::readBe16(&s[i + 1]));
    } else if (op >= 0x80) {
      std::snprintf(line, sizeof line, "draw %02x %u", op, guest::readBe16(&s[i + 1]));
    } else {
      std::snprintf(line, sizeof line, "ixf %02x", op);
    }
    return line;
  }
  static std::vector<std::string> describe(const Bytes& s) {
    std::vector<std::string> out;
    for (size_t i = 0; i < s.size(); i += commandSize(s, i)) out.push_back(name(s, i));
    return out;
  }
  // Offsets of the commands whose names start with `prefix`.
  static std::vector<size_t> offsets(const Bytes& s, const std::string& prefix) {
    std::vector<size_t> out;
    for (size_t i = 0; i < s.size(); i += commandSize(s, i))
      if (name(s, i).rfind(prefix, 0) == 0) out.push_back(i);
    return out;
  }
  static size_t find(const Bytes& s, const std::string& prefix, size_t nth = 0) {
    const std::vector<size_t> all = offsets(s, prefix);
    if (nth < all.size()) return all[nth];
    ADD_FAILURE() << "no " << prefix << " #" << nth;
    return s.size();
  }
  static uint64_t pointerAt(const Bytes& s, size_t offset) {
    return uint64_t{guest::readBe32(&s[offset])} << 32 | guest::readBe32(&s[offset + 4]);
  }
};

}  // namespace qvtest
