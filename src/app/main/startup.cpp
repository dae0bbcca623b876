/*
 * Holds the steps that take the process from its first instruction to a running game thread. The
 * settings and environment switches decide the graphics configuration, where the environment's
 * backend wins over the saved one, and the same fitting arithmetic serves both the size a window
 * is created at and a later resize. The shader warm-up then pumps the library's events and draws
 * progress until its pipeline queue is empty, stalls or the window is closed. beginProcess has to
 * come before the rest, since it settles streams and signals and may end the process itself.
 */
#include "app/main/startup.h"

#include <SDL3/SDL_hints.h>
#include <SDL3/SDL_init.h>
#include <SDL3/SDL_video.h>
#include <SDL3/SDL_scancode.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/main/switches.h"
#include "app/settings.h"
#include "kestrel/gfx/library.h"
#include "kestrel/input/pad.h"
#include "kestrel/thread.h"
#include "platform/command_line.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "platform/quit_signals.h"
#include "platform/video_driver.h"
#include "runtime/boot.h"
#include "runtime/log.h"
#include "runtime/scheduler.h"
#include "runtime/time_base.h"
#include "ui/menu.h"

namespace {

// Measured from the last change in the number of pipelines left, not from the start: a long
// warm-up that keeps moving is never cut short.
constexpr int64_t kWarmUpStallNs = 30'000'000'000;
// The progress screen's first frame and its pace: a frame drawn costs the
// compiles CPU time and, on a software rasteriser, the lock they compile under,
// so a short warm-up shows none.
constexpr int64_t kProgressDelayNs = 250'000'000;
constexpr int64_t kProgressPeriodNs = 100'000'000;
// The sleep of a pass that draws nothing, which leaves the processor to the compiles.
constexpr auto kWarmUpPoll = std::chrono::milliseconds(5);

// Q and E stand in the axis table too, as ids 8 and 9, so one key gives both a trigger's button
// and its analog value.
constexpr PADKeyButtonBinding kDefaultKeyButtons[kPadButtonMappings] = {
    {SDL_SCANCODE_LEFT, PAD_BUTTON_LEFT},   {SDL_SCANCODE_RIGHT, PAD_BUTTON_RIGHT}, {SDL_SCANCODE_DOWN, PAD_BUTTON_DOWN},
    {SDL_SCANCODE_UP, PAD_BUTTON_UP},       {SDL_SCANCODE_SPACE, PAD_TRIGGER_Z},    {SDL_SCANCODE_E, PAD_TRIGGER_R},
    {SDL_SCANCODE_Q, PAD_TRIGGER_L},        {SDL_SCANCODE_K, PAD_BUTTON_A},         {SDL_SCANCODE_J, PAD_BUTTON_B},
    {SDL_SCANCODE_L, PAD_BUTTON_X},         {SDL_SCANCODE_I, PAD_BUTTON_Y},         {SDL_SCANCODE_RETURN, PAD_BUTTON_START}};
// Axis ids: main stick X+, X-, Y+, Y-, C-stick X+, X-, Y+, Y-, triggers L and R.
constexpr PADKeyAxisBinding kDefaultKeyAxes[kPadAxisMappings] = {
    {SDL_SCANCODE_D, 0, 100},  {SDL_SCANCODE_A, 1, 100},  {SDL_SCANCODE_W, 2, 100},  {SDL_SCANCODE_S, 3, 100},
    {SDL_SCANCODE_KP_6, 4, 100}, {SDL_SCANCODE_KP_4, 5, 100}, {SDL_SCANCODE_KP_8, 6, 100}, {SDL_SCANCODE_KP_2, 7, 100},
    {SDL_SCANCODE_Q, 8, 100},  {SDL_SCANCODE_E, 9, 100}};

}  // namespace

// The order matters. Streams come first, because a file opened while descriptor 0, 1 or 2 is free
// would take that number and receive whatever is printed. The message box process leaves through
// _Exit before the arguments are read, so it runs no exit handlers or static destructors.
ProgramArguments beginProcess(int argc, char** argv) {
  platform::openClosedStandardStreams();
  platform::takeDefaultSignalHandling();
  platform::ignoreBrokenPipes();
  // A process that shows one message box for the program does nothing else.
  if (platform::isMessageBoxProcess(argc, argv)) std::_Exit(platform::runMessageBoxProcess(argc, argv));
  platform::keepCommandLine(argc, argv);
  ProgramArguments arguments = readProgramArguments(argc, argv);
  reportArgumentProblems(arguments);
  platform::takeHangUpAsQuitRequest();
  return arguments;
}

// The match is exact and case-sensitive: "Vulkan" gives D3D11.
KestrelBackend backendFromName(std::string_view name) {
  if (name == "d3d12") return KestrelBackend_D3D12;
  if (name == "vulkan") return KestrelBackend_Vulkan;
  return KestrelBackend_D3D11;
}

void kestrelLogSink(uint32_t level, const char* module, const char* text, uint32_t length) {
  // The cast relies on the first three LogLevel values being numbered as the library's levels 0 to
  // 2; 3 is an error and anything higher is fatal.
  const LogLevel ours = level <= 2 ? static_cast<LogLevel>(level) : level == 3 ? kLogError : kLogFatal;
  // The precision limits how much is read, so the text needs no terminating null within its
  // length.
  logMessage(ours, "[kestrel:%s] %.*s", module ? module : "", static_cast<int>(length), text ? text : "");
  // Comes after the logging, so that the reason is handed to the log before the process dies.
  if (level == 4) std::abort();
}

KestrelConfig makeKestrelConfig(const std::string& folderWithSlash, bool precompileChild) {
  const Settings& set = settings();
  KestrelConfig config{};
  config.appName = "Quillon Vesper";
  config.configPath = folderWithSlash.c_str();
  config.cachePath = folderWithSlash.c_str();
  const char* backend = std::getenv("PSQT_BACKEND");
  config.desiredBackend = backendFromName(backend ? backend : set.backend);
  config.msaaSamples = set.msaa;
  config.maxAnisotropy = static_cast<uint16_t>(set.anisotropy);
  // The switch can only turn vsync on; it cannot override a setting that has it on.
  config.vsync = set.vsync || switchSet("PSQT_VSYNC");
  const char* mode = std::getenv("BROOKMERE_MODE");
  // A precompile child stays a small window whatever the settings or the mode ask for.
  config.startFullscreen = (set.fullscreen || (mode && std::string_view(mode) == "bigpicture")) && !precompileChild;
  config.dumpTextures = set.dump_textures;
  config.allowSoftwareAdapter = switchSet("PSQT_CPU_GPU");
  // Each side falls back on its own here, but one unset side also makes windowNeedsFit true, so
  // the fit below replaces both. These values stand when the display's usable bounds cannot be
  // had.
  config.windowWidth = precompileChild ? 640 : set.window_width > 0 ? set.window_width : 1280;
  config.windowHeight = precompileChild ? 360 : set.window_height > 0 ? set.window_height : 720;
  // Made at the size fitWindowToDisplay gives it, the window is not resized
  // once its surface and render targets exist (that remade them before the
  // first frame).
  const SDL_DisplayID display = SDL_GetPrimaryDisplay();
  SDL_Rect usable;
  if (!precompileChild && windowNeedsFit(display) && SDL_GetDisplayUsableBounds(display, &usable)) {
    const WindowFit fit = fitWindowSize(usable.w, usable.h, set.widescreen);
    // With both sides set, only a size too large for the display leads here, so the player is told
    // that their setting was not used. An unset size is fitted without a warning.
    if (set.window_width > 0 && set.window_height > 0)
      logMessage(kLogWarn, "window: window_width x window_height %dx%d is larger than the display; fitted to %dx%d",
                 set.window_width, set.window_height, fit.width, fit.height);
    config.windowWidth = fit.width;
    config.windowHeight = fit.height;
  }
  config.logCallback = kestrelLogSink;
  config.logLevel = switchSet("PSQT_KESTREL_DEBUG") ? 0 : 1;
  return config;
}

// Compares with the display's whole bounds, not its usable area: 1920x1080 on a 1920x1080 display
// is kept, 1921x1080 is fitted. When the bounds are unknown, a set size is kept.
bool windowNeedsFit(SDL_DisplayID display) {
  const Settings& set = settings();
  if (set.window_width < 1 || set.window_height < 1) return true;
  SDL_Rect bounds;
  return SDL_GetDisplayBounds(display, &bounds) && (set.window_width > bounds.w || set.window_height > bounds.h);
}

// Integer arithmetic, multiplying before dividing. Widescreen in 1920x1040 gives h = 884 and w =
// 1571, under the 1728 limit, so it stands. In 1280x1024, h = 870 gives w = 1546, over the limit
// of 1152, so the width becomes 1152 and the height 648.
WindowFit fitWindowSize(int usableWidth, int usableHeight, bool widescreen) {
  int h = usableHeight * 85 / 100;
  int w = widescreen ? h * 16 / 9 : h * 4 / 3;
  if (w > usableWidth * 9 / 10) {
    w = usableWidth * 9 / 10;
    h = widescreen ? w * 9 / 16 : w * 3 / 4;
  }
  return {w, h};
}

void fitWindowToDisplay(SDL_Window* window, bool widescreen) {
  if (!window) return;
  SDL_Rect usable;
  if (!SDL_GetDisplayUsableBounds(SDL_GetDisplayForWindow(window), &usable)) return;
  const WindowFit fit = fitWindowSize(usable.w, usable.h, widescreen);
  SDL_SetWindowSize(window, fit.width, fit.height);
  SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED_DISPLAY(SDL_GetDisplayForWindow(window)),
                        SDL_WINDOWPOS_CENTERED_DISPLAY(SDL_GetDisplayForWindow(window)));
  // Window units and pixels differ on a scaled display, so the log line gives both.
  int pixelWidth = 0, pixelHeight = 0;
  SDL_GetWindowSizeInPixels(window, &pixelWidth, &pixelHeight);
  logMessage(kLogInfo, "window: usable %dx%d, size %dx%d, pixels %dx%d, display scale %.2f", usable.w, usable.h,
             fit.width, fit.height, pixelWidth, pixelHeight, SDL_GetWindowDisplayScale(window));
}

// The subsystems stay up: the library's start-up then takes them over
// instead of connecting a second time (SDL counts the inits, and the
// library's shutdown ends them all).
bool eventsAvailable(std::string* reason) {
  if (SDL_InitSubSystem(SDL_INIT_EVENTS)) return true;
  *reason = SDL_GetError();
  return false;
}

bool displayAvailable(std::string* reason) {
  // A hint: SDL_VIDEO_DRIVER in the environment still decides.
  if (const char* driver = platform::videoDriverToPrefer()) SDL_SetHint(SDL_HINT_VIDEO_DRIVER, driver);
  if (SDL_InitSubSystem(SDL_INIT_VIDEO)) return true;
  *reason = SDL_GetError();
  return false;
}

// Each pass pumps events, draws or sleeps, and asks for the count again. Only a closed window
// gives false; a stall ends the wait but returns true, so the start goes on with pipelines still
// pending.
bool warmUpShaders(bool precompileChild) {
  if (switchSet("PSQT_NO_SHADER_WARMUP")) return true;
  size_t count = kestrel_pending_pipeline_count();
  if (count == 0) return true;
  logMessage(kLogInfo, "preparing %zu shaders", count);
  const int64_t start = guest::steadyNowNs();
  // Set so that the period test below first passes after the delay: start - 100 ms + 250 ms is
  // start + 150 ms, and 100 ms later makes 250 ms.
  int64_t lastProgress = start, lastDrawn = start - kProgressPeriodNs + kProgressDelayNs;
  size_t total = count, lastCount = count;
  bool abandoned = false;
  while (count != 0 && !abandoned) {
    // The queue may grow while it is worked off. Raising the total keeps total - count from
    // wrapping below zero: 40 at first and 50 later shows 0 of 50.
    total = std::max(total, count);
    const int64_t now = guest::steadyNowNs();
    // A rise counts as progress as well as a fall.
    if (count != lastCount) lastProgress = now;
    lastCount = count;
    if (now - lastProgress > kWarmUpStallNs) {
      logMessage(kLogWarn, "shader warmup: no progress for 30 s (%zu left)", count);
      break;
    }
    // Runs on every pass, drawn or not, so that closing the window is noticed within one short
    // sleep.
    for (const KestrelEvent* e = kestrel_update(); e && e->type != KestrelEvent_None; ++e)
      abandoned = abandoned || e->type == KestrelEvent_Exit;
    if (now - lastDrawn < kProgressPeriodNs) {
      std::this_thread::sleep_for(kWarmUpPoll);
    } else if (kestrel_begin_frame()) {
      lastDrawn = now;
      char text[160];
      std::snprintf(text, sizeof text, "%s%zu of %zu", precompileChild ? "While the game code compiles: " : "",
                    total - count, total);
      ui::drawProgressOverlay("Preparing shaders", text,
                              static_cast<float>(total - count) / static_cast<float>(total));
      kestrel_end_frame();
    } else {
      // No frame could be begun; lastDrawn stays as it was, so the next pass tries again.
      std::this_thread::sleep_for(kWarmUpPoll);
    }
    count = kestrel_pending_pipeline_count();
  }
  logMessage(kLogInfo, "shaders ready in %.1f s", (guest::steadyNowNs() - start) / 1e9);
  return !abandoned;
}

// Binds port 0. A failure is only logged, and the start goes on.
void setDefaultKeyboardBindings() {
  if (!kestrel::pad::PADSetDefaultKeyBindings(0, kDefaultKeyButtons, kDefaultKeyAxes))
    logMessage(kLogWarn, "could not set default keyboard bindings");
}

// The stop token is ignored: nothing ends this thread through it.
void startGameThread() {
  kestrel::spawn_named_thread({"Game thread", 1, 0}, [](std::stop_token) { sched::runMainThread(boot::entryPoint); })
      .detach();
}
