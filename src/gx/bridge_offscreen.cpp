// Offscreen passes a port's enhancements ask for through the host GX
// extension: the host functions "GXKestrelBeginOffscreen" (r3 width, r4
// height) and "GXKestrelEndOffscreen" (game_hooks.cpp) put the extension
// commands 0x0039 and 0x003A into the frame stream at the point the game has
// reached. The command processor treats a bad pair as fatal, so the bridge
// lets only good ones through: a size the device cannot make and an end
// without a begin are dropped with a log line, and a pass still open at the
// display copy is ended there. An offscreen target has its own aspect: the
// projection goes into a pass unwidened and comes out widened again, whether
// or not the game loads another one in between.
#include "gx/bridge_state.h"
#include "kestrel/gfx/gpu.h"
#include "kestrel/gx/command_stream.h"
#include "runtime/log.h"

namespace gxbridge {
namespace {

constexpr uint32_t kReports = 20;
constexpr uint32_t kUnknownLimit = 8192;  // before a device reported its own
uint32_t g_offscreenReports = 0;

bool report() { return g_offscreenReports++ < kReports; }

}  // namespace

void Bridge::beginOffscreen(uint32_t width, uint32_t height) {
  const uint32_t reported = kestrel_get_max_texture_size();
  const uint32_t limit = reported != 0 ? reported : kUnknownLimit;
  if (width == 0 || height == 0 || width > limit || height > limit) {
    if (report())
      logMessage(kLogError, "GX: offscreen pass of %ux%u dropped (each side 1 to %u)", width, height, limit);
    return;
  }
  emitKestrelCommand(kestrel::gx::GX_KESTREL_BEGIN_OFFSCREEN);
  emitU32(width);
  emitU32(height);
  offscreenOpen = true;  // a begin while open closes the open pass first
  rescaleProjection();
}

void Bridge::endOffscreen() {
  if (!offscreenOpen) {
    if (report()) logMessage(kLogError, "GX: end of an offscreen pass that was not begun; dropped");
    return;
  }
  emitKestrelCommand(kestrel::gx::GX_KESTREL_END_OFFSCREEN);
  offscreenOpen = false;
  rescaleProjection();
}

void Bridge::closeOffscreen() {
  if (!offscreenOpen) return;
  if (report()) logMessage(kLogError, "GX: offscreen pass still open at the display copy; ended there");
  endOffscreen();
}

}  // namespace gxbridge
