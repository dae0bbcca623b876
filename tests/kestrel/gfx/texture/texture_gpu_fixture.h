#pragma once
// The graphics core on a real Dawn device (lavapipe) for the texture side:
// the core feature set on (depth copies and snapshots exist), RGBA8 render
// targets, and a frame open for uploads and conversions.
#include "kestrel/gfx/gpu.h"
#include "kestrel/gfx/texture/texture_ref.h"
#include "kestrel/gfx/texture/texture_binding.h"
#include "kestrel/gx/gx_state.h"
#include "kestrel/gx/shader_info.h"
#include "tests/kestrel/gfx/core_fixture.h"

namespace kestrel_test {

class TextureGpuFixture : public CoreFixture {
 protected:
  void SetUp() override {
    kestrel::gpu::g_features.coreFeaturesAndLimits = true;
    kestrel::gpu::g_graphicsConfig.surfaceConfiguration.format = WGPUTextureFormat_RGBA8Unorm;
    CoreFixture::SetUp();
  }
  void TearDown() override {
    CoreFixture::TearDown();
    kestrel::gpu::g_features = {};
  }

  // Ends the open frame and waits until the GPU ran it.
  void run_frame() {
    end_frame();
    kestrel::gfx::render_worker::flush();
  }

  // Binds map 0 as a draw sampling it would, after loading `o` into slot 0.
  static std::shared_ptr<kestrel::gfx::TextureRef> bind(const kestrel::gx::LoadedTexObj& o) {
    kestrel::gx::g_gxState.texObjs[0] = o;
    kestrel::gx::ShaderInfo info;
    info.sampledTextureMask = 1;
    kestrel::gx::bind_textures(info);
    return kestrel::gx::g_gxState.textureBindings[0].texture;
  }

  std::vector<uint8_t> read(const kestrel::gfx::TextureRef& texture, uint32_t texelBytes = 4, uint32_t level = 0) {
    const uint32_t w = std::max(1u, texture.size.width >> level), h = std::max(1u, texture.size.height >> level);
    return device_->read_texels(texture.texture.get(), w, h, texelBytes, level);
  }
};

}  // namespace kestrel_test
