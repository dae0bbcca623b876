#include "kestrel/gx/draw_recording.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

#include "kestrel/gfx/frame_packet.h"
#include "kestrel/gfx/pipeline/gx_pipeline_layout.h"
#include "kestrel/gfx/pipeline/pipeline_config.h"
#include "kestrel/gfx/recorder.h"
#include "kestrel/gfx/texture/texture_binding.h"
#include "kestrel/gx/command_stream.h"
#include "kestrel/gx/draw_data.h"
#include "kestrel/gx/fog_range_table.h"
#include "kestrel/gx/gx_log.h"
#include "kestrel/gx/gx_state.h"
#include "kestrel/gx/shader_info.h"

namespace kestrel::gx {
namespace {

// 16-bit indices: a merged draw stays within the vertices they can name.
constexpr uint32_t kMaxMergedVertices = 65535;
constexpr uint8_t kNoFormat = 8;

// What the last draws resolved. The pipeline survives frames; the rest points
// into the frame being recorded and is forgotten when it ends.
struct DrawCaches {
  PipelineConfig pipelineConfig;
  ShaderInfo shaderInfo;
  uint64_t pipeline = 0;
  uint64_t textureBindGroup = 0;
  bool pipelineValid = false;
  uint32_t lastPipelineFormat = 0;
  uint32_t lastPrimitiveClass = 0;
  uint64_t lastLayoutHash = 0;
  uint64_t textureEpochAtBind = 0;
  gfx::BufferRange uniformRange;
  gfx::BufferRange fogTableRange;
  FogRangeKey fogKey;
  bool fogKeyValid = false;
  uint8_t lastDrawFormat = kNoFormat;
};

DrawCaches& caches() {
  static DrawCaches& c = *new DrawCaches;
  return c;
}

// Index scratch, emptied after each push.
std::vector<uint16_t>& index_scratch() {
  static std::vector<uint16_t> indices;
  return indices;
}

bool is_line_or_point(uint8_t primitive) {
  return primitive == GX_DRAW_LINES || primitive == GX_DRAW_LINE_STRIP || primitive == GX_DRAW_POINTS;
}

uint32_t instance_count(uint8_t primitive, uint32_t vertexCount) {
  switch (primitive) {
    case GX_DRAW_POINTS: return vertexCount;
    case GX_DRAW_LINE_STRIP: return vertexCount - 1;
    case GX_DRAW_LINES: return vertexCount / 2;
    default: return 1;
  }
}

// Pushes a failure could not place already logged (window full, no frame).
bool pushed(const gfx::BufferRange& range, uint64_t size) { return size == 0 || range.size == size; }

gfx::BufferRange push_indices(const std::vector<uint16_t>& indices, uint64_t alignment) {
  return gfx::push_indices(indices.data(), indices.size() * sizeof(uint16_t), alignment);
}

// Copies every indexed array the vertex format uses into the frame once.
bool push_arrays(Immediate& immediate) {
  GXState& g = g_gxState;
  for (uint32_t a = GX_VA_POS; a <= GX_VA_TEX7; ++a) {
    if (g.vtxDesc[a] != GX_INDEX8 && g.vtxDesc[a] != GX_INDEX16) continue;
    HostArray& array = g.arrays[a];
    gfx::BufferRange range{uint32_t(array.storageRange), uint32_t(array.storageRange >> 32)};
    if (range.size == 0) {
      const uint32_t size = array.data != 0 ? array.size : 0;
      range = gfx::push_storage(reinterpret_cast<const void*>(array.data), size);
      if (!pushed(range, size)) return false;
      array.storageRange = range.bits();
    }
    immediate.array_start[a - GX_VA_POS] = range.offset;
  }
  return true;
}

void resolve_pipeline(DrawCaches& c, uint8_t primitive, uint8_t format, uint32_t primitiveClass,
                      uint64_t layoutHash) {
  GXState& g = g_gxState;
  const uint32_t oldSampled = c.shaderInfo.sampledTextureMask, oldIndirect = c.shaderInfo.indTextureMask;
  populate_pipeline_config(c.pipelineConfig, primitive, format);
  c.shaderInfo = build_shader_info(c.pipelineConfig.shaderConfig);
  c.pipeline = gfx::gx_pipeline_for_current_pass(c.pipelineConfig);
  c.lastPipelineFormat = format;
  c.lastPrimitiveClass = primitiveClass;
  c.lastLayoutHash = layoutHash;
  // The bound textures serve a new pipeline that samples the same maps.
  if (!c.pipelineValid || c.shaderInfo.sampledTextureMask != oldSampled ||
      c.shaderInfo.indTextureMask != oldIndirect)
    c.textureEpochAtBind = 0;
  c.pipelineValid = true;
  g.dirty = uint8_t((g.dirty & ~kDirtyPipeline) | kDirtyUniforms);
}

// What the uniform block takes from the bindings: each map's size and LOD
// bias (mode 0), and the texture, whose own size and mips bias it further.
struct TextureUniformInputs {
  uint32_t width, height, image0, mode0;
  const void* texture;
  bool operator==(const TextureUniformInputs&) const = default;
};
using BindingInputs = std::array<TextureUniformInputs, std::extent_v<decltype(GXState::textureBindings)>>;

BindingInputs texture_uniform_inputs() {
  BindingInputs inputs;
  for (uint32_t map = 0; map < inputs.size(); ++map) {
    const BoundTexture& b = g_gxState.textureBindings[map];
    inputs[map] = {b.object.width, b.object.height, b.object.image0, b.object.mode0, b.texture.get()};
  }
  return inputs;
}

void bind_draw_textures(DrawCaches& c) {
  GXState& g = g_gxState;
  const BindingInputs before = texture_uniform_inputs();
  bind_textures(c.shaderInfo);
  const uint64_t group = build_texture_bind_group(c.shaderInfo);
  c.textureEpochAtBind = texture_epoch();
  g.dirty &= uint8_t(~kDirtyTextures);
  // A bias or size change alone keeps the bind group but not the uniforms.
  if (group != c.textureBindGroup || texture_uniform_inputs() != before) g.dirty |= kDirtyUniforms;
  c.textureBindGroup = group;
}

// The fog range table's first word in the storage buffer.
bool fog_range_base(DrawCaches& c, uint32_t& base) {
  if (c.pipelineConfig.shaderConfig.flags & ShaderFlag_FogRangeAdjust) {
    const FogRangeKey key = fog_range_key(gfx::current_render_target_size().width);
    if (!c.fogKeyValid || !same_fog_range_key(key, c.fogKey)) {
      const std::vector<float>& table = fog_range_table(key);
      const uint64_t bytes = table.size() * sizeof(float);
      c.fogTableRange = gfx::push_storage(table.data(), bytes);
      if (!pushed(c.fogTableRange, bytes)) return false;
      c.fogKey = key;
      c.fogKeyValid = true;
    }
  }
  base = c.fogTableRange.offset / 4;
  return true;
}

// Resolves pipeline, textures, uniforms, arrays and fog for the current state
// and records the draw. A window too full for any of its data drops the draw
// (the window has logged it).
void record_draw(uint8_t primitive, uint8_t format, uint32_t vertexCount, gfx::BufferRange vertexRange,
                 gfx::BufferRange indexRange, uint32_t indexCount) {
  GXState& g = g_gxState;
  DrawCaches& c = caches();
  // A dropped draw may have taken the state's changes: the next one must not
  // join the draw before it.
  auto drop = [&g] { g.dirty |= kDirtyDrawData; };
  Immediate immediate;
  immediate.vtx_start = vertexRange.offset;
  immediate.current_pnmtx = std::min<uint32_t>(g.currentPnMtx, 9);  // the index register reaches 21
  if (!push_arrays(immediate)) return drop();

  const uint32_t primitiveClass = primitive_class_of(primitive);
  const uint64_t layoutHash = gfx::current_render_target_layout().hash;
  if (!c.pipelineValid || (g.dirty & kDirtyPipeline) || format != c.lastPipelineFormat ||
      primitiveClass != c.lastPrimitiveClass || layoutHash != c.lastLayoutHash)
    resolve_pipeline(c, primitive, format, primitiveClass, layoutHash);
  if ((g.dirty & kDirtyTextures) || c.textureEpochAtBind != texture_epoch()) bind_draw_textures(c);
  if ((g.dirty & kDirtyUniforms) || c.uniformRange.size == 0) {
    c.uniformRange = build_uniform(c.shaderInfo);
    if (c.uniformRange.size == 0) return drop();
    g.dirty &= uint8_t(~kDirtyUniforms);
  }
  if (!fog_range_base(c, immediate.fog_range_base)) return drop();

  GXDrawData draw;
  draw.immediateRange = gfx::push_uniform(&immediate, sizeof(immediate));
  if (!pushed(draw.immediateRange, sizeof(immediate))) return drop();
  g.dirty &= uint8_t(~kDirtyDrawData);
  draw.pipeline = c.pipeline;
  draw.textureBindGroup = c.textureBindGroup;
  draw.vertexRange = vertexRange;
  draw.indexRange = indexRange;
  draw.uniformRange = c.uniformRange;
  draw.vertexCount = vertexCount;
  draw.indexCount = indexCount;
  draw.instanceCount = instance_count(primitive, vertexCount);
  draw.dstAlpha = g.dstAlpha;
  c.lastDrawFormat = format;
  gfx::push_gx_draw(&draw, sizeof(draw));
}

void submit_draw(uint8_t primitive, uint8_t format, uint32_t count, gfx::BufferRange vertexRange) {
  if (primitive == GX_DRAW_TRIANGLES) return record_draw(primitive, format, count, vertexRange, {}, 0);
  std::vector<uint16_t>& indices = index_scratch();
  const uint32_t indexCount = build_indices(indices, primitive, 0, count);
  const gfx::BufferRange indexRange = push_indices(indices, 4);
  indices.clear();
  if (!pushed(indexRange, uint64_t(indexCount) * 2)) return;
  record_draw(primitive, format, count, vertexRange, indexRange, indexCount);
}

// The previous command when this draw may join it: nothing changed in between,
// the same vertex format, triangles on both sides, room left in 16-bit indices,
// whole triangles so far, and its data last in the windows.
GXDrawData* merge_target(uint8_t primitive, uint8_t format, uint32_t count) {
  const DrawCaches& c = caches();
  if (g_gxState.dirty != 0 || is_line_or_point(primitive) || format != c.lastDrawFormat ||
      c.lastPrimitiveClass != 0)
    return nullptr;
  auto* draw = reinterpret_cast<GXDrawData*>(gfx::last_gx_draw());
  if (draw == nullptr || draw->instanceCount != 1 || draw->vertexCount + count > kMaxMergedVertices) return nullptr;
  if (draw->indexCount == 0 && draw->vertexCount % 3 != 0) return nullptr;
  const gfx::detail::FramePacket& packet = *gfx::get_current_packet();
  if (draw->vertexRange.offset + draw->vertexRange.size != packet.vertices.size()) return nullptr;
  if (draw->indexCount != 0 && draw->indexRange.offset + draw->indexRange.size != packet.indices.size())
    return nullptr;
  return draw;
}

void merge_draw(GXDrawData& draw, uint8_t primitive, uint32_t count, gfx::BufferRange vertexRange) {
  const uint32_t base = draw.vertexCount;
  std::vector<uint16_t>& indices = index_scratch();
  const bool hadIndices = draw.indexCount != 0;
  uint32_t added = 0;
  if (!hadIndices && primitive != GX_DRAW_TRIANGLES) added += build_indices(indices, GX_DRAW_TRIANGLES, 0, base);
  if (hadIndices || primitive != GX_DRAW_TRIANGLES) added += build_indices(indices, primitive, base, count);
  if (added != 0) {
    const gfx::BufferRange range = push_indices(indices, hadIndices ? 0 : 4);
    indices.clear();
    if (!pushed(range, uint64_t(added) * 2)) return;  // the vertices stay unused
    if (hadIndices) {
      draw.indexRange.size += range.size;
    } else {
      draw.indexRange = range;
    }
    draw.indexCount += added;
  }
  draw.vertexRange.size += vertexRange.size;
  draw.vertexCount += count;
  gfx::count_merged_draw();
}

}  // namespace

uint32_t build_indices(std::vector<uint16_t>& out, uint8_t primitive, uint32_t base, uint32_t count) {
  const size_t before = out.size();
  auto add = [&](uint32_t a, uint32_t b, uint32_t c) {
    out.push_back(uint16_t(base + a));
    out.push_back(uint16_t(base + b));
    out.push_back(uint16_t(base + c));
  };
  switch (primitive) {
    case GX_DRAW_QUADS:
      for (uint32_t i = 0; i + 4 <= count; i += 4) {
        add(i, i + 1, i + 2);
        add(i + 2, i + 3, i);
      }
      break;
    case GX_DRAW_TRIANGLES:
      for (uint32_t i = 0; i + 3 <= count; i += 3) add(i, i + 1, i + 2);
      break;
    case GX_DRAW_TRIANGLE_STRIP:
      if (count >= 3) add(0, 1, 2);
      for (uint32_t i = 3; i < count; ++i) i % 2 ? add(i - 1, i - 2, i) : add(i - 2, i - 1, i);
      break;
    case GX_DRAW_TRIANGLE_FAN:
      if (count >= 3) add(0, 1, 2);
      for (uint32_t i = 3; i < count; ++i) add(0, i - 1, i);
      break;
    case GX_DRAW_LINES:
    case GX_DRAW_LINE_STRIP:
    case GX_DRAW_POINTS:
      if (count == 0) break;
      out.insert(out.end(), {0, 1, 3, 3, 2, 0});  // one quad, instanced per segment or point
      break;
    default:
      FifoLog.fatal("unsupported primitive type {}", primitive);
  }
  return uint32_t(out.size() - before);
}

void push_draw_vertices(uint8_t primitive, uint8_t format, uint16_t count, ByteSpan vertices) {
  if (count == 0) return;  // nothing to draw (and no segment count below zero)
  if (GXDrawData* draw = merge_target(primitive, format, count)) {
    const gfx::BufferRange range = gfx::push_verts(vertices.data, vertices.size, 0);
    if (pushed(range, vertices.size)) merge_draw(*draw, primitive, count, range);
    return;
  }
  const gfx::BufferRange range = gfx::push_verts(vertices.data, vertices.size, 4);
  if (pushed(range, vertices.size)) submit_draw(primitive, format, count, range);
}

void record_indexed_draw(uint8_t format, uint16_t vertexCount, ByteSpan vertices, ByteSpan indices,
                         uint32_t indexCount) {
  const gfx::BufferRange indexRange = gfx::push_indices(indices.data, indices.size, 4);
  const gfx::BufferRange vertexRange = gfx::push_verts(vertices.data, vertices.size, 4);
  if (!pushed(indexRange, indices.size) || !pushed(vertexRange, vertices.size)) return;
  if (indexCount != 0 && vertexCount != 0)
    record_draw(GX_DRAW_TRIANGLES, format, vertexCount, vertexRange, indexRange, indexCount);
}

void reset_draw_caches() {
  DrawCaches& c = caches();
  c.textureEpochAtBind = 0;
  c.uniformRange = {};
  c.fogTableRange = {};
  c.fogKeyValid = false;
}

}  // namespace kestrel::gx
