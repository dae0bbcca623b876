#pragma once
// The state of one shader generation, shared by its steps (vertex stage,
// lighting and texture coordinates, TEV, fog and outputs). Each step appends
// to the sections of the module skeleton; nothing outlives one generation.
#include <array>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "kestrel/gfx/pipeline/pipeline_config.h"
#include "kestrel/gx/shader_info.h"

namespace kestrel::gfx::shader_gen {

// Where a fragment goes in the skeleton.
enum Section : uint32_t {
  UniformMembers,    // `struct Uniform`, after the two viewport sizes
  TextureBindings,   // group 2
  VertexOutMembers,  // `struct VertexOutput`, after the position
  VertexParams,      // extra parameters of vs_main
  VertexBodyLate,    // colour channels and texture coordinates
  FragmentBodyLate,  // TEV stages, fog, overflow wrap, alpha test
  FragmentBodyEarly, // registers, rasterised colours, coordinates, samples
  VertexBodyEarly,   // vertex pulling, position, normal
  Structs,           // `Light`, `Fog`
  FragmentOutStruct,
  FragmentReturnType,
  FragmentEpilogue,
  kSectionCount,
};

inline constexpr uint32_t kNone = 255;  // texMap, texCoord or channel not in use
// Entries of the uniform matrix arrays: position and texture matrices
// (`postex_mtx`, the ten position matrices then the ten texture matrices) and
// normal matrices (`nrm_mtx`). Per-vertex indices reach 21 (row 63 / 3): every
// index taken from a vertex is clamped to its array in the shader itself.
inline constexpr uint32_t kPosTexMatrices = 20;
inline constexpr uint32_t kNormalMatrices = 10;

// Texgen types 2 to 9: bump mapping with light 0 to 7.
inline bool is_bump_texgen(const gx::TexGenConfig& t) { return t.type >= 2 && t.type <= 9; }

struct Gen {
  explicit Gen(const gx::ShaderConfig& c) : config(c), info(gx::build_shader_info(c)) {}

  const gx::ShaderConfig& config;
  gx::ShaderInfo info;
  uint8_t variantKind = 0;
  uint32_t sampleCount = 1;
  int32_t normalTarget = -1;

  std::array<std::string, kSectionCount> sections;
  uint32_t nextLocation = 0;
  // Per TEV register (prev, tevreg0-2): the last stage writing it clamped.
  bool colorClamped[4] = {};
  bool alphaClamped[4] = {};
  bool lastColorClamped = false;
  bool lastAlphaClamped = false;
  bool alphaToCoverage = false;
  std::string error;  // the first value that could not be translated

  uint32_t primitive_class() const { return config.primitive_class(); }
  bool has_attr(uint32_t attr) const { return config.attrs[attr].attrType != 0; }

  // One statement or member: a line break and four spaces, then the text.
  template <typename... Args>
  void line(Section s, fmt::format_string<Args...> format, Args&&... args) {
    sections[s] += "\n    ";
    fmt::format_to(std::back_inserter(sections[s]), format, std::forward<Args>(args)...);
  }
  void text(Section s, std::string_view t) { sections[s] += t; }

  // Records the first untranslatable value; generation runs on and its text
  // is thrown away.
  template <typename... Args>
  void fail(fmt::format_string<Args...> format, Args&&... args) {
    if (error.empty()) error = fmt::format(format, std::forward<Args>(args)...);
  }
};

// Vertex stage: prologue, attribute loads, binormal and tangent, position,
// normal (steps 2 to 6).
void emit_vertex_prologue(Gen& g);
void emit_attribute_loads(Gen& g);
void emit_binormal_tangent(Gen& g);
void emit_position(Gen& g);
void emit_normal(Gen& g);
// The WGSL name of attribute `attr` or its default when absent.
std::string vtx_attr_var_name(Gen& g, uint32_t attr);

// Lighting and texture coordinates (steps 11, 12, 14).
void emit_lights(Gen& g);
void emit_color_channels(Gen& g);
void emit_tex_coords(Gen& g);

// TEV stages, registers, indirect texturing and samples, overflow wrap
// (steps 9, 10, 15, 19).
void emit_tev_stages(Gen& g);
void emit_tev_registers(Gen& g);
void emit_indirect_and_samples(Gen& g);
void emit_overflow_wrap(Gen& g);

// Fog, alpha test, constant alpha and outputs (steps 17, 20, 21, 22).
void emit_fog(Gen& g);
void emit_alpha_test(Gen& g);
void emit_outputs(Gen& g);

// The fixed prelude of WGSL functions every module starts with.
std::string_view prelude();

}  // namespace kestrel::gfx::shader_gen
