#pragma once
// The frame recorder's state and lifecycle: which packet and pass are being
// recorded, opened by the frame cycle's begin and handed back at its end.
// Touched only by the recording thread (the FIFO processor between begin and
// end, the main thread at begin, finish and end). Commands, EFB copies and
// offscreen passes extend this with the rest of the recorder.
#include <cstdint>

#include "kestrel/gfx/frame_packet.h"

namespace kestrel::gfx::detail {

constexpr uint32_t kNoPass = 0xFFFFFFFF;

struct RecordingState {
  FramePacket* currentPacket = nullptr;
  uint64_t currentSlot = 0;
  uint32_t currentPassIndex = kNoPass;
  // Draw and CustomDraw commands recorded, and draws folded into the previous one.
  uint32_t drawCount = 0;
  uint32_t mergedDrawCount = 0;
};

RecordingState& recording();

// Makes `packet` current and opens its first pass, "EFB".
void begin_frame(FramePacket& packet, uint64_t slot);

struct EndedFrame {
  FramePacket* packet = nullptr;
  uint64_t slot = 0;
};
// Writes the packet's statistics block and hands it back; nothing is current after.
EndedFrame end_frame();
void reset_recording();

}  // namespace kestrel::gfx::detail

namespace kestrel::gfx {

// Closes the current pass at frame end (after the FIFO is drained).
void finish();
// Null outside a frame.
detail::FramePacket* get_current_packet();

}  // namespace kestrel::gfx
