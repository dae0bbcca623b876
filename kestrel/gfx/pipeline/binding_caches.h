#pragma once
// Bind groups and samplers by content. Recording asks for a bind group by its
// descriptor and records the 64-bit key; frame execution turns the key back
// into the bind group. Equal descriptors (labels aside) give the same object.
// Bind groups no frame used for more than 32 frames are released every 16th
// frame; samplers live until clear_binding_caches.
//
// Threads: cache_bind_group on the FIFO processor; get_bind_group and eviction
// on the render worker; cache_sampler on the FIFO processor and main threads.
// Each cache has its own mutex, never held together; WebGPU objects are
// created and released inside them.
#include <cstdint>

#include "kestrel/gfx/wgpu_ref.h"
#include "webgpu/webgpu.h"

namespace kestrel::gfx {

// Entries must be zero-filled records: their bytes, padding included, are the key.
uint64_t cache_bind_group(const WGPUBindGroupDescriptor& descriptor);
// Null for a key the cache does not hold (no recorded key is ever missing).
BindGroupRef get_bind_group(uint64_t key);
SamplerRef cache_sampler(const WGPUSamplerDescriptor& descriptor);

uint64_t bind_group_key(const WGPUBindGroupDescriptor& descriptor);
uint64_t sampler_key(const WGPUSamplerDescriptor& descriptor);

}  // namespace kestrel::gfx
