// Host GX API calls without a single register behind them: the library's own
// extension commands, EFB copies to texture, display-list capture, draw-done
// synchronisation, the viewport mode and the readback front ends.
#include <cstring>

#include "kestrel/gfx/window.h"
#include "kestrel/gx/api_shadow.h"
#include "kestrel/gx/command_stream.h"
#include "kestrel/gx/gx_api.h"
#include "kestrel/gx/gx_log.h"

using namespace kestrel::gx;

namespace {

// The shadow as it was when the display list began.
GXRegisterShadow g_savedShadow{};

// The text goes out as a big-endian 16-bit byte count followed by that many bytes and no
// terminator, so the count alone tells where the next command starts. The pointer goes straight to
// strlen and must not be null.
void write_debug_text(const char* text) {
  size_t length = std::strlen(text);
  // The count and the bytes must agree. Without the clamp a text of 70000 bytes would announce
  // 4464, the low 16 bits of its length, and the rest would be taken for commands.
  if (length > 0xFFFF) {
    Log.warn("Debug marker size over u16 max, truncating");
    length = 0xFFFF;
  }
  enc::u16(static_cast<uint16_t>(length));
  fifo::write_data(text, static_cast<uint32_t>(length));
}

// The flush comes first so that state the setters have only marked dirty enters the stream ahead
// of the draw-done write.
void write_draw_done() {
  flush_dirty_state();
  enc::bp(kBpDrawDone, 0x000002);
}

}  // namespace

void GXKestrelPushDebugGroup(const char* text) {
  enc::ext(GX_KESTREL_PUSH_DEBUG_GROUP);
  write_debug_text(text);
}

void GXKestrelPopDebugGroup() { enc::ext(GX_KESTREL_POP_DEBUG_GROUP); }

void GXKestrelInsertDebugMarker(const char* text) {
  enc::ext(GX_KESTREL_INSERT_DEBUG_MARKER);
  write_debug_text(text);
}

void GXKestrelSetPipelineWait(uint8_t wait) {
  enc::ext(GX_KESTREL_SET_PIPELINE_WAIT);
  enc::u8(wait);
}

// The six values go straight to the stream in argument order; the viewport kept in the shadow is
// not updated.
void GXKestrelSetViewport(float left, float top, float width, float height, float nearZ, float farZ) {
  enc::ext(GX_KESTREL_SET_VIEWPORT);
  for (float v : {left, top, width, height, nearZ, farZ}) enc::f32(v);
}

void GXKestrelSetScissor(uint32_t left, uint32_t top, uint32_t width, uint32_t height) {
  enc::ext(GX_KESTREL_SET_SCISSOR);
  for (uint32_t v : {left, top, width, height}) enc::u32(v);
}

void GXKestrelSetProjectionMatrix(const float m[16]) {
  enc::ext(GX_KESTREL_SET_PROJECTION);
  for (int i = 0; i < 16; ++i) enc::f32(m[i]);
}

void GXKestrelSetDepthBias(float bias0, float slope0, float bias1, float slope1, float clamp) {
  enc::ext(GX_KESTREL_SET_DEPTH_BIAS);
  for (float v : {bias0, slope0, bias1, slope1, clamp}) enc::f32(v);
}

// Unlike the setters above, which only append, the offscreen pair publishes the FIFO as soon as
// its command is complete.
void GXKestrelBeginOffscreen(uint32_t width, uint32_t height) {
  enc::ext(GX_KESTREL_BEGIN_OFFSCREEN);
  enc::u32(width);
  enc::u32(height);
  fifo::publish();
}

void GXKestrelEndOffscreen() {
  enc::ext(GX_KESTREL_END_OFFSCREEN);
  fifo::publish();
}

void GXSetTexCopySrc(uint16_t left, uint16_t top, uint16_t width, uint16_t height) {
  enc::ext(GX_KESTREL_SET_COPY_SRC);
  for (uint32_t v : {left, top, width, height}) enc::u32(v);
}

void GXSetTexCopyDst(uint16_t width, uint16_t height, uint32_t format, bool mipmap) {
  enc::ext(GX_KESTREL_SET_COPY_DST);
  enc::u32(width);
  enc::u32(height);
  enc::u32(format);
  enc::u8(mipmap);
}

// The destination goes out as a 64-bit host pointer before the write to BP 0x52, because that
// write starts the copy. The mask drops the register number and bits 14 and 11, so the additions
// cannot carry: an image of 0x52004803 with clear set becomes 0x52000803.
void GXCopyTex(const void* destination, bool clear) {
  enc::ext(GX_KESTREL_SET_COPY_TARGET);
  enc::address(destination);
  // Bit 14 clear copies to a texture; bit 11 clears the EFB afterwards.
  g_gxShadow.cpTex = (g_gxShadow.cpTex & 0xFFB7FF) + (clear ? 0x800u : 0u) + (0x52u << 24);
  enc::bp(g_gxShadow.cpTex);
  fifo::publish();
}

// Lists do not nest: a nested capture would overwrite the outer list's bytes
// and its saved shadow.
void GXBeginDisplayList(void* buffer, uint32_t capacity) {
  if (fifo::in_display_list()) {
    Log.error("GXBeginDisplayList: a display list is already being captured");
    return;
  }
  // State still pending from before the list belongs in the FIFO. Flushed after the capture
  // starts, it would be recorded in the list instead.
  flush_dirty_state();
  // The copy is taken after the flush, which itself edits images and clears the dirty marks, and
  // before inDisplayList is set. Restoring it therefore brings back a shadow with nothing pending.
  if (g_gxShadow.saveAroundDisplayLists) g_savedShadow = g_gxShadow;
  g_gxShadow.inDisplayList = true;
  fifo::begin_display_list(buffer, capacity);
}

uint32_t GXEndDisplayList() {
  if (!fifo::in_display_list()) {
    Log.error("GXEndDisplayList: no display list is being captured");
    return 0;
  }
  flush_dirty_state();  // the list ends with the state it set
  const uint32_t size = fifo::end_display_list();
  // Settings made inside the list do not stay in the shadow.
  if (g_gxShadow.saveAroundDisplayLists) g_gxShadow = g_savedShadow;
  // A restored shadow already holds false here; the assignment matters when saveAroundDisplayLists
  // is off and the shadow kept the list's settings.
  g_gxShadow.inDisplayList = false;
  return size;
}

// This and GXSetDrawDone write the same marker. They differ in what follows: a drain here, only a
// publish there.
void GXDrawDone() {
  write_draw_done();
  fifo::drain();
}

void GXSetDrawDone() {
  write_draw_done();
  fifo::publish();
}

GXDrawDoneCallback GXSetDrawDoneCallback(GXDrawDoneCallback callback) {
  return fifo::set_draw_done_callback(callback);
}

// Flushing first makes the drain cover the marked state too, without adding a draw-done marker.
void GXKestrelDrainFifo() {
  flush_dirty_state();
  fifo::drain();
}

void GXKestrelSetViewportMode(ViewportMode mode) { set_viewport_mode(mode); }

// Either pointer may be null when the caller wants only one dimension.
void GXKestrelGetRenderSize(uint32_t* width, uint32_t* height) {
  const KestrelWindowSize size = kestrel::window::get_window_size();
  if (width != nullptr) *width = size.fbWidth;
  if (height != nullptr) *height = size.fbHeight;
}

uint64_t GXKestrelCreateReadback() { return kestrel::gfx::readback::allocate_handle(); }
void GXKestrelReleaseReadback(uint64_t handle) { kestrel::gfx::readback::release_handle(handle); }

// The alpha read mode is the one last given to GXPokeAlphaRead, narrowed to 8 bits. It is taken
// from the shadow at the time of the call.
bool GXKestrelPeekEfb(uint64_t handle, const GXKestrelPeekItem* items, uint32_t count) {
  return readback::peek_efb(handle, items, count, static_cast<uint8_t>(g_gxShadow.alphaReadMode));
}

bool GXKestrelReadbackCopy(uint64_t handle, const GXKestrelCopyItem* items, uint32_t count) {
  return readback::capture_copies(handle, items, count);
}

bool GXKestrelReadResults(uint64_t handle, GXKestrelReadItem* items, uint32_t count) {
  return readback::read(handle, items, count);
}
