#pragma once
// The sample's graphics: every frame of the game loop is drawn by storing GX
// command bytes to the write-gather pipe, as the console SDK's GX calls do:
// vertex formats, matrices and a light, TEV stages, a textured lit cube with
// indexed arrays, a palette texture, an EFB copy that a later quad samples, a
// HUD bar drawn orthographically, and the display copy that ends the frame.
// Before all that, one object is drawn into an offscreen target through the
// host GX extension (as a port's enhancements do) and shown as a texture.
#include <cstdint>

namespace sample {

// Sixth .text block: one 64-byte slot per function.
inline constexpr uint32_t kGfxTextBase = 0x800C0000;
inline constexpr uint32_t gfxFn(uint32_t slot) { return kGfxTextBase + slot * 0x40; }
inline constexpr uint32_t kGraphicsInit = gfxFn(0);  // GXInit and the game's assets
inline constexpr uint32_t kDrawFrame = gfxFn(1);     // one frame, r3 = frame number
inline constexpr uint32_t kDrawHudBar = gfxFn(2);   // the HUD's bar, in the orthographic frame
inline constexpr uint32_t kGfxFunctionCount = 3;

// The write-gather pipe and the GX hardware registers.
inline constexpr uint32_t kGxPipe = 0xCC008000;
inline constexpr uint32_t kCpControl = 0xCC000002;
inline constexpr uint32_t kPiFifoBase = 0xCC00300C;
inline constexpr uint32_t kPiFifoEnd = 0xCC003010;
inline constexpr uint32_t kPiFifoWrite = 0xCC003014;

// Data, zero at start; every address 32-byte aligned, as GX requires.
inline constexpr uint32_t kGfxDataBase = 0x80700000;
inline constexpr uint32_t kGxFifo = kGfxDataBase;  // the CP FIFO the pipe's bursts land in
inline constexpr uint32_t kGxFifoSize = 0x10000;
inline constexpr uint32_t kCubePositions = kGfxDataBase + 0x10000;  // 8 x XYZ f32
inline constexpr uint32_t kCubeNormals = kGfxDataBase + 0x10100;    // 6 x XYZ f32
inline constexpr uint32_t kCubeTexCoords = kGfxDataBase + 0x10200;  // 4 x ST f32
inline constexpr uint32_t kCubeList = kGfxDataBase + 0x10300;       // the cube's display list
inline constexpr uint32_t kCubeListSize = 128;
inline constexpr uint32_t kChecker = kGfxDataBase + 0x11000;        // 16x16 RGB565, 512 bytes
inline constexpr uint32_t kCiTexture = kGfxDataBase + 0x12000;      // 16x16 C8, 256 bytes
inline constexpr uint32_t kPalette = kGfxDataBase + 0x13000;        // 16 RGB5A3 entries
inline constexpr uint32_t kEfbCopy = kGfxDataBase + 0x20000;        // 128x112 RGB565 copy
inline constexpr uint32_t kOffscreenCopy = kGfxDataBase + 0x30000;  // the offscreen target, RGB565
inline constexpr uint32_t kXfb = kGfxDataBase + 0x40000;            // where the display copy goes
// Written by the game: frames drawn.
inline constexpr uint32_t kFramesDrawn = kGfxDataBase + 0x14000;

// The cube: corners, face normals, the texture's corners, and each face's
// corners in the order its quad draws them (texcoord i at corner i).
inline constexpr float kCubeCorner[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                            {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
inline constexpr float kCubeNormal[6][3] = {{0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}};
inline constexpr float kCubeTexCoord[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
inline constexpr uint8_t kCubeFace[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 4, 7, 3},
                                            {1, 2, 6, 5}, {0, 1, 5, 4}, {3, 7, 6, 2}};

// Where the palette goes in TMEM (the key its texture names it by).
inline constexpr uint32_t kPaletteTmem = 0x300;
// The C8 texture's index at texel (x, y): diagonal stripes.
inline constexpr uint8_t ciIndex(uint32_t x, uint32_t y) { return static_cast<uint8_t>((x + y) & 15); }
// Palette entry i, RGB5A3 with the opaque bit: red rises as green falls.
inline constexpr uint16_t paletteEntry(uint32_t i) {
  return static_cast<uint16_t>(0x8000 | (i * 2) << 10 | (31 - i * 2) << 5 | 16);
}

// The scene: the cube turns kCubeTurn radians around Y per frame drawn, is
// tilted kCubeTilt around X and pushed kCubeDepth away; light 0 sits at
// kLightPosition in view space; the lit channel adds kAmbient to it.
inline constexpr float kCubeTurn = 0.03f;
inline constexpr float kCubeTilt = 0.5f;
inline constexpr float kCubeDepth = 6;
inline constexpr float kLightPosition[3] = {-20, 20, 20};
inline constexpr uint32_t kAmbient = 0x404040FF;
inline constexpr uint32_t kClearColour = 0x203060;  // RGB

// The copy the preview quad samples: kCopyWidth x kCopyHeight EFB pixels from
// (kCopyLeft, kCopyTop), the middle of the frame where the cube turns, shown
// texel for pixel from (kPreviewLeft, kPreviewTop) in the bottom-right corner.
inline constexpr uint32_t kCopyLeft = 256, kCopyTop = 184;
inline constexpr uint32_t kCopyWidth = 128, kCopyHeight = 112;
inline constexpr uint32_t kPreviewLeft = 496, kPreviewTop = 352;
// The offscreen object: a flat square of kOffscreenColour (RGBA8), 2 units
// wide, kOffscreenDepth in front of the camera, seen through a perspective of
// 90 degrees vertically at the target's aspect, in a kOffscreenWidth x
// kOffscreenHeight target cleared to transparent black. The target is copied
// whole and shown texel for pixel from (kOffscreenLeft, kOffscreenTop), under
// the copy preview.
inline constexpr uint32_t kOffscreenWidth = 32, kOffscreenHeight = 16;
inline constexpr float kOffscreenDepth = 2;
inline constexpr uint32_t kOffscreenColour = 0xE04020FF;
inline constexpr uint32_t kOffscreenLeft = 592, kOffscreenTop = 464;

// The PE token each frame carries (GXSetDrawSync): the frame number's low 16 bits.
inline constexpr uint32_t kTokenRegister = 0x48;

}  // namespace sample
