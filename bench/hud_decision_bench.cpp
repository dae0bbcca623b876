// The HUD decision the bridge makes for every orthographic draw on a course:
// the guest call stack captured (ten frames), matched against the HUD table,
// and the transform compared with the active one. Printed beside the field
// period, with the share of it one draw's decision takes.
#include <benchmark/benchmark.h>

#include <cstring>

#include "app/settings.h"
#include "bench/field_share.h"
#include "gx/bridge_state.h"
#include "runtime/main_loop_state.h"
#include "runtime/memory.h"
#include "runtime/scheduler.h"
#include "runtime/scheduler_internal.h"

namespace {

constexpr uint32_t kStack = 0x80700000;

// A guest thread ten frames deep whose draw comes from a HUD panel.
void enterHudPanel(sched::Thread& thread, guest::Ctx& ctx) {
  const uint32_t returns[] = {0x80430AC0, 0x80430AC0, 0x804315F8, 0x80012340, 0x80012380,
                              0x800123C0, 0x80012400, 0x80012440, 0x80012480, 0x800124C0};
  ctx.lr = returns[0];
  ctx.gpr[1] = kStack;
  uint32_t frame = kStack;
  for (size_t i = 1; i < std::size(returns); ++i) {
    guest::store32(frame, frame + 0x40);
    guest::store32(frame + 0x40 + 4, returns[i]);
    frame += 0x40;
  }
  guest::store32(frame, 0);
  thread.context = &ctx;
  sched::detail::setSelf(&thread);
}

void BM_HudDecisionPerDraw(benchmark::State& state) {
  guest::initMemory();
  gxbridge::resetBridge();
  Settings& config = settings();
  config.widescreen = true;
  config.hud = kHudEdges;
  config.hud_scale = 80;
  gameViewAspect = 16.0f / 9.0f;
  gxbridge::Bridge& bridge = gxbridge::bridge();
  bridge.overlayLoaded = true;
  bridge.lastProjectionType = 1;
  sched::Thread thread;
  guest::Ctx ctx{};
  enterHudPanel(thread, ctx);
  bridge.hudContext();  // the first draw emits the element's projection
  for (auto _ : state) bridge.hudContext();
  sched::detail::setSelf(nullptr);
  gameViewAspect = 4.0f / 3.0f;
  benchfield::reportFieldShare(state);
}
BENCHMARK(BM_HudDecisionPerDraw);

}  // namespace
