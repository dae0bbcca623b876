// Self-containment: a frame stream replayed through the command processor
// decodes to the same draws with the same data once guest RAM is gone, and
// still after the bridge built the next frame.
#include <algorithm>
#include <bit>
#include <cmath>

#include "bridge_fixture.h"
#include "replay.h"

namespace {

using gxtest::StreamBuilder;
using qvtest::BridgeTest;
using qvtest::Bytes;
using qvtest::replay;

constexpr uint32_t kPositions = 0x00100000, kNormals = 0x00101000, kTexCoords = 0x00102000;
constexpr uint32_t kMatrices = 0x00103000, kTexture = 0x00110000, kCiTexture = 0x00111000;
constexpr uint32_t kPalette = 0x00112000, kPreload = 0x00113000, kCopy = 0x00120000, kList = 0x00140000;

uint32_t f(float v) { return std::bit_cast<uint32_t>(v); }

class Replay : public BridgeTest {
 protected:
  // Guest data: arrays, matrices, lights, textures, a palette, a display list.
  static void writeGuestData(uint32_t variant) {
    for (uint32_t i = 0; i < 3 * 16; ++i) guest::store32(kPositions + 4 * i, f(std::sin(float(i + variant))));
    for (uint32_t i = 0; i < 3 * 16; ++i) guest::store32(kNormals + 4 * i, f(i % 3 == 2 ? 1.0f : 0.0f));
    for (uint32_t i = 0; i < 2 * 16; ++i) guest::store32(kTexCoords + 4 * i, f(float(i % 4) / 4));
    const float m[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -5.0f - variant};
    for (uint32_t i = 0; i < 12; ++i) guest::store32(kMatrices + 4 * i, f(m[i]));
    for (uint32_t i = 0; i < 16; ++i) guest::store32(kMatrices + 0x100 + 4 * i, 0x10203040 + i);  // a light
    for (uint32_t i = 0; i < 128; ++i) guest::ram[kTexture + i] = static_cast<uint8_t>(i * 7 + variant);
    for (uint32_t i = 0; i < 64; ++i) guest::ram[kCiTexture + i] = static_cast<uint8_t>(i % 16);
    for (uint32_t i = 0; i < 16; ++i) guest::store16(kPalette + 2 * i, static_cast<uint16_t>(0x8000 | i * 0x111));
    for (uint32_t i = 0; i < 64; ++i) guest::ram[kPreload + i] = static_cast<uint8_t>(0xA0 + i);
    StreamBuilder list;  // direct positions from here on, then a line
    list.cp(0x50, 1 << 9).cp(0x60, 0).bp(0x28, 0x000041).draw(0xA8, 1, 2, gxtest::positions(2, variant));
    list.bytes.resize(64, 0);
    std::copy(list.bytes.begin(), list.bytes.end(), guest::ram + kList);
  }

  // One guest frame: a lit, textured mesh with indexed attributes and
  // matrices, a palette texture, a preloaded texture, an EFB copy sampled
  // afterwards, a display list and an orthographic HUD quad.
  static void guestFrame() {
    StreamBuilder b;
    // Format 0: pn matrix index, 16-bit position, 8-bit normal, direct colour, 8-bit texcoord.
    b.cp(0x50, 1 | 3 << 9 | 2 << 11 | 1 << 13).cp(0x60, 2);
    b.cp(0x70, 1 | 4 << 1 | 4 << 10 | 5 << 14 | 1 << 21 | 4 << 22);
    b.cp(0xA0, kPositions).cp(0xB0, 12).cp(0xA1, kNormals).cp(0xB1, 12).cp(0xA4, kTexCoords).cp(0xB4, 8);
    b.cp(0xAC, kMatrices).cp(0xBC, 48).cp(0xAF, kMatrices + 0x100).cp(0xBF, 64);
    // Format 1: direct XYZ f32 positions (display list and HUD).
    b.cp(0x71, 1 | 4 << 1);
    b.xf_indexed(0, 0, 0, 12).xf_indexed(3, 0, 0x600, 16).xf(0x100E, {0x701}).xf(0x1009, {1});
    b.xf(0x1020, {f(1.2f), 0, f(1.6f), 0, f(-1.0f), f(-2.0f), 0});
    // Textures: map 0 RGB565 in RAM, map 1 C8 with a palette, map 2 preloaded into TMEM.
    b.bp(0x88, 7 | 7 << 10 | 4 << 20).bp(0x94, kTexture >> 5).bp(0x84, 0);
    b.bp(0x64, kPalette >> 5).bp(0x65, 0x40 | 1 << 10).bp(0x99, 0x40 | 2 << 10);
    b.bp(0x89, 7 | 7 << 10 | 9 << 20).bp(0x95, kCiTexture >> 5);
    b.bp(0x60, kPreload >> 5).bp(0x61, 0x200 >> 5).bp(0x63, 2);
    b.bp(0x8A, 7 | 3 << 10 | 1 << 20).bp(0x8E, 1u << 21 | 0x200 >> 5);
    b.bp(0x28, 0x1C0 | 0x40 | 0 | (0x40 | 1) << 12).bp(0x00, 3 << 10 | 1 << 4 | 1);
    Bytes mesh;
    for (uint8_t v = 0; v < 4; ++v) {
      mesh.insert(mesh.end(), {0, 0, v, v, 0xFF, 0x80, 0x40, 0xFF, v});
    }
    b.draw(0x80, 0, 4, mesh);
    // An EFB copy of the scene, then sampled by map 3.
    b.bp(0x49, 0).bp(0x4A, 63 | 63 << 10).bp(0x4B, kCopy >> 5).bp(0x52, 0x0800 | 6 << 4);
    b.bp(0x8B, 63 | 63 << 10 | 6 << 20).bp(0x97, kCopy >> 5);
    b.draw(0x90, 0, 3, Bytes(mesh.begin(), mesh.begin() + 27));
    b.call_dl(kList, 64);
    // HUD (the display list left positions direct): orthographic projection, one quad.
    b.xf(0x1020, {f(1.0f / 320), f(-1), f(-1.0f / 240), f(1), f(-0.001f), f(-1), 1});
    Bytes quad;
    for (float x : {0.0f, 64.0f}) {
      for (float y : {0.0f, 32.0f}) {
        for (uint32_t w : {f(x), f(y), f(0)}) quad.insert(quad.end(), {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)});
      }
    }
    b.draw(0x81, 1, 4, quad);
    store(b);
  }
};

// Catches a frame stream that still reads guest memory (textures, palettes,
// arrays, matrices, display lists) or buffers freed while the stream may
// still be replayed: zeroing guest RAM, and building the next frame, change
// nothing a replay sees.
TEST_F(Replay, FramesReplayIdenticallyWithoutGuestRam) {
  writeGuestData(0);
  guestFrame();
  const Bytes first = endFrame();
  FrameStream frame = stream;
  const std::string before = replay(frame);
  ASSERT_NE(before.find("draw 0x80 fmt=0 n=4"), std::string::npos) << before;
  ASSERT_NE(before.find("draw 0xa8 fmt=1 n=2"), std::string::npos) << before;
  ASSERT_NE(before.find(":copy"), std::string::npos) << before;
  ASSERT_NE(before.find(" p"), std::string::npos) << before;

  std::memset(guest::ram, 0, guest::kRamSize);
  EXPECT_EQ(replay(frame), before);

  writeGuestData(1);  // the next frame: changed positions, matrices and texture
  guestFrame();
  endFrame();
  const std::string next = replay(stream);
  EXPECT_NE(next, before);
  std::memset(guest::ram, 0, guest::kRamSize);
  EXPECT_EQ(replay(frame), before);  // the earlier frame's buffers are still alive
  EXPECT_EQ(replay(stream), next);
}

// Catches the replay check itself going blind: a stream that points textures
// into guest RAM (as PSQT_GX_LOCKSTEP does) must replay differently once that
// memory is gone.
TEST_F(Replay, StreamsReadingGuestRamAreCaught) {
  gxbridge::Switches s;
  s.lockstep = true;
  gxbridge::setSwitches(s);
  gxbridge::stop();  // this thread plays both sides: no waiting for acknowledgements
  writeGuestData(0);
  guestFrame();
  store(StreamBuilder().bp(0x52, 0x4000));
  ASSERT_TRUE(gxbridge::takeFrame(stream, nullptr, 0));
  const std::string before = replay(stream);
  std::memset(guest::ram, 0, guest::kRamSize);
  EXPECT_NE(replay(stream), before);
}

}  // namespace
