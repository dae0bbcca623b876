/*
 * Looks up each texel of an indexed copy in a palette texture on the GPU and draws the resulting
 * colour into a destination texture. initialize builds a bind group layout and a deferred pipeline
 * for each variant; the pipeline's builder assembles the WGSL from shared text plus the variant's
 * few differing strings. convert picks the pair by variant number, binds the source and palette,
 * and encodes one full-screen pass. Everything is kept in one shared State, so convert records
 * nothing before initialize or after shutdown.
 */
#include "kestrel/gfx/texture/palette_conversion.h"

#include <string>

#include "kestrel/gfx/deferred_pipeline.h"
#include "kestrel/gfx/fullscreen_pass.h"
#include "kestrel/gfx/gpu.h"
#include "kestrel/gfx/texture/texture_ref.h"
#include "kestrel/log.h"

namespace kestrel::gfx::tex_palette_conv {
namespace {

constexpr LogModule PaletteConvLog{"kestrel::gfx::tex_palette_conv"};

constexpr std::string_view kPrelude = R"(
@vertex fn vs_main(@builtin(vertex_index) index: u32) -> VertexOut {
  return fullscreen_vertex(index);
}

fn intensity(rgb: vec3f) -> f32 {
  return dot(rgb, vec3f(0.257, 0.504, 0.098)) + 16.0 / 255.0;
}

@group(0) @binding(0) var unused_sampler: sampler;
@group(0) @binding(2) var tlut: texture_2d<f32>;
)";

struct Variant {
  const char* name;
  const char* layoutName;
  // Has to agree with sourceType, Sint with texture_2d<i32> and float with texture_2d<f32>, or
  // WebGPU refuses the pipeline.
  WGPUTextureSampleType sampleType;
  const char* sourceType;
  // Float copies hold the index as a fraction of full scale, so it is multiplied back: a red of
  // 1.0 gives 255 in the 8-bit variant and 15 in the 4-bit one.
  const char* index;  // of `texel`, the loaded source texel
};

// The position is the variant number callers pass: palette_textures.cpp uses 1 for FromFloat8 and
// 2 for FromFloat4, so reordering breaks it.
constexpr Variant kVariants[3] = {
    {"TexPaletteConv Direct", "TexPaletteConv Direct Bind Group Layout", WGPUTextureSampleType_Sint,
     "texture_2d<i32>", "texel.r"},
    {"TexPaletteConv FromFloat8", "TexPaletteConv FromFloat8 Bind Group Layout",
     WGPUTextureSampleType_UnfilterableFloat, "texture_2d<f32>", "i32(texel.r * 255.0)"},
    {"TexPaletteConv FromFloat4", "TexPaletteConv FromFloat4 Bind Group Layout",
     WGPUTextureSampleType_UnfilterableFloat, "texture_2d<f32>", "i32(texel.r * 15.0)"},
};

// The source texel comes from uv scaled by the source size and rounded down: on a source 64 wide,
// a uv.x of 10.5/64 reads column 10. The index is then the column in row 0 of the palette.
std::string variant_program(const Variant& v) {
  return std::string(kFullscreenTriangle) + std::string(kPrelude) +
         "@group(0) @binding(1) var source: " + v.sourceType + ";\n" +
         "@fragment fn fs_main(in: VertexOut) -> @location(0) vec4f {\n"
         "  let texel = textureLoad(source, vec2i(floor(in.uv * vec2f(textureDimensions(source)))), 0);\n"
         "  return textureLoad(tlut, vec2i(" + v.index + ", 0), 0);\n}\n";
}

struct State {
  BindGroupLayoutRef layouts[3];
  std::unique_ptr<DeferredPipeline> pipelines[3];
  SamplerRef sampler;
};

// Never destroyed: shutdown releases the objects with the device.
State& state() {
  static State* const s = new State;
  return *s;
}

WGPUBindGroupLayoutEntry entry(uint32_t binding) {
  WGPUBindGroupLayoutEntry e = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
  e.binding = binding;
  e.visibility = WGPUShaderStage_Fragment;
  return e;
}

BindGroupLayoutRef make_layout(const Variant& v) {
  WGPUBindGroupLayoutEntry entries[3] = {entry(0), entry(1), entry(2)};
  // Matches the nearest sampler made in initialize; WebGPU refuses a linear one in this slot.
  entries[0].sampler.type = WGPUSamplerBindingType_NonFiltering;
  entries[1].texture.sampleType = v.sampleType;
  entries[1].texture.viewDimension = WGPUTextureViewDimension_2D;
  entries[2].texture.sampleType = WGPUTextureSampleType_UnfilterableFloat;
  entries[2].texture.viewDimension = WGPUTextureViewDimension_2D;
  return create_bind_group_layout(v.layoutName, entries, 3);
}

}  // namespace

void initialize() {
  State& s = state();
  for (uint32_t i = 0; i < 3; ++i) {
    const Variant& v = kVariants[i];
    s.layouts[i] = make_layout(v);
    // The builder may refer to v because kVariants is static; the layout is a raw handle that
    // State keeps alive.
    s.pipelines[i] = std::make_unique<DeferredPipeline>([&v, layout = s.layouts[i].get()] {
      const ShaderModuleRef module = create_wgsl_module(v.name, variant_program(v));
      return create_fullscreen_pipeline(v.name, module.get(), layout, WGPUTextureFormat_RGBA8Unorm);
    });
  }
  s.sampler = create_sampler("TexPaletteConv Sampler", WGPUFilterMode_Nearest);
}

void shutdown() { state() = State{}; }

// The pointers stay owned by State and dangle after shutdown or another initialize.
std::vector<DeferredPipeline*> deferred_pipelines() {
  std::vector<DeferredPipeline*> all;
  for (const auto& pipeline : state().pipelines) {
    if (pipeline) all.push_back(pipeline.get());
  }
  return all;
}

VariantPipeline variant_pipeline(uint8_t variant) {
  if (variant > 2) PaletteConvLog.fatal("invalid palette conv variant {}", variant);
  const auto& pipeline = state().pipelines[variant];
  return {pipeline ? pipeline->get() : nullptr, state().layouts[variant].get()};
}

void convert(WGPUCommandEncoder encoder, const PaletteConversion& conversion) {
  const VariantPipeline v = variant_pipeline(conversion.variant);
  // The variant was checked first, so a bad number is fatal even when a texture is missing. A
  // missing texture or pipeline leaves the destination untouched.
  if (v.pipeline == nullptr || !conversion.source || !conversion.destination || !conversion.tlut) return;
  WGPUBindGroupEntry entries[3] = {WGPU_BIND_GROUP_ENTRY_INIT, WGPU_BIND_GROUP_ENTRY_INIT,
                                   WGPU_BIND_GROUP_ENTRY_INIT};
  entries[0].binding = 0;
  // The fragment shader reads with textureLoad, but the layout declares binding 0, so the group
  // must still fill it.
  entries[0].sampler = state().sampler.get();
  entries[1].binding = 1;
  entries[1].textureView = conversion.source->view.get();
  entries[2].binding = 2;
  entries[2].textureView = conversion.tlut->view.get();
  const BindGroupRef group = create_bind_group(v.layout, entries, 3);
  encode_fullscreen_pass(encoder, "TexPaletteConv Pass", conversion.destination->attachmentView.get(),
                         v.pipeline, group.get());
}

}  // namespace kestrel::gfx::tex_palette_conv
