// The program's entry: one of four modes (the launcher's preparation mode, the
// shader-precompile child, the graphics benchmark, the game), the start-up in
// its fixed order, the main loop, and the ordered shutdown.
#include <SDL3/SDL_video.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "app/audio_output.h"
#include "app/main/data_folder.h"
#include "app/main/first_start.h"
#include "app/main/frame_cpu.h"
#include "app/main/main_loop.h"
#include "app/main/main_services.h"
#include "app/main/prepare.h"
#include "app/main/startup.h"
#include "app/main/startup_phases.h"
#include "app/main/switches.h"
#include "app/main/tool_set.h"
#include "app/settings.h"
#include "gx/bridge.h"
#include "hle/card_service.h"
#include "hle/dvd_service.h"
#include "hle/pad_service.h"
#include "kestrel/gfx/library.h"
#include "kestrel/gx/gx_api.h"
#include "kestrel/input/pad.h"
#include "kestrel/texture/replacement_registry.h"
#include "online/discord.h"
#include "online/update_check.h"
#include "online/update_install.h"
#include "platform/display_connection.h"
#include "runtime/boot.h"
#include "runtime/diag_threads.h"
#include "runtime/log.h"
#include "runtime/main_loop_state.h"
#include "runtime/os_misc.h"
#include "runtime/os_thread.h"
#include "runtime/program_arguments.h"
#include "runtime/time_base.h"
#include "runtime/vi.h"
#include "ui/frame_shots.h"
#include "ui/menu.h"
#include "ui/screenshots.h"
#include "ui/virtual_pad.h"
#include "util/file_util.h"

namespace {

constexpr int kBenchFrames = 300;
// A screenshot being written when the program ends gets this long to finish.
constexpr std::chrono::seconds kWriterWait{5};
constexpr const char kNoGpuMessage[] =
    "No usable graphics driver was found. Quillon Vesper needs Vulkan or Direct3D 11/12 (update or install your GPU "
    "driver; on Linux, Mesa's Vulkan drivers or NVIDIA's). The log names the adapters that were tried.";
// Added when the only driver found draws with the processor, which is refused
// unless asked for.
constexpr const char kSoftwareDriverNote[] =
    " Mesa's software driver, which draws with the processor, is there: start Quillon Vesper with PSQT_CPU_GPU=1 "
    "set to allow it (slower than a GPU).";

// The GX FIFO the host GX API records into.
alignas(32) uint8_t g_gxFifo[0x40000];

// Ends the process at once: no static destructor or exit handler runs and
// the detached threads end with it. Every end once the graphics library or
// its driver warm-up is up comes here: the warm-up's thread may still be in
// the driver (for minutes, or for good), and an exit would run the Vulkan
// loader's clean-up, which waits for the lock that thread holds.
[[noreturn]] void endProcess(int status) {
  diag::stopThreads();  // no report races the end
  std::fflush(nullptr);
  std::_Exit(status);
}

// The SDK services the game module binds by name, registered before boot
// loads it (static registration alone would leave them out of the program).
void registerGameServices() {
  hle::initOsThreads();
  hle::initOsMisc();
  hle::initDvd();
  hle::initCard();
  hle::initPad();
}

BootOptions makeBootOptions(const std::string& folder, FirstStartBuild& firstStart) {
  BootOptions options;
  if (settings().disc_for == exeFolder()) options.disc = settings().disc;
  options.chooseDisc = chooseDiscDialog;
  options.showError = showErrorBox;
  options.dataFolder = folder;
  options.confirmCompile = [&firstStart] { return firstStart.confirm(); };
  options.compileModule = [&firstStart](const std::string& dolPath, const std::string& modulePath,
                                        std::string* failure) {
    return firstStart.compile(dolPath, modulePath, failure);
  };
  options.afterBuild = [&firstStart] { return firstStart.finish(); };
  options.waitForOtherBuild = [&firstStart] { return firstStart.waitForOther(); };
  options.rememberDisc = rememberDisc;
  options.toolSetFolder = toolSetFolder();
  return options;
}

void registerTexturePacks(const std::string& folder) {
  const std::string textures = folder + "/Textures";
  ::create_directory(path_from_utf8(textures + "/" + boot::kGameId));
  kestrel::texture::scan_folder(path_from_utf8(textures), 0);
}

// Everything the game mode and the benchmark need beyond the window.
void startServices() {
  if (settings().update_check && !switchSet("PSQT_NO_UPDATE_CHECK") && !update::launcherManaged())
    update::startCheck();
  discordStart();
  ui::removeScreenshotLeftovers();
  if (switchSet("PSQT_TOPMOST")) SDL_SetWindowAlwaysOnTop(kestrel_get_sdl_window(), true);
  GXInit(g_gxFifo, sizeof g_gxFifo);
  setDefaultKeyboardBindings();
  kestrel::pad::PADInit();
  kestrel::pad::PADSetKeyboardActive(0, true);
  initVirtualPad();
}

[[noreturn]] void runKestrelBench() {
  const int64_t start = guest::steadyNowNs();
  for (int frames = 0; frames < kBenchFrames;) {
    kestrel_update();
    if (!kestrel_begin_frame()) continue;
    kestrel_end_frame();
    ++frames;
  }
  logMessage(kLogInfo, "kestrel bench: %.2f ms per frame", (guest::steadyNowNs() - start) / 1e6 / kBenchFrames);
  kestrel_shutdown();
  endProcess(0);
}

// The game thread, the retrace thread and the service threads are left
// running: they end with the process, without joins or static destructors.
// Without a display the graphics library is left as it is: its window and
// device cannot be taken down through a broken connection.
[[noreturn]] void shutDown(bool displayLost = false) {
  kestrel_note_ending();
  gamePaused.store(false);
  // A save in progress must not be cut off inside a card write.
  hle::endCardOperations(std::chrono::seconds(2));
  gxbridge::stop();
  closeAudioOutput();
  ui::endScreenshots();
  if (!displayLost) {
    ui::endFrameShots();
    kestrel_shutdown();
  }
  if (!ui::waitForScreenshotWriters(kWriterWait)) logMessage(kLogWarn, "screenshot: a write was cut off at exit");
  discordStop();
  update::shutdown();
  endProcess(displayLost ? platform::lostDisplayStatus() : 0);
}

// The display gone under the program (its server ended or was killed) ends it
// as a quit does, on whichever thread found the break; a thread that finds it
// later waits for that end (it must not return into the broken connection).
[[noreturn]] void endOnLostDisplay() {
  kestrel_note_ending();  // the render worker's present may find the surface gone meanwhile
  static std::atomic<bool> ending{false};
  if (ending.exchange(true)) {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  logMessage(kLogError, "lost the connection to the display; ending");
  shutDown(true);
}

void logRefusedDisplayRequest(const char* text) { logMessage(kLogError, "%s", text); }

// The window, the graphics library and the menu: after boot, or during it
// when a first start's build shows its progress there.
void openWindow(int argc, char** argv, const std::string& folder, bool precompileChild) {
  const std::string folderWithSlash = folder + "/";
  const KestrelConfig config = makeKestrelConfig(folderWithSlash, precompileChild);
  const KestrelInfo info = kestrel_initialize(argc, argv, &config);
  startup::endPhase("graphics library");
  if (kestrel_get_backend() == KestrelBackend_Null && !switchSet("PSQT_ALLOW_NULL_GPU")) {
    showErrorBox(std::string(kNoGpuMessage) + (info.softwareAdapterRefused ? kSoftwareDriverNote : ""));
    kestrel_shutdown();
    endProcess(1);
  }
  if (windowNeedsFit(SDL_GetDisplayForWindow(kestrel_get_sdl_window())))
    fitWindowToDisplay(kestrel_get_sdl_window(), settings().widescreen);
  applyDisplaySettings();
  if (settings().texture_packs) registerTexturePacks(folder);
  ui::initMenu(menuCallbacks());
  startup::endPhase("window and menu");
}

}  // namespace

int main(int argc, char** argv) {
  const ProgramArguments arguments = beginProcess(argc, argv);
  if (arguments.prepare) endProcess(runPrepare(argc, argv, arguments.disc, dataFolder()));

  update::cleanupAfterUpdate();
  const std::string folder = dataFolder();
  checkShaderCacheStamp(folder);
  loadSettings(folder + "/settings.ini");
  bool windowOpen = false;
  auto openProgramWindow = [&] {
    if (windowOpen) return;
    windowOpen = true;
    openWindow(argc, argv, folder, arguments.precompileChild);
  };
  // A first start's build shows its progress in the program's window.
  FirstStartBuild firstStart(openProgramWindow);
  BootOptions options = makeBootOptions(folder, firstStart);
  registerGameServices();

  // The session bus before any other thread starts: connecting may fork the
  // process (a bus started on demand), which a process with a second thread
  // inside a lock would not survive. The driver then loads while the display
  // opens and the game boots.
  std::string reason;
  const bool events = eventsAvailable(&reason);
  startup::endPhase("session bus");
  if (events) kestrel_warm_up_driver();
  // Before the first X call: a display lost while the window is brought up
  // ends the program as one lost later does.
  platform::watchDisplayConnections(endOnLostDisplay, logRefusedDisplayRequest);
  if (!events || !displayAvailable(&reason)) {
    showErrorBox("The game's window cannot be opened: no display is available (" + reason +
                 "). Run Quillon Vesper in a desktop session, or under a virtual display such as xvfb-run.");
    endProcess(1);
  }
  startup::endPhase("display");
  if (!arguments.precompileChild && !boot::bootGame(argc, argv, &options)) {
    // A quit during a first start's build is the player's choice, as a
    // window closed during the shader warm-up is.
    if (windowOpen) {
      kestrel_shutdown();
      endProcess(quitRequested() ? 0 : 1);
    }
    endProcess(1);  // without waiting for the driver warm-up
  }
  startup::endPhase("boot");
  openProgramWindow();

  if (arguments.precompileChild) {
    kestrel_set_window_title("Quillon Vesper - preparing shaders");
    warmUpShaders(true);
    kestrel_shutdown();
    endProcess(0);
  }
  startServices();
  startup::endPhase("services");
  if (switchSet("PSQT_KESTREL_BENCH")) runKestrelBench();
  if (!warmUpShaders(false)) {
    kestrel_shutdown();
    endProcess(0);
  }
  startup::endPhase("shader warm-up");

  gxbridge::install();
  ui::parseShotFrames();
  openAudioOutput();
  hw::startViRetrace();
  framecpu::start();
  startGameThread();
  startup::endPhase("game start");
  runMainLoop();
  framecpu::logFigures();
  shutDown();
}
