/*
 * Default behaviour behind the virtual methods: apart from the debug labels, which do nothing
 * here, a call goes straight on to a free function of gfx or gx, with viewports and rectangles
 * first unpacked into plain arrays. Callers reach the object through processor_services(), so
 * changing one pointer redirects their later calls. The class itself holds no state.
 */
#include "kestrel/gx/processor_services.h"

#include "kestrel/gfx/offscreen.h"
#include "kestrel/gfx/readback_commands.h"
#include "kestrel/gfx/recorder.h"
#include "kestrel/gfx/texture/texture_cache.h"
#include "kestrel/gx/command_stream.h"
#include "kestrel/gx/draw_recording.h"
#include "kestrel/gx/gx_state.h"
#include "kestrel/gx/viewport_push.h"
#include "kestrel/log.h"

// Viewport, scissor and EFB copies reach the recorder, readbacks the readback
// commands, draws draw recording, invalidations the texture cache.

namespace kestrel::gx {
namespace {

ProcessorServices g_ownServices;
// Never null, because set_processor_services turns null back into the own object;
// processor_services() therefore dereferences it unchecked.
ProcessorServices* g_services = &g_ownServices;

}  // namespace

ProcessorServices& processor_services() { return *g_services; }

void set_processor_services(ProcessorServices* services) {
  // Only the pointer is kept, so the caller still owns the object and must keep it alive while it
  // is installed.
  g_services = services != nullptr ? services : &g_ownServices;
}

void ProcessorServices::record_viewport(const Viewport& v) {
  const float viewport[6] = {v.x, v.y, v.width, v.height, v.near, v.far};
  gfx::record_viewport(viewport);
}

void ProcessorServices::record_scissor(const Scissor& s) {
  uint32_t scissor[4];
  to_recorder_scissor(s, scissor);
  gfx::record_scissor(scissor);
}

void ProcessorServices::begin_offscreen(uint32_t width, uint32_t height) { gfx::begin_offscreen(width, height); }
void ProcessorServices::end_offscreen() { gfx::end_offscreen(); }
void ProcessorServices::push_debug_group(std::string_view) {}
void ProcessorServices::pop_debug_group() {}
void ProcessorServices::insert_debug_marker(std::string_view) {}

// The reader goes by reference, so bytes consumed by the readback move the caller's cursor too.
void ProcessorServices::execute_efb_capture(Reader& reader) { gfx::readback::execute_efb_capture(reader); }
void ProcessorServices::execute_copy_readback(Reader& reader) { gfx::readback::execute_copy_readback(reader); }

// The gx:: prefix is needed: without it the name would find this member and call itself forever.
void ProcessorServices::mark_textures_dirty() { gx::mark_textures_dirty(); }
void ProcessorServices::invalidate_texture_object(uint32_t id) { gx::invalidate_texture_object(id); }
void ProcessorServices::invalidate_tlut_object(uint32_t id) { gx::invalidate_tlut_object(id); }
void ProcessorServices::invalidate_copy_destination(uint64_t address) { gx::invalidate_copy_destination(address); }

void ProcessorServices::record_efb_copy(std::shared_ptr<gfx::TextureRef> texture, const Scissor& rect,
                                        bool clearColor, bool clearAlpha, bool clearDepth, const float color[4],
                                        float depth, uint32_t copyFormat, uint32_t efbFormat) {
  // The rectangle stays signed and skips to_recorder_scissor, unlike the scissor above.
  const int32_t r[4] = {rect.x, rect.y, rect.width, rect.height};
  gfx::record_efb_copy(std::move(texture), r, clearColor, clearAlpha, clearDepth, color, depth, copyFormat,
                       efbFormat);
}

void ProcessorServices::push_draw_vertices(uint8_t primitive, uint8_t format, uint16_t count, ByteSpan vertices) {
  gx::push_draw_vertices(primitive, format, count, vertices);
}

void ProcessorServices::record_indexed_draw(uint8_t format, uint16_t vertexCount, ByteSpan vertices,
                                            ByteSpan indices, uint32_t indexCount) {
  gx::record_indexed_draw(format, vertexCount, vertices, indices, indexCount);
}

void ProcessorServices::reset_draw_caches() { gx::reset_draw_caches(); }

}  // namespace kestrel::gx
