/*
 * Builds the WebGPU layouts and bind groups that GX draws share, and makes the texture group for a
 * draw's shader. initialize_gx_pipeline_layout fills one process-wide set of objects in dependency
 * order: bind group layouts first, then the groups and the pipeline layout that refer to them.
 * During drawing, build_texture_bind_group reads the GX texture bindings, puts the empty texture
 * and sampler in maps that are unsampled or unbound, and returns a key from the bind-group cache.
 * release_gx_texture_state drops the objects and the GX texture state, after which initialisation
 * must run again before drawing.
 */
#include "kestrel/gfx/pipeline/gx_pipeline_layout.h"

#include <cstring>

#include "kestrel/gfx/frame_services.h"
#include "kestrel/gfx/gpu.h"
#include "kestrel/gfx/pipeline/binding_caches.h"
#include "kestrel/gfx/shared_resources.h"
#include "kestrel/gfx/texture/texture_binding.h"
#include "kestrel/gfx/texture/texture_ref.h"
#include "kestrel/gx/draw_data.h"
#include "kestrel/gx/gx_state.h"
#include "kestrel/gx/shader_info.h"

namespace kestrel::gfx {
namespace {

constexpr uint32_t kTextureMaps = 8;

// Owning references, null until initialize_gx_pipeline_layout assigns them; the getters hand out
// raw handles that do not extend their life.
struct GxLayoutObjects {
  BindGroupLayoutRef textureLayout;
  BindGroupLayoutRef uniformLayout;
  SamplerRef emptySampler;
  TextureRefHandle emptyTexture;
  TextureViewRef emptyView;
  BindGroupRef emptyTextureGroup;
  BindGroupRef uniformGroup;
  PipelineLayoutRef pipelineLayout;
};

// Never destroyed: release_gx_texture_state drops the objects with the device.
GxLayoutObjects& objects() {
  static GxLayoutObjects& o = *new GxLayoutObjects;
  return o;
}

BindGroupLayoutRef make_texture_layout() {
  WGPUBindGroupLayoutEntry entries[2 * kTextureMaps];
  for (uint32_t map = 0; map < kTextureMaps; ++map) {
    WGPUBindGroupLayoutEntry& texture = entries[2 * map] = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
    texture.binding = 2 * map;
    texture.visibility = WGPUShaderStage_Fragment;
    texture.texture = WGPU_TEXTURE_BINDING_LAYOUT_INIT;
    texture.texture.sampleType = WGPUTextureSampleType_Float;
    texture.texture.viewDimension = WGPUTextureViewDimension_2D;
    WGPUBindGroupLayoutEntry& sampler = entries[2 * map + 1] = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
    sampler.binding = 2 * map + 1;
    sampler.visibility = WGPUShaderStage_Fragment;
    sampler.sampler = WGPU_SAMPLER_BINDING_LAYOUT_INIT;
    sampler.sampler.type = WGPUSamplerBindingType_Filtering;
  }
  WGPUBindGroupLayoutDescriptor desc = WGPU_BIND_GROUP_LAYOUT_DESCRIPTOR_INIT;
  desc.label = gpu::label("GX Texture Bind Group Layout");
  desc.entryCount = std::size(entries);
  desc.entries = entries;
  return BindGroupLayoutRef::adopt(wgpuDeviceCreateBindGroupLayout(gpu::g_device, &desc));
}

// Binding 0 the uniform block, binding 1 the draw's Immediate block, each at
// its own dynamic offset.
void make_uniform_group(GxLayoutObjects& o) {
  WGPUBindGroupLayoutEntry entries[2];
  // Used for both the layout's minBindingSize and the group's entry size, which must agree: WebGPU
  // rejects a bound range smaller than the layout's minimum.
  const uint64_t sizes[2] = {kUniformBindingSize, sizeof(gx::Immediate)};
  for (uint32_t binding = 0; binding < 2; ++binding) {
    WGPUBindGroupLayoutEntry& e = entries[binding] = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
    e.binding = binding;
    e.visibility = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment;
    e.buffer = WGPU_BUFFER_BINDING_LAYOUT_INIT;
    e.buffer.type = WGPUBufferBindingType_Uniform;
    e.buffer.hasDynamicOffset = WGPU_TRUE;
    e.buffer.minBindingSize = sizes[binding];
  }
  WGPUBindGroupLayoutDescriptor layoutDesc = WGPU_BIND_GROUP_LAYOUT_DESCRIPTOR_INIT;
  layoutDesc.label = gpu::label("GX Uniform Bind Group Layout");
  layoutDesc.entryCount = 2;
  layoutDesc.entries = entries;
  o.uniformLayout = BindGroupLayoutRef::adopt(wgpuDeviceCreateBindGroupLayout(gpu::g_device, &layoutDesc));

  WGPUBindGroupEntry groupEntries[2];
  for (uint32_t binding = 0; binding < 2; ++binding) {
    WGPUBindGroupEntry& e = groupEntries[binding] = WGPU_BIND_GROUP_ENTRY_INIT;
    e.binding = binding;
    e.buffer = shared_resources()->uniformBuffer.get();
    // An explicit size, not the rest of the buffer: WebGPU adds the dynamic offset to this range,
    // and the result must still end inside the buffer.
    e.size = sizes[binding];
  }
  WGPUBindGroupDescriptor groupDesc = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
  groupDesc.label = gpu::label("GX Uniform Bind Group");
  groupDesc.layout = o.uniformLayout.get();
  groupDesc.entryCount = 2;
  groupDesc.entries = groupEntries;
  o.uniformGroup = BindGroupRef::adopt(wgpuDeviceCreateBindGroup(gpu::g_device, &groupDesc));
}

// Never written: samples as transparent black.
void make_empty_texture(GxLayoutObjects& o) {
  WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  desc.label = gpu::label("Empty texture");
  desc.size = {1, 1, 1};
  desc.format = WGPUTextureFormat_RGBA8Unorm;
  desc.usage = WGPUTextureUsage_TextureBinding;
  o.emptyTexture = TextureRefHandle::adopt(wgpuDeviceCreateTexture(gpu::g_device, &desc));
  // A null texture handle must not reach wgpuTextureCreateView; the null descriptor asks for the
  // default view of the whole texture.
  o.emptyView = TextureViewRef::adopt(o.emptyTexture ? wgpuTextureCreateView(o.emptyTexture.get(), nullptr) : nullptr);
  WGPUSamplerDescriptor sampler = WGPU_SAMPLER_DESCRIPTOR_INIT;
  sampler.label = gpu::label("Empty sampler");
  o.emptySampler = cache_sampler(sampler);
}

// Entries of one map; zero-filled so equal contents hash equal.
void set_map_entries(WGPUBindGroupEntry* entries, uint32_t map, WGPUTextureView view, WGPUSampler sampler) {
  // Map 3, for example, owns elements 6 and 7, so this clears just those two, padding included,
  // and leaves the other maps' entries alone.
  std::memset(entries + 2 * map, 0, 2 * sizeof(WGPUBindGroupEntry));
  entries[2 * map].binding = 2 * map;
  entries[2 * map].textureView = view;
  entries[2 * map + 1].binding = 2 * map + 1;
  entries[2 * map + 1].sampler = sampler;
}

// Expects all 16 entries filled, since WebGPU wants one for every binding in the layout. Unlike
// the groups held in GxLayoutObjects, the result is a cache key, not a handle.
uint64_t cache_texture_group(const WGPUBindGroupEntry* entries) {
  WGPUBindGroupDescriptor desc = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
  desc.label = gpu::label("GX Texture Bind Group");
  desc.layout = objects().textureLayout.get();
  desc.entryCount = 2 * kTextureMaps;
  desc.entries = entries;
  return cache_bind_group(desc);
}

void make_pipeline_layout(GxLayoutObjects& o) {
  // The array index is the group number, so the order must match the group indices the shaders
  // use; the uniform and texture layouts must already be made.
  const WGPUBindGroupLayout groups[3] = {shared_resources()->staticBindGroupLayout.get(), o.uniformLayout.get(),
                                         o.textureLayout.get()};
  WGPUPipelineLayoutDescriptor desc = WGPU_PIPELINE_LAYOUT_DESCRIPTOR_INIT;
  desc.label = gpu::label("GX Pipeline Layout");
  desc.bindGroupLayoutCount = 3;
  desc.bindGroupLayouts = groups;
  o.pipelineLayout = PipelineLayoutRef::adopt(wgpuDeviceCreatePipelineLayout(gpu::g_device, &desc));
}

}  // namespace

void initialize_gx_pipeline_layout() {
  GxLayoutObjects& o = objects();
  o.textureLayout = make_texture_layout();
  make_uniform_group(o);
  make_empty_texture(o);
  WGPUBindGroupEntry entries[2 * kTextureMaps];
  for (uint32_t map = 0; map < kTextureMaps; ++map)
    set_map_entries(entries, map, o.emptyView.get(), o.emptySampler.get());
  WGPUBindGroupDescriptor desc = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
  desc.label = gpu::label("GX Empty Texture Bind Group");
  desc.layout = o.textureLayout.get();
  desc.entryCount = 2 * kTextureMaps;
  desc.entries = entries;
  o.emptyTextureGroup = BindGroupRef::adopt(wgpuDeviceCreateBindGroup(gpu::g_device, &desc));
  make_pipeline_layout(o);
}

// Every object goes with the device it was made on, not with the process.
void release_gx_texture_state() {
  // Assigning a fresh struct releases every reference at once, and the getters return null from
  // here on.
  objects() = GxLayoutObjects{};
  gx::GXState& g = gx::g_gxState;
  // Only the texture reference goes; the other binding fields stay. build_texture_bind_group
  // treats a binding without a texture as empty.
  for (gx::BoundTexture& binding : g.textureBindings) binding.texture.reset();
  for (gx::LoadedTexObj& obj : g.texObjs) obj = gx::LoadedTexObj{};
  for (gx::LoadedTlut& tlut : g.tluts) tlut = gx::LoadedTlut{};
  gx::clear_texture_cache();
}

WGPUPipelineLayout gx_pipeline_layout() { return objects().pipelineLayout.get(); }
WGPUBindGroup gx_uniform_bind_group() { return objects().uniformGroup.get(); }
WGPUBindGroup gx_empty_texture_bind_group() { return objects().emptyTextureGroup.get(); }

}  // namespace kestrel::gfx

namespace kestrel::gx {

BoundTexture* get_texture_binding(int32_t map) { return &g_gxState.textureBindings[map]; }

uint64_t build_texture_bind_group(const ShaderInfo& info) {
  // A map named in either mask counts: 0b001 and 0b100 combine to 0b101, so maps 0 and 2 are
  // looked up.
  const uint32_t mask = info.sampledTextureMask | info.indTextureMask;
  if (mask == 0) return 0;
  const gfx::GxLayoutObjects& o = gfx::objects();
  WGPUBindGroupEntry entries[2 * gfx::kTextureMaps];
  for (uint32_t map = 0; map < gfx::kTextureMaps; ++map) {
    const BoundTexture& binding = *get_texture_binding(int32_t(map));
    // The shift binds before the mask test: for map 2, 0b101 & 0b100 is nonzero. A sampled map
    // with no texture bound also falls to the empty pair.
    if (binding.texture && (mask & 1u << map)) {
      // The cache keeps the sampler alive; this reference can go at once.
      const gfx::SamplerRef sampler = gfx::cache_sampler(binding.sampler_descriptor());
      gfx::set_map_entries(entries, map, binding.texture->view.get(), sampler.get());
    } else {
      // Bound textures the shader does not sample are left out, so changing one of them leaves the
      // entries, and thus the cached group, the same.
      gfx::set_map_entries(entries, map, o.emptyView.get(), o.emptySampler.get());
    }
  }
  return gfx::cache_texture_group(entries);
}

}  // namespace kestrel::gx
