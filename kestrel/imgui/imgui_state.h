#pragma once
// What the integration's files share: the process-wide state, the input
// layer's callbacks, the display metrics ImGui is given, and the font-texture
// requests that travel from the main thread to the render side.
#include <SDL3/SDL_render.h>
#include <imgui.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/config.h"
#include "kestrel/gfx/wgpu_ref.h"
#include "kestrel/input/input_event.h"

namespace kestrel::imgui::detail {

// Main thread, except `usingSdlRenderer` and `pipelineMade`, which are fixed
// before the first draw.
struct State {
  std::string iniPath;  // ImGui keeps pointers to these two while the context lives
  std::string logPath;
  bool usingSdlRenderer = false;
  // The WebGPU back end's pipeline, made by the first draw that has lists
  // (render side): a compile at start-up stood between the start and the
  // first present, which seldom shows the overlay.
  std::unique_ptr<std::once_flag> pipelineMade = std::make_unique<std::once_flag>();
  bool backendsStarted = false;
  uint64_t inputLayerId = 0;
  bool cursorLockedByUs = false;
  float lastDisplayScale = 0;
  // The host's own pictures from add_texture, freed at shutdown.
  std::vector<SDL_Texture*> sdlTextures;
  std::vector<gfx::TextureRefHandle> gpuTextures;
  std::vector<gfx::TextureViewRef> gpuViews;  // the ids ImGui draws with
};
State& state();

// The most columns a table's saved settings may have: ImGui's settings reader
// keeps a table's column order in 64 bits.
inline constexpr int kMaxSettingsColumns = 64;
// imgui.ini's text without what ImGui's settings reader cannot take or its
// writer cannot give back: sections of other types or with unreadable headers,
// tables of 0 or more than kMaxSettingsColumns columns, and table lines with
// values out of range or hiding a table's first column.
// `dropped` (when given) counts the headers and lines left out.
std::string usable_settings_text(std::string_view text, int* dropped = nullptr);
// Main thread, before the first frame: reads the file (when there is one)
// through the file layer and hands ImGui its usable part, so that ImGui
// never reads the file itself.
void load_settings_file(const std::string& path);

int layer_handler(const input::InputEvent& event, void* user);
bool layer_capture(const input::SourceInfo& source, void* user);

struct DisplayMetrics {
  ImVec2 size;
  ImVec2 framebufferScale;
};
// From the window's sizes; a zero dimension gives a scale of 1.
DisplayMetrics window_metrics(const KestrelWindowSize& size);
// An SDL renderer with a render scale other than 1 draws in its own logical
// coordinates: the output size over the scale.
DisplayMetrics renderer_metrics(const DisplayMetrics& window, float scaleX, float scaleY, int outputWidth,
                                int outputHeight);

// Main thread, at the end of a frame: turns every pending create, update or
// destroy of ImGui's textures into a request carrying its own pixels, marks
// the textures done, and returns the serial the snapshot carries.
uint64_t take_texture_requests(ImVector<ImTextureData*>* textures);
// Render side: carries out the requests up to `serial` on private copies.
void apply_texture_requests(uint64_t serial);
// Render side, before the WebGPU back end first draws; once per start of the back ends.
void make_pipeline();
// The back-end texture id standing for ImGui texture `uniqueId`; invalid when unknown.
ImTextureID mirrored_texture(int uniqueId);
// Main thread at shutdown, after the render worker's last job.
void destroy_mirrored_textures();
void destroy_user_textures();

}  // namespace kestrel::imgui::detail
