#pragma once
// The key of a GX pipeline: a flat 2776-byte record taken from GXState for one
// draw. Its bytes, padding included, are hashed whole into the pipeline key and
// stored whole in the pipeline cache, so the layout below is a file format and
// two draws that need one pipeline must produce identical bytes.
// Console side of the GX boundary: no WebGPU here.
#include <cstddef>
#include <cstdint>

#include "kestrel/gx/gx_records.h"
#include "kestrel/gx/vertex_attr.h"

namespace kestrel::gx {

// One GX attribute of the draw's vertex format.
struct VertexAttrConfig {
  uint8_t attrType = GX_NONE;
  uint8_t compCount = 255;
  uint8_t compType = 255;
  uint8_t offset = 0;       // of the attribute (or its index) in one vertex
  uint8_t arrayStride = 0;  // indexed attributes only
  uint8_t frac = 0;
  uint8_t arrayLittleEndian = 1;  // indexed attributes: the array is in host order
  uint8_t nbt3 = 0;               // GX_VA_NRM as three separately indexed normals
};

enum ShaderConfigFlags : uint8_t {
  ShaderFlag_PrimitiveClassMask = 0x03,  // 0 triangles, 1 lines, 2 line strip, 3 points
  ShaderFlag_FogRangeAdjust = 0x04,
  ShaderFlag_ZFreeze = 0x08,
};

// The shader part of the configuration, from which WGSL is generated.
struct ShaderConfig {
  uint8_t fogType = 0;  // fog selection, plus 8 for an orthographic projection
  uint8_t vertexSize = 0;
  uint8_t flags = 0;
  uint8_t pad = 0;
  VertexAttrConfig attrs[26];
  SwapTable swapTables[4] = {{0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2, 3}};
  TevStageConfig tevStages[16];
  uint32_t numTevStages = 0;
  ChannelCtrlConfig channels[4];  // COLOR0, COLOR1, ALPHA0, ALPHA1
  TexGenConfig texGens[8];
  AlphaCompareConfig alphaCompare;
  IndStageConfig indStages[4];
  uint32_t numIndStages = 0;
  uint32_t alphaToCoverage = 0;

  uint32_t primitive_class() const { return flags & ShaderFlag_PrimitiveClassMask; }
};

struct PipelineConfig {
  static constexpr uint32_t kVersion = 13;

  uint32_t version = kVersion;
  uint32_t reserved = 1;
  ShaderConfig shaderConfig;
  uint32_t depthFunc = 0;
  uint32_t cullMode = 0;  // 0 for line and point primitives
  uint32_t blendMode = 0;
  uint32_t blendSrcFactor = 0;
  uint32_t blendDstFactor = 0;
  uint32_t logicOp = 0;
  int32_t dstAlpha = 0;  // 0 to 255, or -1 when off
  float depthBias = 0;
  float depthBiasSlope = 0;
  float depthBiasClamp = 0;
  uint8_t depthTest = 0;
  uint8_t depthUpdate = 0;
  uint8_t alphaUpdate = 0;  // alpha writes on and the EFB has alpha
  uint8_t colorUpdate = 0;
};

static_assert(sizeof(VertexAttrConfig) == 8);
static_assert(offsetof(ShaderConfig, attrs) == 4);
static_assert(offsetof(ShaderConfig, swapTables) == 212);
static_assert(offsetof(ShaderConfig, tevStages) == 276);
static_assert(offsetof(ShaderConfig, numTevStages) == 2388);
static_assert(offsetof(ShaderConfig, channels) == 2392);
static_assert(offsetof(ShaderConfig, texGens) == 2472);
static_assert(offsetof(ShaderConfig, alphaCompare) == 2632);
static_assert(offsetof(ShaderConfig, indStages) == 2652);
static_assert(offsetof(ShaderConfig, numIndStages) == 2716);
static_assert(sizeof(ShaderConfig) == 2724);
static_assert(offsetof(PipelineConfig, shaderConfig) == 8);
static_assert(offsetof(PipelineConfig, depthFunc) == 2732);
static_assert(offsetof(PipelineConfig, depthBias) == 2760);
static_assert(offsetof(PipelineConfig, depthTest) == 2772);
static_assert(sizeof(PipelineConfig) == 2776);

// Fills every byte of `config` from GXState for a draw of `primitive` (a draw
// opcode & 0xF8) in vertex format `format` (0 to 7). FIFO processor thread.
void populate_pipeline_config(PipelineConfig& config, uint32_t primitive, uint32_t format);

// The alpha threshold in (0, 1) at which the alpha test becomes alpha to
// coverage, or -1 when the test cannot be expressed that way. Pure.
float alpha_to_coverage_threshold(const AlphaCompareConfig& compare);

// 1 lines, 2 line strip, 3 points, else 0 (triangles, quads, strips, fans).
uint32_t primitive_class_of(uint32_t primitive);

}  // namespace kestrel::gx
