// The guest's GX path end to end: bytes written to the write-gather pipe as
// the game writes them, cut into commands by the splitter, turned into frame
// streams by the bridge (display lists, arrays and textures read from a guest
// RAM image the input also supplies), and every frame stream the bridge hands
// off decoded by the command processor. Nothing a game writes may crash the
// host, and the bridge must only ever hand the processor streams it accepts.
//
// Input: a u16 image length (host byte order), that many bytes placed in guest RAM
// at kImageBase, then the bytes the game writes to the pipe (words, then the
// tail byte by byte). A display copy ends the last frame.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "app/settings.h"
#include "fuzz/fuzz_input.h"
#include "gx/bridge.h"
#include "gx/bridge_state.h"
#include "gx/bridge_switches.h"
#include "gx/fifo/front_end_state.h"
#include "gx/fifo_hardware.h"
#include "kestrel/gx/command_processor.h"
#include "kestrel/gx/gx_state.h"
#include "kestrel/log.h"
#include "runtime/memory.h"
#include "tests/support/gx_guest_start.h"
#include "tests/support/gx_recording_services.h"

namespace {

constexpr uint32_t kPipe = 0xCC008000;
constexpr uint32_t kImageBase = 0x00100000;
constexpr size_t kMaxImage = 0x4000;

void start_guest() {
  qvtest::startGuestGx();
  gxbridge::stop();  // one thread plays both sides: a frame end never waits
}

// The frame the bridge handed off last, if any, through the command processor.
void play_handed_off_frame() {
  FrameStream stream;
  if (!gxbridge::takeFrame(stream, nullptr, 0)) return;
  kestrel::gx::g_gxState = kestrel::gx::GXState{};
  for (size_t at = 0; at < stream.size();) {
    const uint64_t result = kestrel::gx::command_processor(stream.data() + at, static_cast<uint32_t>(stream.size() - at));
    const uint32_t done = static_cast<uint32_t>(result);  // a draw-done load ends a run early
    if (done == 0) break;
    at += done;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static gxtest::RecordingServices services;
  kestrel::log_config().logLevel = 4;
  kestrel::gx::set_processor_services(&services);
  start_guest();

  FuzzInput in(data, size);
  const size_t imageSize = std::min<size_t>(in.take<uint16_t>(), kMaxImage);
  const auto image = in.take_bytes(imageSize);
  std::memcpy(guest::ramAt(kImageBase), image.data(), image.size());

  const auto pipe = in.rest();
  size_t i = 0;
  for (; i + 4 <= pipe.size(); i += 4) {
    guest::writeSlow(kPipe, guest::readBe32(pipe.data() + i), 4);
    if (i % 256 == 252) play_handed_off_frame();
  }
  for (; i < pipe.size(); ++i) guest::writeSlow(kPipe, pipe[i], 1);
  // A display copy (BP 0x52, copy to the external frame buffer) ends the frame.
  guest::writeSlow(kPipe, 0x61520040, 4);
  guest::writeSlow(kPipe, 0x00, 1);
  play_handed_off_frame();

  services.clear();
  gxfifo::setSink(nullptr);
  return 0;
}
