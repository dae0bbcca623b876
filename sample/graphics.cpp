// The sample's graphics, written as the console SDK's GX calls compile: each
// call stores its command bytes to the write-gather pipe (the MMIO address
// 0xCC008000) and the GX hardware does the rest. Nothing here reaches the
// host's own code: stores beyond RAM go through the host interface.
#include <bit>
#include <cmath>
#include <initializer_list>

#include "course.h"
#include "course_layout.h"
#include "course_scene.h"
#include "graphics.h"
#include "graphics_layout.h"
#include "input_layout.h"
#include "guest.h"
#include "sdk.h"

namespace sample {

using namespace guest::rt;

namespace {

// What GXInit and friends write: bytes to the pipe, big-endian.
void u8(uint8_t v) { store8(kGxPipe, v); }
void u32(uint32_t v) { store32(kGxPipe, v); }
void f32(float v) { u32(std::bit_cast<uint32_t>(v)); }
uint32_t physical(uint32_t address) { return address & 0x3FFFFFFF; }

void bp(uint32_t reg, uint32_t value) {
  u8(0x61);
  u32(reg << 24 | (value & 0xFFFFFF));
}
void cp(uint8_t reg, uint32_t value) {
  u8(0x08);
  u8(reg);
  u32(value);
}
void xf(uint16_t address, std::initializer_list<uint32_t> words) {
  u8(0x10);
  u32(static_cast<uint32_t>(words.size() - 1) << 16 | address);
  for (uint32_t w : words) u32(w);
}
void xfFloats(uint16_t address, std::initializer_list<float> values) {
  u8(0x10);
  u32(static_cast<uint32_t>(values.size() - 1) << 16 | address);
  for (float v : values) f32(v);
}
void storeFloat(uint32_t address, float v) { store32(address, std::bit_cast<uint32_t>(v)); }

// Register fields the sample sets, by name.
enum : uint32_t {
  kTevCPrev = 0, kTevTexC = 8, kTevRasC = 10, kTevHalf = 13, kTevZero = 15,  // colour inputs
  kTevAPrev = 0, kTevTexA = 4, kTevRasA = 5, kTevAZero = 7,                  // alpha inputs
};
uint32_t colorEnv(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return d | c << 4 | b << 8 | a << 12 | 1 << 19; }
uint32_t alphaEnv(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return d << 4 | c << 7 | b << 10 | a << 13 | 1 << 19; }
// GEN mode: texture coordinates, colour channels, TEV stages; nothing culled.
uint32_t genMode(uint32_t texGens, uint32_t channels, uint32_t stages) {
  return texGens | channels << 4 | (stages - 1) << 10;
}
constexpr uint32_t kLinearRepeat = 1 | 1 << 2 | 1 << 4 | 4 << 5;  // TX_SETMODE0
constexpr uint32_t kLinearClamp = 1 << 4 | 4 << 5;

// Texture map m: an image of w x h texels of format f at a guest address.
void loadTexture(uint32_t map, uint32_t mode0, uint32_t w, uint32_t h, uint32_t format, uint32_t address) {
  bp(0x80 + map, mode0);
  bp(0x84 + map, 0);
  bp(0x88 + map, (w - 1) | (h - 1) << 10 | format << 20);
  bp(0x94 + map, physical(address) >> 5);
}

// A placement into position matrix `row`, and its rotation (scale taken
// out) into the matching normal matrix.
void loadPlacement(uint32_t row, const Placement& p) {
  const auto& m = p.m;
  xfFloats(static_cast<uint16_t>(4 * row), {m[0][0], m[0][1], m[0][2], m[0][3], m[1][0], m[1][1], m[1][2], m[1][3],
                                            m[2][0], m[2][1], m[2][2], m[2][3]});
  float n[3][3];
  for (int c = 0; c < 3; ++c) {
    const float length = std::sqrt(m[0][c] * m[0][c] + m[1][c] * m[1][c] + m[2][c] * m[2][c]);
    for (int r = 0; r < 3; ++r) n[r][c] = m[r][c] / length;
  }
  xfFloats(static_cast<uint16_t>(0x400 + 3 * row),
           {n[0][0], n[0][1], n[0][2], n[1][0], n[1][1], n[1][2], n[2][0], n[2][1], n[2][2]});
}

void useMatrixRow(uint32_t row) {
  cp(0x30, row | 30 << 6);
  xf(0x1018, {row | 30 << 6});
}

bool onCourse() { return load32(kCourseState) == 1; }

// The cube: turning, moved by the pad (input_layout.h), and on the course
// seen through its camera while it slides.
void cubeMatrices(uint32_t frame) {
  const float x = static_cast<float>(static_cast<int32_t>(load32(kMeshX))) / 256.0f;
  const float y = static_cast<float>(static_cast<int32_t>(load32(kMeshY))) / 256.0f;
  loadPlacement(kCubeRow, onCourse() ? courseCube(frame, load32(kCameraCuts), x, y) : cubeWorld(frame, x, y));
}

// The course's posts: the cube's display list again, small, each in a
// matrix row of its own.
void drawPosts(uint32_t frame) {
  const Placement camera = courseCamera(frame, load32(kCameraCuts));
  for (uint32_t k = 0; k < kPosts; ++k) {
    const uint32_t row = kFirstPostRow + 3 * k;
    loadPlacement(row, compose(camera, postWorld(k)));
    useMatrixRow(row);
    u8(0x40);
    u32(physical(kCubeList));
    u32(kCubeListSize);
  }
}

// GXSetProjection: P0-P5 and the type in one load.
void projection(std::initializer_list<float> p, uint32_t type) {
  u8(0x10);
  u32(6u << 16 | 0x1020);
  for (float v : p) f32(v);
  u32(type);
}

// From the main camera's field of view and aspect (course_layout.h).
void perspective() {
  float fovY = std::bit_cast<float>(load32(kCameraFovY)), aspect = std::bit_cast<float>(load32(kCameraAspect));
  if (!(fovY > 0 && fovY < 180 && aspect > 0)) {
    fovY = kGameFovY;
    aspect = kGameAspect;
  }
  const float cot = 1 / std::tan(fovY * 0.017453292f / 2), nearZ = 1, farZ = 100;
  projection({cot / aspect, 0, cot, 0, -nearZ / (farZ - nearZ), -(farZ * nearZ) / (farZ - nearZ)}, 0);
}

void orthographic() { projection({2.0f / 640, -1, -2.0f / 480, 1, -1, -1}, 1); }

// A quad of direct XYZ f32 positions, each followed by four more bytes or
// two more floats as `extra` gives them.
void quad(uint8_t opcode, const float (&corners)[4][2], const uint32_t (&extra)[4][2], uint32_t extraWords) {
  u8(opcode);
  u8(0);
  u8(4);
  for (uint32_t v = 0; v < 4; ++v) {
    f32(corners[v][0]);
    f32(corners[v][1]);
    f32(0);
    for (uint32_t w = 0; w < extraWords; ++w) u32(extra[v][w]);
  }
}

void writeAssets() {
  for (uint32_t i = 0; i < 8; ++i)
    for (uint32_t c = 0; c < 3; ++c) storeFloat(kCubePositions + 12 * i + 4 * c, kCubeCorner[i][c]);
  for (uint32_t i = 0; i < 6; ++i)
    for (uint32_t c = 0; c < 3; ++c) storeFloat(kCubeNormals + 12 * i + 4 * c, kCubeNormal[i][c]);
  for (uint32_t i = 0; i < 4; ++i)
    for (uint32_t c = 0; c < 2; ++c) storeFloat(kCubeTexCoords + 8 * i + 4 * c, kCubeTexCoord[i][c]);

  // The cube as a display list: one quad draw of vertex format 0, each vertex
  // a 16-bit position index, an 8-bit normal index and an 8-bit texcoord index.
  uint32_t at = kCubeList;
  store8(at++, 0x80);
  store16(at, 24);
  at += 2;
  for (uint32_t f = 0; f < 6; ++f) {
    for (uint32_t v = 0; v < 4; ++v) {
      store16(at, kCubeFace[f][v]);
      store8(at + 2, static_cast<uint8_t>(f));
      store8(at + 3, static_cast<uint8_t>(v));
      at += 4;
    }
  }
  while (at < kCubeList + kCubeListSize) store8(at++, 0x00);  // NOPs up to the 32-byte end

  // A 16x16 RGB565 checker in 4x4 tiles (white and orange, until the disc's
  // red and blue one replaces it: game.cpp), a 16x16 C8 texture in 8x4 tiles
  // with diagonal stripes, and its 16-entry RGB5A3 palette.
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      const uint16_t texel = ((x >> 2) ^ (y >> 2)) & 1 ? 0xFFFF : 0xFBE0;
      store16(kChecker + ((y / 4) * 4 + x / 4) * 32 + ((y % 4) * 4 + x % 4) * 2, texel);
      store8(kCiTexture + ((y / 4) * 2 + x / 8) * 32 + (y % 4) * 8 + x % 8, ciIndex(x, y));
    }
  }
  for (uint32_t i = 0; i < 16; ++i) store16(kPalette + 2 * i, paletteEntry(i));
}

// The offscreen object (graphics_layout.h) drawn into its own target and
// copied to kOffscreenCopy, between the host GX extension's begin and end.
void drawOffscreenObject(guest::Ctx& ctx) {
  constexpr uint32_t w = kOffscreenWidth, h = kOffscreenHeight;
  sdk(ctx, kHostGXKestrelBeginOffscreen, w, h);
  xfFloats(0x101A, {w / 2.0f, -(h / 2.0f), 16777215, 342 + w / 2.0f, 342 + h / 2.0f, 16777215});
  bp(0x20, 342 | 342 << 12);
  bp(0x21, (342 + h - 1) | (342 + w - 1) << 12);
  bp(0x40, 0);
  bp(0x41, 1 << 3 | 1 << 4 | 5 << 5 | 4 << 8);
  const float cot = 1, nearZ = 1, farZ = 100, aspect = static_cast<float>(w) / h;
  projection({cot / aspect, 0, cot, 0, -nearZ / (farZ - nearZ), -(farZ * nearZ) / (farZ - nearZ)}, 0);
  xfFloats(0x000C, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -kOffscreenDepth});
  cp(0x30, 3);
  xf(0x1018, {3});
  cp(0x50, 1 << 9 | 1 << 13);  // direct position and colour
  cp(0x60, 0);
  cp(0x71, 1 | 4 << 1 | 5 << 14);
  xf(0x1009, {1});
  xf(0x100E, {1});  // the vertex colour, unlit
  xf(0x1010, {1});
  bp(0x00, genMode(0, 1, 1));
  bp(0x28, 0);
  bp(0xC0, colorEnv(kTevZero, kTevZero, kTevZero, kTevRasC));
  bp(0xC1, alphaEnv(kTevAZero, kTevAZero, kTevAZero, kTevRasA));
  const float square[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  const uint32_t colour[4][2] = {{kOffscreenColour}, {kOffscreenColour}, {kOffscreenColour}, {kOffscreenColour}};
  quad(0x81, square, colour, 1);
  bp(0x49, 0);
  bp(0x4A, (w - 1) | (h - 1) << 10);
  bp(0x4B, physical(kOffscreenCopy) >> 5);
  bp(0x52, 4 << 4);  // RGB565, no clear
  sdk(ctx, kHostGXKestrelEndOffscreen);
}

}  // namespace

// GXInit as far as the sample needs it: the CP FIFO in guest RAM, linked to
// the write-gather pipe; then the game's assets.
void graphicsInit(guest::Ctx& ctx) {
  trace(kGraphicsInit);
  store32(kPiFifoBase, physical(kGxFifo));
  store32(kPiFifoEnd, physical(kGxFifo + kGxFifoSize - 32));
  store32(kPiFifoWrite, physical(kGxFifo));
  store16(kCpControl, 0x11);  // the CP reads the FIFO, linked to the pipe
  writeAssets();
  courseInit();
}

// One frame (frame number r3): the lit, textured cube, its EFB copy shown in
// a corner, the HUD bar, then the display copy that ends the frame.
void drawFrame(guest::Ctx& ctx) {
  trace(kDrawFrame);
  const uint32_t frame = ctx.gpr[3];
  drawOffscreenObject(ctx);

  // Pixel engine: depth test and update, opaque, the clear colour and depth.
  bp(0x40, 1 | 3 << 1 | 1 << 4);
  bp(0x41, 1 << 3 | 1 << 4 | 5 << 5 | 4 << 8);
  bp(0x43, 1 << 6);
  bp(0xF3, 7 << 16 | 7 << 19);
  bp(0x20, 342 | 342 << 12);
  bp(0x21, (342 + 479) | (342 + 639) << 12);
  bp(0x4F, 0xFF << 8 | kClearColour >> 16);
  bp(0x50, kClearColour & 0xFFFF);
  bp(0x51, 0xFFFFFF);

  // Vertex formats. 0: the cube (indexed); 1: the HUD (direct position and
  // colour); 2: the copy preview (direct position and texcoord).
  cp(0x50, 3 << 9 | 2 << 11);
  cp(0x60, 2);
  cp(0x70, 1 | 4 << 1 | 4 << 10 | 1 << 21 | 4 << 22);
  cp(0x71, 1 | 4 << 1 | 5 << 14);
  cp(0x72, 1 | 4 << 1 | 1 << 21 | 4 << 22);
  cp(0xA0, physical(kCubePositions));
  cp(0xB0, 12);
  cp(0xA1, physical(kCubeNormals));
  cp(0xB1, 12);
  cp(0xA4, physical(kCubeTexCoords));
  cp(0xB4, 8);

  // Transform and lighting: matrix 0 for the cube, texture matrix 30 the
  // identity, light 0 white from the upper left, channel 0 lit.
  perspective();
  xfFloats(0x101A, {320, -240, 16777215, 342 + 320, 342 + 240, 16777215});
  useMatrixRow(kCubeRow);
  cubeMatrices(frame);
  xfFloats(0x0078, {1, 0, 0, 0, 0, 1, 0, 0});
  xf(0x0600, {0, 0, 0, 0xFFFFFFFF});
  xfFloats(0x0604, {1, 0, 0, 1, 0, 0, kLightPosition[0], kLightPosition[1], kLightPosition[2], 0, 0, -1});
  xf(0x1009, {1});
  xf(0x100A, {kAmbient});
  xf(0x100C, {0xFFFFFFFF});
  xf(0x100E, {1 << 1 | 1 << 2 | 2 << 7 | 1 << 9 | 1 << 10});
  xf(0x1010, {0});
  xf(0x103F, {1});
  xf(0x1040, {5 << 7});
  xf(0x1050, {61});

  // TEV: stage 0 the checker times the lit colour, stage 1 halfway to the
  // palette texture.
  bp(0x00, genMode(1, 1, 2));
  bp(0x28, 0 | 1 << 6 | 1 << 12 | 1 << 18);
  bp(0xC0, colorEnv(kTevZero, kTevTexC, kTevRasC, kTevZero));
  bp(0xC1, alphaEnv(kTevAZero, kTevAZero, kTevAZero, kTevRasA));
  bp(0xC2, colorEnv(kTevCPrev, kTevTexC, kTevHalf, kTevZero));
  bp(0xC3, alphaEnv(kTevAZero, kTevAZero, kTevAZero, kTevAPrev));
  loadTexture(0, kLinearRepeat, 16, 16, 4, kChecker);
  bp(0x64, physical(kPalette) >> 5);
  bp(0x65, kPaletteTmem | 1 << 10);  // 16 entries
  loadTexture(1, kLinearRepeat, 16, 16, 9, kCiTexture);
  bp(0x99, kPaletteTmem | 2 << 10);  // RGB5A3
  u8(0x40);  // GXCallDisplayList
  u32(physical(kCubeList));
  u32(kCubeListSize);
  if (onCourse()) drawPosts(frame);

  // The middle of the EFB copied to a texture, and shown in the bottom-right
  // corner, unlit and without depth.
  bp(0x49, kCopyLeft | kCopyTop << 10);
  bp(0x4A, (kCopyWidth - 1) | (kCopyHeight - 1) << 10);
  bp(0x4B, physical(kEfbCopy) >> 5);
  bp(0x52, 4 << 4);  // RGB565, no clear
  orthographic();
  xfFloats(0x000C, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
  cp(0x30, 3 | 30 << 6);
  xf(0x1018, {3 | 30 << 6});
  bp(0x40, 0);
  cp(0x50, 1 << 9);
  cp(0x60, 1);
  xf(0x1009, {0});
  bp(0x00, genMode(1, 0, 1));
  bp(0x28, 2 | 1 << 6 | 7 << 7);
  bp(0xC0, colorEnv(kTevZero, kTevZero, kTevZero, kTevTexC));
  bp(0xC1, alphaEnv(kTevAZero, kTevAZero, kTevAZero, kTevAZero));
  loadTexture(2, kLinearClamp, kCopyWidth, kCopyHeight, 4, kEfbCopy);
  constexpr float x0 = kPreviewLeft, y0 = kPreviewTop, x1 = x0 + kCopyWidth, y1 = y0 + kCopyHeight;
  const float preview[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  const uint32_t st[4][2] = {{0, 0}, {0x3F800000, 0}, {0x3F800000, 0x3F800000}, {0, 0x3F800000}};
  quad(0x82, preview, st, 2);
  loadTexture(2, kLinearClamp, kOffscreenWidth, kOffscreenHeight, 4, kOffscreenCopy);
  constexpr float ox0 = kOffscreenLeft, oy0 = kOffscreenTop;
  constexpr float ox1 = ox0 + kOffscreenWidth, oy1 = oy0 + kOffscreenHeight;
  const float shown[4][2] = {{ox0, oy0}, {ox1, oy0}, {ox1, oy1}, {ox0, oy1}};
  quad(0x82, shown, st, 2);

  drawHud(ctx);

  // GXSetDrawSync with the frame number, then GXCopyDisp: the frame's end.
  bp(kTokenRegister, frame & 0xFFFF);
  bp(0x49, 0);
  bp(0x4A, 639 | 479 << 10);
  bp(0x4B, physical(kXfb) >> 5);
  bp(0x4E, 0x100);
  bp(0x52, 0x4000 | 0x800);  // to the external frame buffer, clearing the EFB
  store32(kFramesDrawn, load32(kFramesDrawn) + 1);
}

// The HUD: a translucent bar along the top, blended over the scene.
void drawHudBar(guest::Ctx&) {
  trace(kDrawHudBar);
  cp(0x50, 1 << 9 | 1 << 13);
  cp(0x60, 0);
  xf(0x1009, {1});
  xf(0x100E, {1});
  xf(0x1010, {1});
  bp(0x00, genMode(0, 1, 1));
  bp(0x28, 0);
  bp(0xC0, colorEnv(kTevZero, kTevZero, kTevZero, kTevRasC));
  bp(0xC1, alphaEnv(kTevAZero, kTevAZero, kTevAZero, kTevRasA));
  bp(0x41, 1 | 1 << 3 | 1 << 4 | 5 << 5 | 4 << 8);
  const float bar[4][2] = {{16, 16}, {624, 16}, {624, 48}, {16, 48}};
  const uint32_t color[4][2] = {{0x20C0FFC0}, {0x20C0FFC0}, {0x2060A0C0}, {0x2060A0C0}};
  quad(0x81, bar, color, 1);
}

}  // namespace sample
