#pragma once
// The GPU passes after an EFB copy: one full-screen pipeline per GX copy
// format that needs its colour or depth turned into the copy's channels, a
// plain blit for the rest, and depth snapshots (module
// "kestrel::gfx::tex_copy_conv").
//
// Threads: initialize and shutdown on the main thread with no frame in
// flight (frame_services.h); passes are encoded on the render worker;
// has_conversion is also asked on the FIFO processor (the table only changes
// in initialize and shutdown). The pipelines are deferred
// (deferred_pipeline.h).
#include <cstdint>
#include <memory>

#include "webgpu/webgpu.h"

namespace kestrel::gfx {
struct TextureRef;
}

namespace kestrel::gfx::tex_copy_conv {

// What the executor hands over for one recorded copy.
struct CopyConversion {
  uint32_t format = 0;     // GX copy format
  int32_t efbFormat = 0;   // EFB pixel format
  WGPUTextureView source = nullptr;  // EFB colour, or EFB depth for depth formats
  uint32_t uniformOffset = 0;        // the copy's block in the shared uniform buffer
  uint32_t uniformSize = 0;
  std::shared_ptr<TextureRef> destination;  // drawn into through its attachment view
  uint8_t linear = 0;  // 1: the copy is scaled, sample linearly
  uint32_t sampleCount = 1;       // of the source
  WGPUExtent3D sourceSize{0, 0, 1};  // needed for a multisampled depth source only
};

bool has_conversion(uint32_t format);
// The GX copy formats that read the EFB's depth.
bool is_depth_format(uint32_t format);
// Fatal without a pipeline for the format. A multisampled depth source is
// snapshotted (sample 0) first.
void convert(WGPUCommandEncoder encoder, const CopyConversion& conversion);
void blit(WGPUCommandEncoder encoder, const CopyConversion& conversion);
bool depth_snapshot_supported();
// Depth into a single-channel float target (R32Float).
void snapshot_depth(WGPUCommandEncoder encoder, WGPUTextureView source, uint32_t sampleCount,
                    WGPUTextureView target);

}  // namespace kestrel::gfx::tex_copy_conv
