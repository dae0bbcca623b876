// The ImGui context's life: its files, its back ends, its input layer in the
// router and the start of each frame. Main thread.
#include <imgui.h>
#include <imgui_impl_sdl3.h>
#include <imgui_impl_sdlrenderer3.h>
#include <imgui_impl_wgpu.h>
#include <imgui_internal.h>

#include <cmath>

#include "kestrel/config.h"
#include "kestrel/gfx/deferred_pipeline.h"
#include "kestrel/gfx/gpu.h"
#include "kestrel/gfx/window.h"
#include "kestrel/imgui/imgui.h"
#include "kestrel/imgui/imgui_log.h"
#include "kestrel/imgui/imgui_state.h"
#include "kestrel/input/router.h"
#include "util/atomic_file_writer.h"
#include "util/file_util.h"

namespace kestrel::imgui {

namespace {

bool has_context() { return ImGui::GetCurrentContext() != nullptr; }

// A null folder means the working directory, giving "./imgui.ini". The slash is added only where
// it is lacking, so "/a" and "/a/" both give "/a/imgui.ini".
std::string folder_file(const char* folder, const char* name) {
  std::string path = folder != nullptr ? folder : ".";
  if (!path.empty() && path.back() != '/') path += '/';
  return path + name;
}

}  // namespace

namespace detail {

// Built on first use and never replaced, only assigned over by shutdown, so a reference taken from
// here stays valid for the life of the process.
State& state() {
  static State s;
  return s;
}

// Feeds the platform event behind a keyboard or mouse event to ImGui, then answers 1 if ImGui
// wants that device and 0 otherwise. Other kinds of source get 0 and are not fed from here.
int layer_handler(const input::InputEvent& event, void*) {
  const uint32_t kind = event.source.kind;
  if (!has_context() || (kind != input::SourceKeyboard && kind != input::SourceMouse)) return 0;
  ImGuiIO& io = ImGui::GetIO();
  // A cancel drops what ImGui believes is held down, so no key or button stays stuck, and it is
  // not claimed.
  if (event.kind() == input::KindCancel) {
    if (kind == input::SourceKeyboard) io.ClearInputKeys();
    else io.ClearInputMouse();
    return 0;
  }
  if (const SDL_Event* platform = input::current_platform_event()) process_event(*platform);
  // ImGui works these flags out in NewFrame, so the answer reflects the latest frame begun, not
  // the event just fed.
  if (kind == input::SourceMouse) return io.WantCaptureMouse ? 1 : 0;
  return io.WantCaptureKeyboard || io.WantTextInput ? 1 : 0;
}

bool layer_capture(const input::SourceInfo& source, void*) {
  if (!has_context()) return false;
  const ImGuiIO& io = ImGui::GetIO();
  if (source.kind == input::SourceKeyboard) return io.WantCaptureKeyboard || io.WantTextInput;
  if (source.kind == input::SourceMouse) return io.WantCaptureMouse;
  return false;
}

// Reached from render before each WebGPU draw, on the render worker; the once flag lets only the
// first call build the device objects, which later draws reuse.
void make_pipeline() {
  std::call_once(*state().pipelineMade, [] {
    gfx::run_deferred_make([] {
      if (!ImGui_ImplWGPU_CreateDeviceObjects()) Log.fatal("Dear ImGui WebGPU pipeline could not be made");
    });
  });
}

DisplayMetrics window_metrics(const KestrelWindowSize& size) {
  // Pixels per point: 2560 pixels over 1280 points give 2. A window with no points gets 1 instead
  // of a division by zero.
  const auto ratio = [](uint32_t pixels, uint32_t points) {
    return points == 0 ? 1.0f : static_cast<float>(pixels) / static_cast<float>(points);
  };
  return {ImVec2(static_cast<float>(size.width), static_cast<float>(size.height)),
          ImVec2(ratio(size.nativeFbWidth, size.width), ratio(size.nativeFbHeight, size.height))};
}

DisplayMetrics renderer_metrics(const DisplayMetrics& window, float scaleX, float scaleY, int outputWidth,
                                int outputHeight) {
  const bool scaled = std::fabs(scaleX - 1.0f) > 0.0001f || std::fabs(scaleY - 1.0f) > 0.0001f;
  // A scale within 0.0001 of 1 on both axes, or one that is not positive, keeps the window's own
  // metrics; the second test also guards the divisions below.
  if (!(scaleX > 0 && scaleY > 0) || !scaled) return window;
  // Output of 1920 x 1080 at scale 1.5 becomes a display of 1280 x 720 with a framebuffer scale of
  // 1.5, so size times scale is still the output.
  return {ImVec2(static_cast<float>(outputWidth) / scaleX, static_cast<float>(outputHeight) / scaleY),
          ImVec2(scaleX, scaleY)};
}

}  // namespace detail

void initialize() {
  if (!IMGUI_CHECKVERSION()) Log.fatal("Dear ImGui library does not match its headers");
  ImGui::CreateContext();
  detail::State& s = detail::state();
  const KestrelConfig& config = library_config();
  s.iniPath = folder_file(config.configPath, "imgui.ini");
  s.logPath = folder_file(config.cachePath, "imgui.log");
  ImGuiIO& io = ImGui::GetIO();
  // ImGui keeps these pointers without copying the text, so both strings must stay unchanged in
  // the state for as long as the context lives.
  io.IniFilename = s.iniPath.c_str();
  io.LogFilename = s.logPath.c_str();
  // What saves cut off by a kill left beside it.
  const LeftoverSweep sweep = remove_writer_leftovers_for(path_from_utf8(s.iniPath));
  if (!sweep.line.empty()) Log.log(sweep.level, "{}", sweep.line);
  detail::load_settings_file(s.iniPath);
}

void create_backends() {
  if (!has_context()) return;
  detail::State& s = detail::state();
  SDL_Window* window = window::get_sdl_window();
  SDL_Renderer* renderer = window::get_sdl_renderer();
  // The platform back end starts through this call in both cases; the renderer is null when WebGPU
  // draws.
  if (!ImGui_ImplSDL3_InitForSDLRenderer(window, renderer)) Log.fatal("Dear ImGui SDL3 back end failed to start");
  // Gamepads are the input layer's and the PAD API's; ImGui opens none itself.
  ImGui_ImplSDL3_SetGamepadMode(ImGui_ImplSDL3_GamepadMode_Manual, nullptr, 0);
  s.usingSdlRenderer = renderer != nullptr;
  if (s.usingSdlRenderer) {
    if (!ImGui_ImplSDLRenderer3_Init(renderer)) Log.fatal("Dear ImGui SDL_Renderer back end failed to start");
  } else {
    ImGui_ImplWGPU_InitInfo info;
    info.Device = gpu::g_device;
    info.NumFramesInFlight = 3;
    // WebGPU requires a pipeline's formats to match its pass, so the pass given to render needs
    // this colour format and no depth attachment.
    info.RenderTargetFormat = gpu::g_graphicsConfig.surfaceConfiguration.format;
    info.DepthStencilFormat = WGPUTextureFormat_Undefined;
    if (!ImGui_ImplWGPU_Init(&info)) Log.fatal("Dear ImGui WebGPU back end failed to start");
  }
  // Set only once both back ends run: until then process_event, new_frame and snapshot_draw_data
  // return early. The input layer follows, so its first event already finds them started.
  s.backendsStarted = true;
  input::LayerInfo layer;
  layer.name = "kestrel.imgui";
  layer.priority = 200;
  layer.handler = detail::layer_handler;
  layer.capture = detail::layer_capture;
  s.inputLayerId = input::add_layer(layer);
}

void shutdown() {
  detail::State& s = detail::state();
  if (s.inputLayerId != 0) input::remove_layer(s.inputLayerId);
  // Zero stands for no layer, so calling shutdown again does not remove it twice.
  s.inputLayerId = 0;
  if (!has_context()) return;
  if (s.backendsStarted) {
    detail::destroy_mirrored_textures();
    // The live textures only carry tokens: nothing of theirs is the back end's to free.
    for (ImTextureData* tex : ImGui::GetPlatformIO().Textures) {
      tex->SetTexID(ImTextureID_Invalid);
      tex->SetStatus(ImTextureStatus_Destroyed);
    }
    if (s.usingSdlRenderer) ImGui_ImplSDLRenderer3_Shutdown();
    else ImGui_ImplWGPU_Shutdown();
    ImGui_ImplSDL3_Shutdown();
  }
  // Destroying the context can still save the ini file through IniFilename, so the state holding
  // that path is reset only at the end.
  ImGui::DestroyContext();
  detail::destroy_user_textures();
  s = detail::State{};
}

bool process_event(const SDL_Event& event) {
  if (!has_context() || !detail::state().backendsStarted) return false;
  // The conversion rewrites the event in place, so it works on a copy and the caller's event keeps
  // its window coordinates. Under a render scale this puts the mouse in the units new_frame gives
  // ImGui as its display size.
  SDL_Event copy = event;
  SDL_Renderer* renderer = detail::state().usingSdlRenderer ? window::get_sdl_renderer() : nullptr;
  if (renderer != nullptr) SDL_ConvertEventToRenderCoordinates(renderer, &copy);
  return ImGui_ImplSDL3_ProcessEvent(&copy);
}

// Remembers whether the flag was set here. If it was already on, hiding claims nothing, and a
// later show leaves it on for whoever set it.
void set_cursor_hidden(bool hidden) {
  if (!has_context()) return;
  detail::State& s = detail::state();
  ImGuiIO& io = ImGui::GetIO();
  if (hidden) {
    if ((io.ConfigFlags & ImGuiConfigFlags_NoMouseCursorChange) != 0) return;
    io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
    s.cursorLockedByUs = true;
  } else if (s.cursorLockedByUs) {
    io.ConfigFlags &= ~ImGuiConfigFlags_NoMouseCursorChange;
    s.cursorLockedByUs = false;
  }
}

void new_frame(const KestrelWindowSize& size) {
  ImGuiContext* context = ImGui::GetCurrentContext();
  detail::State& s = detail::state();
  if (context == nullptr || !s.backendsStarted) return;
  // A frame begun but never presented (the graphics frame failed to start).
  if (context->WithinFrameScope) ImGui::EndFrame();
  detail::DisplayMetrics metrics = detail::window_metrics(size);
  if (s.usingSdlRenderer) {
    if (SDL_Renderer* renderer = window::get_sdl_renderer()) {
      float sx = 1, sy = 1;
      int ow = static_cast<int>(size.nativeFbWidth), oh = static_cast<int>(size.nativeFbHeight);
      SDL_GetRenderScale(renderer, &sx, &sy);
      SDL_GetRenderOutputSize(renderer, &ow, &oh);
      metrics = detail::renderer_metrics(metrics, sx, sy, ow, oh);
    }
    ImGui_ImplSDLRenderer3_NewFrame();
  }  // the WebGPU back end's NewFrame would only make its pipeline here (make_pipeline)
  s.lastDisplayScale = size.scale;
  // The platform back end writes its own display size and framebuffer scale into the IO, so ours
  // must come after it, and before ImGui::NewFrame, which reads them. The frame opened there stays
  // open until snapshot_draw_data renders it or the next new_frame ends it.
  ImGui_ImplSDL3_NewFrame();
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = metrics.size;
  io.DisplayFramebufferScale = metrics.framebufferScale;
  ImGui::NewFrame();
}

}  // namespace kestrel::imgui
