#include "kestrel/gx/processor_services.h"

#include "kestrel/gfx/recorder.h"
#include "kestrel/gx/command_stream.h"
#include "kestrel/gx/gx_state.h"
#include "kestrel/gx/viewport_push.h"
#include "kestrel/log.h"

// Viewport and scissor reach the recorder. The texture cache, draw recording,
// offscreen passes and readbacks are not in place yet: these bodies keep the
// stream in step (readbacks consume their payload) and apply only the GX-state
// side of invalidations.

namespace kestrel::gx {
namespace {

constexpr LogModule Log{"kestrel::gx::fifo"};

ProcessorServices g_ownServices;
ProcessorServices* g_services = &g_ownServices;

// Handle, sequence, item count.
uint32_t skip_readback_header(Reader& reader) {
  reader.skip(16);
  return reader.read_u32();
}

}  // namespace

ProcessorServices& processor_services() { return *g_services; }

void set_processor_services(ProcessorServices* services) {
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
void ProcessorServices::begin_offscreen(uint32_t, uint32_t) {}
void ProcessorServices::end_offscreen() {}
void ProcessorServices::push_debug_group(std::string_view) {}
void ProcessorServices::pop_debug_group() {}
void ProcessorServices::insert_debug_marker(std::string_view) {}

void ProcessorServices::execute_efb_capture(Reader& reader) {
  const uint32_t count = skip_readback_header(reader);
  reader.skip(1 + uint64_t{count} * kPeekItemSize);
  Log.debug("EFB capture of {} points not recorded", count);
}

void ProcessorServices::execute_copy_readback(Reader& reader) {
  const uint32_t count = skip_readback_header(reader);
  reader.skip(uint64_t{count} * kCopyReadbackItemSize);
  Log.debug("copy readback of {} copies not recorded", count);
}

void ProcessorServices::mark_textures_dirty() {}

void ProcessorServices::invalidate_texture_object(uint32_t id) {
  for (LoadedTexObj& obj : g_gxState.texObjs)
    if (obj.objectId == id) obj.flags |= 0x80;
}

void ProcessorServices::invalidate_tlut_object(uint32_t id) {
  for (LoadedTlut& tlut : g_gxState.tluts)
    if (tlut.objectId == id) tlut.flags |= 0x80;
  mark_textures_dirty();
}

void ProcessorServices::invalidate_copy_destination(uint64_t) { mark_textures_dirty(); }

void ProcessorServices::push_draw_vertices(uint8_t, uint8_t, uint16_t, ByteSpan) {}
void ProcessorServices::record_indexed_draw(uint8_t, uint16_t, ByteSpan, ByteSpan, uint32_t) {}
void ProcessorServices::reset_draw_caches() {}

}  // namespace kestrel::gx
