/*
 * Carries out the extension commands: process_extension reads a 16-bit sub-command and either
 * handles it here or passes it on. State commands store their payload in g_gxState and set the
 * dirty bits that draw recording tests before it reuses a pipeline, textures or uniforms, or
 * merges two draws. Debug groups, invalidations, offscreen passes and readbacks go to
 * ProcessorServices, and draws to the draw decoder. A handler reads its whole payload before it
 * rejects or ignores a command, because the next command starts where the reader stops.
 */
#include "kestrel/gx/extension_commands.h"

#include <cstring>
#include <string>

#include "kestrel/gx/command_stream.h"
#include "kestrel/gx/draw_decoding.h"
#include "kestrel/gx/gx_log.h"
#include "kestrel/gx/gx_state.h"
#include "kestrel/gx/processor_services.h"
#include "kestrel/gx/vertex_attr.h"
#include "kestrel/gx/viewport_push.h"

namespace kestrel::gx {
namespace {

// XF registers 0x1020-0x1026 hold the projection.
constexpr uint32_t kXfProjectionFirst = 0x20, kXfProjectionLast = 0x26;
constexpr uint32_t kFirstLoadableArray = GX_VA_POS;

// The reads are separate statements because their order is the payload's order; the scissor
// command does the same.
void set_viewport_command(Reader& r) {
  Viewport v;
  v.x = r.read_f32();
  v.y = r.read_f32();
  v.width = r.read_f32();
  v.height = r.read_f32();
  v.near = r.read_f32();
  v.far = r.read_f32();
  push_viewport(v);
}

void set_scissor_command(Reader& r) {
  Scissor s;
  s.x = static_cast<int32_t>(r.read_u32());
  s.y = static_cast<int32_t>(r.read_u32());
  s.width = static_cast<int32_t>(r.read_u32());
  s.height = static_cast<int32_t>(r.read_u32());
  push_scissor(s);
}

void set_projection_command(Reader& r) {
  GXState& g = g_gxState;
  for (auto& row : g.projection)
    for (float& v : row) v = r.read_f32();
  // The next XF projection load must apply even when it repeats the old values.
  for (uint32_t i = kXfProjectionFirst; i <= kXfProjectionLast; ++i) g.xfWritten.reset(i);
  // Set without comparing, so even a repeated projection rebuilds the uniform block and keeps the
  // next draw from merging.
  g.dirty |= kDirtyUniforms;
}

// The low part of the sub-command picks the array: GX_KESTREL_LOAD_ARRAYBASE + 2 loads
// arrays[GX_VA_POS + 2]. The caller has limited that offset to 0 to 15.
void load_array_base(uint16_t sub, Reader& r) {
  HostArray& array = g_gxState.arrays[kFirstLoadableArray + (sub - GX_KESTREL_LOAD_ARRAYBASE)];
  const uint64_t data = r.read_u64();
  const uint32_t size = r.read_u32();
  const uint8_t littleEndian = r.read_u8() == 1 ? 1 : 0;
  // Only address, size and byte order are compared. An identical load leaves storageRange alone,
  // so later draws keep using the copy already in the frame.
  if (data == array.data && size == array.size && littleEndian == array.littleEndian) return;
  // A new byte order needs the pipeline configuration populated again; a new address or size does
  // not.
  if (littleEndian != array.littleEndian) g_gxState.dirty |= kDirtyPipeline;
  array.data = data;
  array.size = size;
  array.littleEndian = littleEndian;
  // A range of size zero means not copied yet, so push_arrays copies the array at the next draw
  // that indexes it.
  array.storageRange = 0;
  // Merged draws share one set of array offsets, so the next draw must not join one recorded with
  // the old array.
  g_gxState.dirty |= kDirtyDrawData;
}

void load_texobj(Reader& r) {
  const uint8_t map = r.read_u8();
  LoadedTexObj n;
  n.data = r.read_u64();
  n.width = r.read_u32();
  n.height = r.read_u32();
  n.format = static_cast<int32_t>(r.read_u32());
  n.tlut = r.read_u32();
  const bool mipmapped = r.read_u8() != 0;
  n.objectId = r.read_u32();
  n.version = r.read_u32();
  // A writer's map byte never reaches an index unchecked.
  if (map >= std::size(g_gxState.texObjs)) {
    FifoLog.error("GX_KESTREL_LOAD_TEXOBJ: texture map {} is out of range (0-7); command skipped", map);
    return;
  }
  LoadedTexObj& slot = g_gxState.texObjs[map];
  // Bit 0 comes from the command, bits 1 to 6 stay as the slot has them and bit 7 is cleared. A
  // slot with bit 7 set therefore never compares equal below: 0x83 with mipmaps gives 0x03, and
  // the load is applied even if all else repeats.
  n.flags = static_cast<uint8_t>((slot.flags & 0x7E) | (mipmapped ? 1 : 0));
  if (n.data == slot.data && n.width == slot.width && n.height == slot.height &&
      n.format == slot.format && n.tlut == slot.tlut && n.flags == slot.flags &&
      n.objectId == slot.objectId && n.version == slot.version)
    return;
  slot.data = n.data;
  slot.width = n.width;
  slot.height = n.height;
  slot.format = n.format;
  slot.tlut = n.tlut;
  slot.flags = n.flags;
  slot.objectId = n.objectId;
  slot.version = n.version;
  g_gxState.dirty |= kDirtyTextures;
}

void load_tlut(Reader& r) {
  const uint8_t index = r.read_u8();
  const uint64_t data = r.read_u64();
  const uint32_t format = r.read_u32();
  const uint16_t entryCount = r.read_u16();
  const uint32_t objectId = r.read_u32();
  const uint32_t version = r.read_u32();
  if (index >= std::size(g_gxState.tluts)) {
    FifoLog.error("GX_KESTREL_LOAD_TLUT: palette slot {} is out of range (0-19); command skipped", index);
    return;
  }
  LoadedTlut& slot = g_gxState.tluts[index];
  // As with texture objects, a set bit 7 in the slot's flags forces the load through; it is
  // cleared once the slot is written.
  if (data == slot.data && format == slot.format && entryCount == slot.entryCount &&
      objectId == slot.objectId && version == slot.version && (slot.flags & 0x80) == 0)
    return;
  // Tested before the slot is overwritten, since it needs the old identity. A change of address,
  // format or entry count alone sets just the dirty bit below.
  if (objectId != slot.objectId || version != slot.version) processor_services().mark_textures_dirty();
  slot.data = data;
  slot.format = format;
  slot.entryCount = entryCount;
  slot.objectId = objectId;
  slot.version = version;
  slot.flags &= 0x7F;
  g_gxState.dirty |= kDirtyTextures;
}

// One byte holds both settings: 0 gives no blocking and budget 0, 1 gives blocking with budget 0,
// and 5 gives blocking with budget 5. Only a change of the blocking flag dirties the pipeline, so
// a new budget alone does not stop draws from merging.
void set_pipeline_wait(Reader& r) {
  GXState& g = g_gxState;
  const uint8_t w = r.read_u8();
  g.pipelineWaitBudget = w < 2 ? 0 : w;
  const uint8_t blocking = w != 0 ? 1 : 0;
  if (blocking != g.pipelineWaitBlocking) g.dirty |= kDirtyPipeline;
  g.pipelineWaitBlocking = blocking;
}

void set_screen_plane(Reader& r) {
  for (float& v : g_gxState.screenPlane) v = r.read_f32();
  g_gxState.dirty |= kDirtyUniforms;
}

void set_depth_bias(Reader& r) {
  // Read into a local first, so that the payload is consumed in full and the state stays untouched
  // when nothing changed.
  float values[5];
  for (float& v : values) v = r.read_f32();
  bool same = true;
  for (int i = 0; i < 5; ++i) same = same && values[i] == g_gxState.depthBias[i];  // NaN differs
  if (same) return;
  std::memcpy(g_gxState.depthBias, values, sizeof values);
  g_gxState.dirty |= kDirtyPipeline;
}

}  // namespace

void process_extension(uint64_t opcodePos, Reader& r) {
  ProcessorServices& services = processor_services();
  const uint16_t sub = r.read_u16();
  // The sixteen array loads are one range of numbers, so they are taken out before the switch.
  if (sub >= GX_KESTREL_LOAD_ARRAYBASE && sub <= GX_KESTREL_LOAD_ARRAYBASE + 0xF) {
    load_array_base(sub, r);
    return;
  }
  switch (sub) {
    case GX_KESTREL_SET_VIEWPORT: set_viewport_command(r); break;
    case GX_KESTREL_SET_SCISSOR: set_scissor_command(r); break;
    case GX_KESTREL_SET_PROJECTION: set_projection_command(r); break;
    case GX_KESTREL_PUSH_DEBUG_GROUP: services.push_debug_group(r.read_string()); break;
    case GX_KESTREL_POP_DEBUG_GROUP: services.pop_debug_group(); break;
    case GX_KESTREL_INSERT_DEBUG_MARKER: services.insert_debug_marker(r.read_string()); break;
    case GX_KESTREL_LOAD_TEXOBJ: load_texobj(r); break;
    case GX_KESTREL_LOAD_TLUT: load_tlut(r); break;
    case GX_KESTREL_INVALIDATE_TEXOBJ: services.invalidate_texture_object(r.read_u32()); break;
    case GX_KESTREL_INVALIDATE_TLUT: services.invalidate_tlut_object(r.read_u32()); break;
    case GX_KESTREL_INVALIDATE_COPY: services.invalidate_copy_destination(r.read_u64()); break;
    // Copy source, size and target are only stored for a later copy. They set no dirty bit, so
    // draws on either side can still merge.
    case GX_KESTREL_SET_COPY_SRC:
      for (uint32_t& v : g_gxState.copySrc) v = r.read_u32();
      break;
    case GX_KESTREL_SET_COPY_DST:
      g_gxState.copyDstWidth = r.read_u32();
      g_gxState.copyDstHeight = r.read_u32();
      g_gxState.copyDstFormat = r.read_u32();
      r.skip(1);  // mipmap flag: copies are single-level
      break;
    case GX_KESTREL_SET_COPY_TARGET: g_gxState.copyTarget = r.read_u64(); break;
    case GX_KESTREL_BEGIN_OFFSCREEN: {
      // Read in its own statement because C++ does not fix the order in which call arguments are
      // evaluated; two reads inside the call could swap width and height.
      const uint32_t width = r.read_u32();
      services.begin_offscreen(width, r.read_u32());
      break;
    }
    case GX_KESTREL_END_OFFSCREEN: services.end_offscreen(); break;
    case GX_KESTREL_DRAW_SIZED: process_draw_sized(opcodePos, r); break;
    case GX_KESTREL_DRAW_INDEXED: process_draw_indexed(r); break;
    case GX_KESTREL_SET_PIPELINE_WAIT: set_pipeline_wait(r); break;
    case GX_KESTREL_SET_SCREEN_PLANE: set_screen_plane(r); break;
    case GX_KESTREL_PEEK_EFB: services.execute_efb_capture(r); break;
    case GX_KESTREL_READBACK_COPY: services.execute_copy_readback(r); break;
    case GX_KESTREL_SET_DEPTH_BIAS: set_depth_bias(r); break;
    default: FifoLog.error("Unknown Kestrel subcommand: {:04X}", sub); break;
  }
}

}  // namespace kestrel::gx
