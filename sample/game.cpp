// The game: what main runs once the warm-up is done. It loads its files,
// starts its audio, pads, memory card and worker thread, then draws a frame
// every retrace for ever: the pads move the cube and ask for saves, and the
// worker hears of every frame.
#include "game.h"

#include <algorithm>

#include "audio.h"
#include "course.h"
#include "disc.h"
#include "disc_layout.h"
#include "game_layout.h"
#include "graphics.h"
#include "graphics_layout.h"
#include "input.h"
#include "input_layout.h"
#include "os_layout.h"
#include "os_services.h"
#include "saves.h"
#include "sdk.h"

namespace sample {

using namespace guest::rt;

namespace {

constexpr uint32_t kTableMagic = 0x54424C31;  // "TBL1"
constexpr uint32_t kCheckerBytes = 16 * 16 * 2;

// OSAllocFromArenaHi: `size` bytes (32-byte aligned) off the arena's top.
uint32_t allocFromArenaHi(uint32_t size) {
  const uint32_t block = (load32(kArenaHi) & ~31u) - ((size + 31) & ~31u);
  store32(kArenaHi, block);
  return block;
}

// The value of the data table's row `id`, or 0 when the table lacks it.
uint32_t tableValue(uint32_t id) {
  const uint32_t table = fileBuffer(kTableFile);
  if (load32(table) != kTableMagic) return 0;
  const uint32_t rows = load32(table + 4);
  for (uint32_t row = 0; row < rows; ++row)
    if (load32(table + 8 + 8 * row) == id) return load32(table + 12 + 8 * row);
  return 0;
}

// The disc's checker replaces the one graphicsInit built.
void useDiscTexture(guest::Ctx& ctx) {
  ctx.gpr[3] = kChecker;
  ctx.gpr[4] = fileBuffer(kTextureFile);
  ctx.gpr[5] = kCheckerBytes;
  callHost(ctx, kHostMemcpy);
}

// What the game tells a developer once it is up, through the argument
// logger: its arena now, the files found and the d-pad step (at r3), and the
// boot information's arena (r4, r5).
void reportStart(guest::Ctx& ctx) {
  store32(kStartReport, load32(kArenaLo));
  store32(kStartReport + 4, load32(kArenaHi));
  store32(kStartReport + 8, load32(kFilesFound));
  store32(kStartReport + 12, load32(kDpadStep));
  ctx.gpr[5] = load32(kBootArenaHi);
  sdk(ctx, kHostArgLog, kStartReport, load32(kBootArenaLo));
}

}  // namespace

void runGame(guest::Ctx& ctx) {
  trace(kRunGame);
  setEe(ctx, true);
  sdk(ctx, kHostPADInit);
  loadDiscFiles(ctx);
  store32(kDpadStep, tableValue(kStepRow));
  startAudio(ctx);
  graphicsInit(ctx);
  useDiscTexture(ctx);
  startCard(ctx);
  loadSave(ctx);
  armSaveAlarm(ctx);
  startWorker(ctx, allocFromArenaHi(kWorkerStackSize) + kWorkerStackSize);
  reportStart(ctx);

  for (uint32_t frame = 0;; ++frame) {
    viWaitForRetrace(ctx);
    readPads(ctx, frame);
    ctx.gpr[3] = frame;
    courseFrame(ctx);
    ctx.gpr[3] = frame;
    drawFrame(ctx);
    sendFrame(ctx, frame);
    saveWhenAsked(ctx);
#if defined(SAMPLE_HOT_FUNCTION)
    hotLoop(ctx);
#endif
    safePoint(ctx);
  }
}

// Busy for four times as long as the rest of the frame took since its last
// call (within kHotLoopTicks and kHotLoopMaxTicks), calling nothing traced
// meanwhile: most of any run of frames is spent here, however slowly the
// rest of the frame goes. Four, not two: on a loaded machine a two-to-one
// spin was seen to share the profile's top almost evenly with a draw call
// waiting on the graphics.
void hotLoop(guest::Ctx& ctx) {
  trace(kHotLoop);
  const uint64_t start = timeBase();
  const uint64_t lastEnd = uint64_t{load32(kHotLoopEnd)} << 32 | load32(kHotLoopEnd + 4);
  const uint64_t rest = lastEnd == 0 ? 0 : start - lastEnd;
  const uint64_t busy = std::clamp<uint64_t>(4 * rest, kHotLoopTicks, kHotLoopMaxTicks);
  uint32_t mix = 0;
  while (timeBase() - start < busy) mix = mix * 33 + 1;
  const uint64_t end = timeBase();
  store32(kHotLoopEnd, static_cast<uint32_t>(end >> 32));
  store32(kHotLoopEnd + 4, static_cast<uint32_t>(end));
  ctx.gpr[3] = mix;
}

}  // namespace sample
