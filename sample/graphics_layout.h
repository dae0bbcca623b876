#pragma once
// The sample's graphics: every frame of the game loop is drawn by storing GX
// command bytes to the write-gather pipe, as the console SDK's GX calls do:
// vertex formats, matrices and a light, TEV stages, a textured lit cube with
// indexed arrays, a palette texture, an EFB copy that a later quad samples, a
// HUD bar drawn orthographically, and the display copy that ends the frame.
#include <cstdint>

namespace sample {

// Sixth .text block: one 64-byte slot per function.
inline constexpr uint32_t kGfxTextBase = 0x800C0000;
inline constexpr uint32_t gfxFn(uint32_t slot) { return kGfxTextBase + slot * 0x40; }
inline constexpr uint32_t kGraphicsInit = gfxFn(0);  // GXInit and the game's assets
inline constexpr uint32_t kDrawFrame = gfxFn(1);     // one frame, r3 = frame number
inline constexpr uint32_t kGfxFunctionCount = 2;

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
inline constexpr uint32_t kEfbCopy = kGfxDataBase + 0x20000;        // 128x128 RGB565 copy
inline constexpr uint32_t kXfb = kGfxDataBase + 0x40000;            // where the display copy goes
// Written by the game: frames drawn.
inline constexpr uint32_t kFramesDrawn = kGfxDataBase + 0x14000;

// Where the palette goes in TMEM (the key its texture names it by).
inline constexpr uint32_t kPaletteTmem = 0x300;
// The copy the preview quad samples: the top-left 128 x 128 pixels of the EFB.
inline constexpr uint32_t kCopySize = 128;
// The PE token each frame carries (GXSetDrawSync): the frame number's low 16 bits.
inline constexpr uint32_t kTokenRegister = 0x48;

}  // namespace sample
