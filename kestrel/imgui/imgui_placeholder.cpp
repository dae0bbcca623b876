// Placeholder Dear ImGui integration: no context, no back ends, nothing drawn.
// The presentation keeps its ImGui pass and hands it the (empty) snapshot.
#include "kestrel/imgui/imgui.h"

namespace kestrel::imgui {

void initialize() {}
void create_backends() {}
void shutdown() {}
bool process_event(const SDL_Event&) { return false; }
void set_cursor_hidden(bool) {}
void new_frame(const KestrelWindowSize&) {}
DrawData snapshot_draw_data() { return {}; }
void render(WGPURenderPassEncoder, const DrawData&) {}

}  // namespace kestrel::imgui
