#pragma once
// Shader configurations for the generator's tests: a small base (one TEV
// stage passing the rasterised colour of a direct-colour triangle) and a
// corpus that walks every TEV operation, bias, scale, clamp, input, konst
// selection, swap table, channel, indirect mode, fog kind, alpha-test
// combination, lighting mode, texgen kind, vertex format and output variant.
#include <cstdint>
#include <string>
#include <vector>

#include "kestrel/gfx/pipeline/pipeline_config.h"

namespace shader_corpus {

namespace gx = kestrel::gx;

struct Case {
  std::string name;
  gx::ShaderConfig config;
  uint8_t variant = 0;
  uint32_t sampleCount = 1;
  int32_t normalTarget = -1;
};

// A direct attribute appended to the vertex.
inline void add_attr(gx::ShaderConfig& c, uint32_t attr, uint8_t type, uint8_t count, uint8_t bytes, uint8_t frac = 0) {
  gx::VertexAttrConfig& a = c.attrs[attr];
  a.attrType = 1;
  a.compType = type;
  a.compCount = count;
  a.offset = c.vertexSize;
  a.frac = frac;
  a.arrayLittleEndian = 0;
  c.vertexSize = static_cast<uint8_t>(c.vertexSize + bytes);
}

// An indexed attribute (index8 or index16) appended to the vertex.
inline void add_indexed_attr(gx::ShaderConfig& c, uint32_t attr, uint8_t attrType, uint8_t type, uint8_t count,
                             uint8_t stride, uint8_t littleEndian) {
  gx::VertexAttrConfig& a = c.attrs[attr];
  a.attrType = attrType;
  a.compType = type;
  a.compCount = count;
  a.offset = c.vertexSize;
  a.arrayStride = stride;
  a.arrayLittleEndian = littleEndian;
  c.vertexSize = static_cast<uint8_t>(c.vertexSize + (attrType == 2 ? 1 : 2));
}

// Triangles, f32 XYZ position and RGBA8 colour 0; stage 0 outputs colour 0.
inline gx::ShaderConfig base_config() {
  gx::ShaderConfig c;
  add_attr(c, 9, 4, 3, 12);   // POS f32 xyz
  add_attr(c, 11, 5, 4, 4);   // CLR0 RGBA8
  c.channels[0].matSrc = 1;
  c.channels[2].matSrc = 1;
  c.numTevStages = 1;
  gx::TevStageConfig& s = c.tevStages[0];
  s.colorIn[3] = 10;  // d = rasterised colour
  s.alphaIn[3] = 5;
  s.channel = 4;      // COLOR0A0
  return c;
}

// Base plus texture coordinate 0 from TEX0 (f32 st) sampled by stage 0 from map 0.
inline gx::ShaderConfig textured_config() {
  gx::ShaderConfig c = base_config();
  add_attr(c, 13, 4, 2, 8);
  c.texGens[0].type = 1;
  c.texGens[0].src = 4;
  gx::TevStageConfig& s = c.tevStages[0];
  s.texCoord = 0;
  s.texMap = 0;
  s.colorIn[0] = 8;
  s.alphaIn[0] = 4;
  return c;
}

inline std::vector<Case> build_corpus() {
  std::vector<Case> out;
  auto add = [&](std::string name, const gx::ShaderConfig& c) { out.push_back({std::move(name), c}); };

  add("base", base_config());
  add("textured", textured_config());

  // Every operation on colour and alpha, with bias and scale.
  for (uint32_t op : {0u, 1u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u}) {
    gx::ShaderConfig c = textured_config();
    gx::TevStageConfig& s = c.tevStages[0];
    s.colorIn[0] = 8, s.colorIn[1] = 10, s.colorIn[2] = 13, s.colorIn[3] = 9;
    s.alphaIn[0] = 4, s.alphaIn[1] = 5, s.alphaIn[2] = 6, s.alphaIn[3] = 0;
    s.colorOp.op = s.alphaOp.op = op;
    add("op" + std::to_string(op), c);
  }
  for (uint32_t bias = 0; bias < 3; ++bias) {
    for (uint32_t scale = 0; scale < 4; ++scale) {
      for (uint8_t clamp : {0, 1}) {
        gx::ShaderConfig c = textured_config();
        gx::TevStageConfig& s = c.tevStages[0];
        s.colorOp.bias = s.alphaOp.bias = bias;
        s.colorOp.scale = s.alphaOp.scale = scale;
        s.colorOp.clamp = s.alphaOp.clamp = clamp;
        add("bias" + std::to_string(bias) + "scale" + std::to_string(scale) + "clamp" + std::to_string(clamp), c);
      }
    }
  }

  // Sixteen stages reading every input and writing every register, clamped or not.
  {
    gx::ShaderConfig c = textured_config();
    c.numTevStages = 16;
    for (uint32_t n = 0; n < 16; ++n) {
      gx::TevStageConfig& s = c.tevStages[n];
      s = c.tevStages[0];
      s.colorIn[0] = n, s.colorIn[1] = (n + 5) % 16, s.colorIn[2] = (n + 10) % 16, s.colorIn[3] = (n + 3) % 16;
      s.alphaIn[0] = n % 8, s.alphaIn[1] = (n + 3) % 8, s.alphaIn[2] = (n + 5) % 8, s.alphaIn[3] = (n + 1) % 8;
      s.colorOp.outReg = n % 4, s.alphaOp.outReg = (n + 1) % 4;
      s.colorOp.clamp = n % 2, s.alphaOp.clamp = n % 3 == 0;
      s.texMap = n % 3 == 2 ? 255 : n % 8;
      s.texCoord = 0;
      s.kcSel = 12 + n % 4, s.kaSel = 16 + n;
      s.rasSwap = n % 4, s.texSwap = (n + 1) % 4;
    }
    c.swapTables[1] = {3, 2, 1, 0};
    c.swapTables[2] = {1, 1, 1, 1};
    c.swapTables[3] = {0, 3, 3, 2};
    add("sixteen_stages", c);
  }

  // Konst selections: every valid colour and alpha value, one stage each.
  {
    std::vector<uint32_t> kc, ka;
    for (uint32_t v = 0; v < 32; ++v) {
      if (v < 8 || v >= 12) kc.push_back(v);
      if (v < 8 || v >= 16) ka.push_back(v);
    }
    for (size_t first = 0; first < kc.size(); first += 16) {
      gx::ShaderConfig c = base_config();
      c.numTevStages = static_cast<uint32_t>(std::min<size_t>(16, kc.size() - first));
      for (uint32_t n = 0; n < c.numTevStages; ++n) {
        gx::TevStageConfig& s = c.tevStages[n];
        s = c.tevStages[0];
        s.colorIn[0] = 14, s.alphaIn[0] = 6;
        s.kcSel = kc[first + n];
        s.kaSel = ka[std::min(first + n, ka.size() - 1)];
      }
      add("konst" + std::to_string(first), c);
    }
  }

  // Rasterised channels, including the zero, bump and null channels.
  for (uint32_t ch : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 255u}) {
    gx::ShaderConfig c = textured_config();
    add_attr(c, 12, 5, 4, 4);
    c.channels[1].matSrc = c.channels[3].matSrc = 1;
    gx::TevStageConfig& s = c.tevStages[0];
    s.channel = ch;
    s.colorIn[1] = 10, s.colorIn[2] = 11, s.alphaIn[1] = 5;
    if (ch == 7 || ch == 8) {
      c.numIndStages = 1;
      c.indStages[0] = {0, 1, 0, 0};
      s.indAlpha = ch - 6;
      s.indFormat = ch - 7;
    }
    add("channel" + std::to_string(ch), c);
  }
  for (uint32_t alphaSel = 1; alphaSel <= 3; ++alphaSel) {
    for (uint32_t format = 0; format < 4; ++format) {
      gx::ShaderConfig c = textured_config();
      c.numIndStages = 1;
      c.indStages[0] = {0, 1, 0, 0};
      gx::TevStageConfig& s = c.tevStages[0];
      s.channel = 7, s.indAlpha = alphaSel, s.indFormat = format;
      add("bump_alpha" + std::to_string(alphaSel) + "_" + std::to_string(format), c);
    }
  }

  // Indirect texturing: every matrix, format, bias, wrap and scale, with and
  // without addPrev, over two indirect stages.
  for (uint32_t mtx = 0; mtx < 12; ++mtx) {
    for (uint32_t variant = 0; variant < 2; ++variant) {
      gx::ShaderConfig c = textured_config();
      add_attr(c, 14, 4, 2, 8);
      c.texGens[1].type = 1;
      c.texGens[1].src = 5;
      c.numIndStages = 2;
      c.indStages[0] = {1, 1, mtx % 9, (mtx + 4) % 9};
      c.indStages[1] = {0, 2, 8, 0};
      c.numTevStages = 3;
      for (uint32_t n = 0; n < 3; ++n) {
        gx::TevStageConfig& s = c.tevStages[n];
        s = c.tevStages[0];
        s.indStage = (n + variant) % 2;
        s.indMtx = n == 0 ? mtx : (mtx + n * 5) % 12;
        s.indFormat = (mtx + n) % 4;
        s.indBias = (mtx + n + variant) % 8;
        s.wrapS = (mtx + n) % 7;
        s.wrapT = (mtx + 2 * n + variant) % 7;
        s.addPrev = n > 0 && variant == 1;
        s.texMap = n == 2 && variant == 0 ? 255 : n;
        s.texCoord = n % 2;
      }
      add("indirect_mtx" + std::to_string(mtx) + "_" + std::to_string(variant), c);
    }
  }
  {
    gx::ShaderConfig c = textured_config();
    c.tevStages[0].wrapS = 3, c.tevStages[0].addPrev = 1;  // indirect settings with no indirect stage in use
    add("indirect_unused", c);
  }

  // Fog: every kind, perspective and orthographic, with range adjustment.
  for (uint8_t type : {2, 4, 5, 6, 7}) {
    for (uint8_t ortho : {0, 8}) {
      gx::ShaderConfig c = base_config();
      c.fogType = static_cast<uint8_t>(type + ortho);
      if (type == 4) c.flags |= gx::ShaderFlag_FogRangeAdjust;
      add("fog" + std::to_string(c.fogType), c);
    }
  }

  // Alpha test: every pair of comparisons under every operation, with
  // references at both ends of the range and between.
  for (uint32_t comp0 = 0; comp0 < 8; ++comp0) {
    for (uint32_t comp1 = 0; comp1 < 8; ++comp1) {
      for (uint32_t op = 0; op < 4; ++op) {
        gx::ShaderConfig c = base_config();
        static constexpr uint32_t kRefs[] = {0, 255, 128, 10};
        c.alphaCompare = {comp0, kRefs[(comp1 + op) % 4], op, comp1, kRefs[(comp0 + op + 1) % 4]};
        add("alpha" + std::to_string(comp0) + std::to_string(comp1) + std::to_string(op), c);
      }
    }
  }

  // Lighting: every attenuation and diffuse function, register and vertex
  // sources, both channels, alpha lit differently from colour.
  for (uint32_t attn = 0; attn < 3; ++attn) {
    for (uint32_t diff = 0; diff < 3; ++diff) {
      gx::ShaderConfig c = base_config();
      add_attr(c, 10, 4, 3, 12);
      add_attr(c, 12, 0, 4, 2);  // CLR1 RGB565
      for (uint32_t ch = 0; ch < 4; ++ch) {
        gx::ChannelCtrlConfig& r = c.channels[ch];
        r.lightingEnabled = ch != 3;
        r.attnFn = (attn + ch) % 3;
        r.diffFn = (diff + ch) % 3;
        r.ambSrc = ch % 2;
        r.matSrc = (ch / 2 + attn) % 2;
      }
      c.numTevStages = 2;
      c.tevStages[1] = c.tevStages[0];
      c.tevStages[1].channel = 5;
      c.tevStages[1].colorIn[0] = 0;
      add("light_attn" + std::to_string(attn) + "_diff" + std::to_string(diff), c);
    }
  }

  // Texture coordinates: every generation type and source, matrices,
  // normalisation and post-transform.
  for (uint32_t type : {0u, 1u, 10u}) {
    for (uint32_t src = 0; src <= 21; ++src) {
      gx::ShaderConfig c = textured_config();
      add_attr(c, 10, 4, 9, 36);  // NBT normal
      for (uint32_t t = 1; t < 8; ++t) add_attr(c, 13 + t, 1, 2, 2, 6);
      c.texGens[0].type = 1;
      c.texGens[0].src = 4;
      gx::TexGenConfig& g = c.texGens[1];
      g.type = type;
      g.src = src >= 12 && src <= 18 ? 12 : src;  // a TEXCOORD source names coordinate 0
      g.mtx = src % 2 ? 30 + 3 * (src % 10) : 60;
      g.postMtx = src % 3 ? 64 + 3 * src : 125;
      g.normalize = src % 4 == 1;
      c.numTevStages = 2;
      c.tevStages[1] = c.tevStages[0];  // stage 1 samples coordinate 0, stage 0 coordinate 1
      c.tevStages[0].texCoord = 1;
      add("texgen" + std::to_string(type) + "_src" + std::to_string(src), c);
    }
  }
  for (uint32_t light = 0; light < 8; ++light) {
    gx::ShaderConfig c = textured_config();
    add_indexed_attr(c, 10, 3, 3, 9, 18, 1);  // NBT3 s16 normals
    c.attrs[10].nbt3 = 1;
    c.vertexSize = static_cast<uint8_t>(c.vertexSize + 4);
    c.texGens[1].type = 2 + light;
    c.texGens[1].embossSrc = 0;
    c.tevStages[0].texCoord = 1;
    add("bump" + std::to_string(light), c);
  }
  {
    gx::ShaderConfig c = textured_config();
    for (uint32_t n = 0; n < 8; ++n) add_attr(c, 1 + n, 0, 1, 1);  // TEXnMTXIDX
    add_attr(c, 0, 0, 1, 1);                                     // PNMTXIDX
    c.numTevStages = 8;
    for (uint32_t n = 0; n < 8; ++n) {
      c.tevStages[n] = c.tevStages[0];
      c.tevStages[n].texCoord = n;
      c.tevStages[n].texMap = n;
      c.texGens[n] = {n % 2, 4, 30, 64 + 3 * n, 0, 0, {}};
    }
    add("matrix_indices", c);
  }

  // Vertex formats: every component type direct and indexed, every colour format.
  for (uint8_t type = 0; type < 5; ++type) {
    static constexpr uint8_t kSize[] = {1, 1, 2, 2, 4};
    for (uint8_t form = 1; form <= 3; ++form) {
      gx::ShaderConfig c;
      if (form == 1) {
        add_attr(c, 9, type, 3, static_cast<uint8_t>(3 * kSize[type]), 4);
        add_attr(c, 10, type, 3, static_cast<uint8_t>(3 * kSize[type]), 6);
        add_attr(c, 13, type, 1, kSize[type], 7);
      } else {
        add_indexed_attr(c, 9, form, type, 2, static_cast<uint8_t>(2 * kSize[type]), type % 2);
        add_indexed_attr(c, 10, form, type, 3, static_cast<uint8_t>(3 * kSize[type]), 0);
        add_indexed_attr(c, 13, form, type, 2, static_cast<uint8_t>(2 * kSize[type]), 1);
      }
      add_attr(c, 11, type, 4, 4);  // CLR0 in format `type`
      c.channels[0].matSrc = c.channels[2].matSrc = 1;
      c.texGens[0] = {1, 4, 60, 125, 0, 0, {}};
      c.numTevStages = 1;
      gx::TevStageConfig& s = c.tevStages[0];
      s.colorIn[3] = 10, s.alphaIn[3] = 5, s.channel = 4, s.texCoord = 0, s.texMap = 0, s.colorIn[0] = 8;
      add("format" + std::to_string(type) + "_" + std::to_string(form), c);
    }
  }
  {
    gx::ShaderConfig c = base_config();
    add_indexed_attr(c, 12, 3, 5, 4, 4, 1);  // CLR1 RGBA8 through index16
    c.attrs[11].compType = 5;
    c.channels[1].matSrc = c.channels[3].matSrc = 1;
    c.tevStages[0].channel = 5;
    add("format_rgba8_indexed", c);
  }

  // Primitive classes and z-freeze.
  for (uint8_t cls = 1; cls < 4; ++cls) {
    gx::ShaderConfig c = textured_config();
    add_attr(c, 0, 0, 1, 1);
    c.flags = cls;
    add("primitive" + std::to_string(cls), c);
    c.flags |= gx::ShaderFlag_ZFreeze;  // declared, never used for lines and points
    c.texGens[0].type = 0;
    add("primitive" + std::to_string(cls) + "_zfreeze", c);
  }
  {
    gx::ShaderConfig c = textured_config();
    c.flags = gx::ShaderFlag_ZFreeze;
    add("zfreeze", c);
  }

  // Output variants: constant alpha, dual source, normal target, alpha to coverage.
  {
    gx::ShaderConfig c = textured_config();
    c.alphaCompare = {4, 127, 0, 7, 0};
    out.push_back({"variant1", c, 1});
    out.push_back({"variant2", c, 2});
    out.push_back({"normal_target_no_normal", c, 0, 1, 1});
    gx::ShaderConfig n = c;
    add_attr(n, 10, 4, 3, 12);
    out.push_back({"normal_target", n, 0, 1, 1});
    n.channels[0].lightingEnabled = 1;
    out.push_back({"normal_target_lit", n, 0, 1, 2});
    c.alphaToCoverage = 1;
    out.push_back({"a2c", c, 0, 4});
    out.push_back({"a2c_normal_target", n, 0, 4, 1});
    out.back().config.alphaToCoverage = 1;
    out.push_back({"a2c_single_sample", c, 0, 1});
    out.push_back({"a2c_dual_source", c, 2, 4});
  }
  return out;
}

}  // namespace shader_corpus
