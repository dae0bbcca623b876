#pragma once
// What the command processor hands to its neighbours: the graphics core's
// recorder (viewport, scissor, offscreen passes, debug labels, readbacks), the
// texture side (invalidations) and draw recording. The library's own services
// are in place by default; tests install a recording double.
//
// Threads: called on the FIFO processor thread while it decodes. Installing
// other services is allowed only while the FIFO is drained or not running.
// Console side of the GX boundary: no WebGPU here.
#include <cstdint>
#include <memory>
#include <string_view>

#include "kestrel/gx/gx_records.h"
#include "kestrel/gx/reader.h"

namespace kestrel::gfx {
struct TextureRef;
}

namespace kestrel::gx {

class ProcessorServices {
 public:
  virtual ~ProcessorServices() = default;

  // Graphics core: set-viewport and set-scissor commands of the current pass,
  // recorded when they differ from the last ones.
  virtual void record_viewport(const Viewport& viewport);
  virtual void record_scissor(const Scissor& scissor);
  virtual void begin_offscreen(uint32_t width, uint32_t height);
  virtual void end_offscreen();
  // Debug labels have no effect on the frame.
  virtual void push_debug_group(std::string_view label);
  virtual void pop_debug_group();
  virtual void insert_debug_marker(std::string_view label);
  // Readbacks read the rest of their command (after the sub-command) themselves.
  virtual void execute_efb_capture(Reader& reader);
  virtual void execute_copy_readback(Reader& reader);
  // Ends the current pass with a copy of `rect` (target pixels) into `texture`,
  // applies the requested clears (depth already reversed) and opens the next pass.
  virtual void record_efb_copy(std::shared_ptr<gfx::TextureRef> texture, const Scissor& rect, bool clearColor,
                               bool clearAlpha, bool clearDepth, const float color[4], float depth,
                               uint32_t copyFormat, uint32_t efbFormat);

  // Texture side.
  virtual void mark_textures_dirty();
  virtual void invalidate_texture_object(uint32_t id);
  virtual void invalidate_tlut_object(uint32_t id);
  virtual void invalidate_copy_destination(uint64_t address);

  // Draw recording: decoded draws, vertex bytes in place in the stream.
  // primitive is a draw opcode & 0xF8, format the vertex format 0 to 7.
  virtual void push_draw_vertices(uint8_t primitive, uint8_t format, uint16_t count,
                                  ByteSpan vertices);
  // A GX_TRIANGLES draw with host-order u16 indices (indexCount > 0).
  virtual void record_indexed_draw(uint8_t format, uint16_t vertexCount, ByteSpan vertices,
                                   ByteSpan indices, uint32_t indexCount);
  // Forgets the per-frame draw caches (they point into the finished packet).
  virtual void reset_draw_caches();
};

ProcessorServices& processor_services();

// Installs services; null restores the library's own.
void set_processor_services(ProcessorServices* services);

}  // namespace kestrel::gx
