#pragma once
// One GPU texture, always held by std::shared_ptr: every holder (texture
// caches, the eight GX texture bindings, recorded commands) keeps it alive, and
// the last release destroys the views and the texture. Any thread may hold a
// reference; the fields are set when it is made.
#include <cstdint>

#include "kestrel/gfx/wgpu_ref.h"
#include "webgpu/webgpu.h"

namespace kestrel::gfx {

struct TextureRef {
  TextureRefHandle texture;
  TextureViewRef view;            // for sampling
  TextureViewRef attachmentView;  // render and resolve textures only: the same view as `view`
  WGPUExtent3D size{0, 1, 1};     // level 0
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;
  uint32_t mipCount = 1;
  int32_t gxFormat = -1;         // the GXTexFmt it was made for, -1 when not GX texel data
  uint8_t hasArbitraryMips = 0;  // mip levels are hand-made, not filtered
  uint8_t isReplacement = 0;
};

}  // namespace kestrel::gfx
