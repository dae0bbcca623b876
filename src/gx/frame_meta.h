#pragma once
// One guest frame as the bridge hands it to the main loop: its command bytes
// and what frame interpolation needs to know about them.
//
// Threads: built on the game thread, exchanged under the bridge's hand-off
// mutex, then owned by the main loop; never shared while in use.
#include <cstdint>
#include <vector>

// GX commands in console byte order; extension commands carry host pointers
// into buffers the bridge keeps alive for three frames.
using FrameStream = std::vector<uint8_t>;

// MatrixLoad::flags: how the frame's draws used the load.
inline constexpr uint8_t kUsedInPerspective = 1, kUsedInOrthographic = 2, kDrawHashesSet = 4;
inline constexpr uint8_t kUsedInOffscreenPass = 8;  // draws there belong to another target's camera

// One XF load of a 3x4 position matrix.
struct MatrixLoad {
  uint32_t streamOffset;  // of the first data word
  uint8_t slot;           // XF address / 4
  uint8_t flags;          // the kUsed* bits above and kDrawHashesSet
  uint8_t interpStatus;   // frame interpolation's: 0 untouched, 1 moved as an object, 2 with the camera
  uint64_t drawHash;
  uint64_t drawHash2;
  uint32_t words[12];  // host byte order
  float current[12];
  float aux[12];  // frame interpolation's: maps this placement back to the previous frame's
};

// ProjectionLoad::use: where the frame's draws used the load.
inline constexpr uint8_t kDrawnToMainTarget = 1;  // a perspective draw outside offscreen passes
inline constexpr uint8_t kInOffscreenPass = 2;    // loaded or drawn under in an offscreen pass

// One full projection load (P0-P5 and the type).
struct ProjectionLoad {
  uint32_t streamOffset;  // of P0
  uint32_t words[7];      // host byte order; read back from the stream at the end of the frame
  float aux[6];         // frame interpolation's: the previous frame's P0-P5
  uint8_t interpolate;  // frame interpolation's
  uint8_t use;          // kDrawnToMainTarget, kInOffscreenPass
};

struct VerifyBuffer {
  uint64_t pointer;
  uint32_t size;
};

struct FrameMeta {
  std::vector<MatrixLoad> matrixLoads;
  std::vector<ProjectionLoad> projectionLoads;
  int16_t matrixRowLoad[32];  // per XF matrix row, the index of the load that last wrote it; -1 none
  int32_t lastProjectionLoad = -1;
  uint32_t frameNumber = 0;
  uint32_t unkeyedDraws = 0;  // perspective draws on rows without a load this frame
  uint8_t eligible = 0;       // the frame may be interpolated
  uint8_t prepared = 0;
  std::vector<uint8_t> restoreTail;
  std::vector<VerifyBuffer> verifyBuffers;  // PSQT_INTERP_VERIFY only

  FrameMeta() { clear(); }
  // Empties the vectors (keeping their capacity) and resets everything else.
  void clear();
  // Exchanges everything; vectors exchange their storage.
  void swap(FrameMeta& other);
  // Appends a word to the restore tail, most significant byte first.
  void pushRestoreWord(uint32_t word);
};
