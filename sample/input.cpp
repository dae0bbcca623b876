// The sample's input: what a game's pad code compiles to. PAD calls go to the
// host through the host-function table by their SDK names; the records, the
// cube's offset and the button log live in guest memory.
#include "input.h"

#include "graphics.h"
#include "input_layout.h"
#include "os_services.h"
#include "save_layout.h"
#include "sdk.h"

namespace sample {

using namespace guest::rt;

namespace {

void moveMesh(uint32_t word, int32_t by) {
  store32(word, static_cast<uint32_t>(static_cast<int32_t>(load32(word)) + by));
}

void logButtons(uint32_t frame, uint16_t buttons) {
  const uint32_t count = load32(kButtonLog);
  if (count >= kButtonLogCapacity) return;
  store32(kButtonLog + 4 + 4 * count, frame << 16 | buttons);
  store32(kButtonLog, count + 1);
}

// Port 0's record as the game uses it: the stick and the d-pad move the
// cube; A rumbles or recentres, as B last chose; Y asks for a save.
void usePort0(guest::Ctx& ctx, uint32_t frame) {
  const uint16_t buttons = load16(kPadStatus);
  const uint16_t previous = static_cast<uint16_t>(load32(kPreviousButtons));
  const uint16_t pressed = buttons & ~previous, released = previous & ~buttons;
  moveMesh(kMeshX, static_cast<int8_t>(load8(kPadStatus + 2)) / kStickStep);
  moveMesh(kMeshY, static_cast<int8_t>(load8(kPadStatus + 3)) / kStickStep);
  const auto step = static_cast<int32_t>(load32(kDpadStep));
  moveMesh(kMeshX, ((pressed & kPadRight) != 0) * step - ((pressed & kPadLeft) != 0) * step);
  moveMesh(kMeshY, ((pressed & kPadUp) != 0) * step - ((pressed & kPadDown) != 0) * step);
  if (pressed & kPadB) store32(kAMode, load32(kAMode) ^ 1);
  if (load32(kAMode) == 0) {
    if (pressed & kPadA) sdk(ctx, kHostPADControlMotor, 0, 1);
    if (released & kPadA) sdk(ctx, kHostPADControlMotor, 0, 0);
  } else if (pressed & kPadA) {
    store32(kMeshX, 0);
    store32(kMeshY, 0);
  }
  if (pressed & kPadY) store32(kSaveButton, 1);
  if (buttons != previous) logButtons(frame, buttons);
  store32(kPreviousButtons, buttons);
}

}  // namespace

void readPads(guest::Ctx& ctx, uint32_t frame) {
  store32(kPadMask, sdk(ctx, kHostPADRead, kPadStatus));
  store32(kPadFramesRead, frame + 1);
  usePort0(ctx, frame);
}

// Reads the pads once per retrace and draws the cube where the stick put it;
// returns after kPadFrames frames (runs for ever when 0).
void padLoop(guest::Ctx& ctx) {
  trace(kPadLoop);
  enterMain(ctx);
  setEe(ctx, true);
  sdk(ctx, kHostPADInit);
  graphicsInit(ctx);
  const uint32_t frames = load32(kPadFrames);
  for (uint32_t frame = 0; frames == 0 || frame < frames; ++frame) {
    viWaitForRetrace(ctx);
    readPads(ctx, frame);
    ctx.gpr[3] = frame;
    drawFrame(ctx);
    safePoint(ctx);
  }
  sdk(ctx, kHostPADControlMotor, 0, 0);
}

}  // namespace sample
