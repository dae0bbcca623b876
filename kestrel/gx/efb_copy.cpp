/*
 * Works out the pixel size of an EFB copy, acquires the texture that stands for its destination
 * address and has the copy and its clears recorded through ProcessorServices. Source, size, format
 * and clear values come from g_gxState, so they must be set before copyEfbToTexture runs.
 */
#include "kestrel/gx/efb_copy.h"

#include <atomic>
#include <cmath>
#include <memory>

#include "kestrel/gfx/recorder.h"
#include "kestrel/gfx/texture/copy_textures.h"
#include "kestrel/gx/gx_state.h"
#include "kestrel/gx/processor_services.h"
#include "kestrel/gx/viewport.h"
#include "kestrel/gx/viewport_mode.h"

namespace kestrel::gx {
namespace {

constexpr uint32_t kPixelFormatRGBA6Z24 = 1;  // the only EFB format with alpha

// Rounds to the nearest pixel but keeps at least one: with a target of 1280 over a logical 640, a
// side of 5 becomes 10; with 160 over 640, a side of 1 gives 0.25, rounds to 0 and returns 1.
uint32_t scale_side(uint32_t side, uint32_t target, uint32_t logical) {
  const long scaled = std::lroundf(float(side) * (float(target) / float(logical)));
  return scaled < 1 ? 1 : uint32_t(scaled);
}

}  // namespace

CopySize scaleCopySize(uint32_t width, uint32_t height) {
  if (std::atomic_ref(g_gxState.viewportMode).load(std::memory_order_relaxed) == Native) return {width, height};
  const LogicalSize logical = get_logical_viewport_size();
  const gfx::TargetSize target = gfx::current_render_target_size();
  if (logical.width == 0 || logical.height == 0 || target.width == 0 || target.height == 0) return {width, height};
  return {scale_side(width, target.width, logical.width), scale_side(height, target.height, logical.height)};
}

void copyEfbToTexture(uint64_t destination, bool clear) {
  const GXState& g = g_gxState;
  const Scissor rect = scale_scissor({int32_t(g.copySrc[0]), int32_t(g.copySrc[1]), int32_t(g.copySrc[2]),
                                      int32_t(g.copySrc[3])});
  const CopySize size = scaleCopySize(g.copyDstWidth, g.copyDstHeight);
  CopyDestination& target = acquire_copy_texture({destination, size.width, size.height, g.copyDstFormat});
  // The unscaled GX size is kept beside the texture, which was acquired with the scaled one.
  target.info.copyWidth = g.copyDstWidth;
  target.info.copyHeight = g.copyDstHeight;
  target.info.efbFormat = g.efbPixelFormat;
  std::shared_ptr<gfx::TextureRef> texture = target.texture;  // held until the copy is recorded

  const bool clearColor = clear && g.colorUpdate;
  const bool clearAlpha = clear && g.efbPixelFormat == kPixelFormatRGBA6Z24 && g.alphaUpdate;
  const bool clearDepth = clear && g.depthUpdate;
  // The 24-bit clear value 0xFFFFFF becomes 0.0, and 0 becomes 1.0.
  const float depth = 1.0f - float(g.clearDepth) / 16777215.0f;  // the targets keep depth reversed
  processor_services().record_efb_copy(std::move(texture), rect, clearColor, clearAlpha, clearDepth, g.clearColor,
                                       depth, g.copyDstFormat, g.efbPixelFormat);
}

}  // namespace kestrel::gx
