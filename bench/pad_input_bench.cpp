// From an SDL key event to the status the guest's PADRead writes: SDL's event
// queue, the translation, the router with the pad layer's evaluation, the
// library's PADRead, the pad mailbox and the PADRead handler into guest RAM,
// beside the field period a frame has for all of its work.
#include <SDL3/SDL_events.h>
#include <SDL3/SDL_init.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "hle/pad_service.h"
#include "kestrel/gfx/window_services.h"
#include "kestrel/input/pad.h"
#include "runtime/hle_registry.h"
#include "runtime/vi.h"
#include "runtime/memory.h"

namespace {

constexpr uint32_t kRecords = 0x80400000;

void BM_SdlEventToGuestPad(benchmark::State& state) {
  if (!SDL_InitSubSystem(SDL_INIT_EVENTS)) return state.SkipWithError(SDL_GetError());
  guest::initMemory();
  kestrel::pad::PADInit();
  kestrel::pad::PADSetKeyButtonBinding(0, {SDL_SCANCODE_X, PAD_BUTTON_A});
  kestrel::pad::PADSetKeyboardActive(0, true);
  const hle::Handler padRead = hle::findHandler("PADRead");
  guest::Ctx ctx{};
  bool down = false, wrong = false;
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    down = !down;
    SDL_Event e{};
    e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    e.key.scancode = SDL_SCANCODE_X;
    e.key.down = down;
    SDL_PushEvent(&e);
    SDL_Event polled;
    while (SDL_PollEvent(&polled))
      if (kestrel::input::is_input_event(&polled)) kestrel::input::route_sdl_event(&polled);
    HostPadStatus host[kPadPorts];
    kestrel::pad::PADRead(host);
    hle::PADStatus status[hle::kPadPortCount];
    for (uint32_t port = 0; port < kPadPorts; ++port) std::memcpy(&status[port], &host[port], sizeof status[port]);
    hle::publishPadStatus(status);
    ctx.gpr[3] = kRecords;
    padRead(ctx);
    wrong = wrong || (guest::load16(kRecords) == PAD_BUTTON_A) != down;
  }
  if (wrong) state.SkipWithError("the guest did not see the key");
  const double perEventNs =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - started).count() /
      static_cast<double>(state.iterations());
  state.counters["per event us"] = perEventNs / 1000.0;
  state.counters["field period us"] = hw::kFieldNs / 1000.0;
  state.counters["share of field %"] = 100.0 * perEventNs / hw::kFieldNs;
}
BENCHMARK(BM_SdlEventToGuestPad)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
