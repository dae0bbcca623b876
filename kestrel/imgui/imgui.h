#pragma once
// The Dear ImGui integration (kestrel::imgui): the context and its back ends,
// the input layer, each frame's start, a deep copy of the finished draw data
// that the render worker draws inside the presentation after the main thread
// has moved on, and the font textures that copy needs.
//
// Threads: the main thread for everything but `render`, which runs on the
// render worker and touches only its own snapshot, the render side's copies
// of the font textures and, at its first draw, the back end's pipeline. With
// the SDL renderer the render side is the main thread itself.
#include <SDL3/SDL_events.h>

#include <imgui.h>

#include <cstdint>
#include <memory>

#include "kestrel/gfx/library_config.h"
#include "webgpu/webgpu.h"

namespace kestrel::imgui {

// One frame's draw lists, owned by the snapshot; empty when there is nothing to draw.
struct DrawData {
  struct Impl;
  std::shared_ptr<Impl> impl;
};

// After the window exists, before the host's ImGui-init callback.
void initialize();
// After that callback: back ends and the input layer.
void create_backends();
// After the render worker's last job.
void shutdown();
// True when ImGui used the event.
bool process_event(const SDL_Event& event);
void set_cursor_hidden(bool hidden);
void new_frame(const KestrelWindowSize& size);
DrawData snapshot_draw_data();
// Main thread, right after snapshot_draw_data: with the window's SDL renderer
// (the Null back end) draws the snapshot and presents it now, since only the
// thread that made the renderer may use it; false with the WebGPU back end,
// whose snapshot goes to `render`.
bool render_on_main_thread(const DrawData& drawData);
// Render worker: draws the snapshot into the presentation's ImGui pass (the
// WebGPU back end's only).
void render(WGPURenderPassEncoder pass, const DrawData& drawData);
// A host picture ImGui can draw (ImGui::Image), RGBA8 rows of width x 4
// bytes; kept until shutdown. The upload runs on the render worker, queued
// before any frame that draws it. Main thread.
ImTextureID add_texture(uint32_t width, uint32_t height, const uint8_t* rgba8Pixels);

}  // namespace kestrel::imgui
