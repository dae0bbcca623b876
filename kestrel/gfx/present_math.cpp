// The numbers of presentation: the letterbox rectangle and its scissor, the
// crop rectangle and the packing of the post-process uniforms.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "kestrel/gfx/library.h"
#include "kestrel/gfx/present.h"

namespace kestrel::gpu {

namespace {

// Written by the main thread, read by the render worker; a reader may see a
// mix of an old and a new rectangle for one frame.
std::atomic<float> g_crop[4] = {0.0f, 0.0f, 1.0f, 1.0f};

// Turns a pixel edge into an integer from 0 to limit. The fraction is cut off, so callers apply
// floor or ceil first.
uint32_t clamp_edge(double value, uint32_t limit) {
  // std::clamp would pass a NaN through, and converting that to an integer is undefined. Infinity
  // also becomes 0 here, not the limit.
  if (!std::isfinite(value)) return 0;
  return uint32_t(std::clamp(value, 0.0, double(limit)));
}

}  // namespace

// Tries the full surface width first and falls back to the full height when the frame would be too
// tall. A 640 x 480 frame on a 1920 x 1080 surface would need 1440 rows, so the height becomes
// 1080, the width 640 * 1080 / 480 = 1440, and x = 240, y = 0.
LetterboxRect letterbox_rect(uint32_t surfaceWidth, uint32_t surfaceHeight, uint32_t frameWidth,
                             uint32_t frameHeight) {
  // This also keeps the divisions below away from zero.
  if (surfaceWidth == 0 || surfaceHeight == 0 || frameWidth == 0 || frameHeight == 0) return {};
  // Doubles, because the product of two 32-bit sizes can exceed 32 bits.
  const double W = surfaceWidth, w = frameWidth, h = frameHeight;
  // The minimum of 1 keeps an extremely wide frame from rounding down to no rows at all.
  const uint32_t heightFit = std::max<uint32_t>(1, uint32_t(std::lround(W * h / w)));
  uint32_t height = std::min(heightFit, surfaceHeight);
  uint32_t width = surfaceWidth;
  // An exact fit takes this branch too, and rounding can then narrow the width: a 3 x 1 frame on a
  // 100 x 33 surface has a height fit of 33 and ends up 99 wide.
  if (heightFit >= surfaceHeight) {
    const uint32_t widthFit = std::max<uint32_t>(1, uint32_t(std::lround(w * height / h)));
    width = std::min(widthFit, surfaceWidth);
  }
  // Integer halves keep the rectangle on whole pixels; an odd leftover pixel goes to the right or
  // bottom bar.
  const uint32_t x = (surfaceWidth - width) / 2;
  const uint32_t y = (surfaceHeight - height) / 2;
  return {float(x), float(y), float(width), float(height), 0.0f, 1.0f};
}

// Rounds outwards, so pixels the rectangle only partly covers stay inside: x = 10.5 with width 20
// gives the columns from 10 up to 31, a width of 21.
PixelRect letterbox_scissor(const LetterboxRect& rect, uint32_t targetWidth, uint32_t targetHeight) {
  const uint32_t x0 = clamp_edge(std::floor(double(rect.x)), targetWidth);
  const uint32_t y0 = clamp_edge(std::floor(double(rect.y)), targetHeight);
  // The far edge is kept at or beyond the near one. Otherwise a negative width, or a non-finite
  // edge turned into 0, would make the unsigned subtraction below wrap to a huge size.
  const uint32_t x1 = std::max(x0, clamp_edge(std::ceil(double(rect.x) + rect.width), targetWidth));
  const uint32_t y1 = std::max(y0, clamp_edge(std::ceil(double(rect.y) + rect.height), targetHeight));
  return {x0, y0, x1 - x0, y1 - y0};
}

void set_letterbox_viewport(WGPURenderPassEncoder pass, const LetterboxRect& rect, uint32_t targetWidth,
                            uint32_t targetHeight) {
  wgpuRenderPassEncoderSetViewport(pass, rect.x, rect.y, rect.width, rect.height, rect.minDepth,
                                   rect.maxDepth);
  // The viewport keeps the unclamped rectangle so the image is not rescaled; only the scissor is
  // cut to the target, as WebGPU requires of a scissor.
  const PixelRect scissor = letterbox_scissor(rect, targetWidth, targetHeight);
  wgpuRenderPassEncoderSetScissorRect(pass, scissor.x, scissor.y, scissor.width, scissor.height);
}

// Relaxed loads suffice, since the four numbers publish no other data.
CropRect crop_rect() {
  return {g_crop[0].load(std::memory_order_relaxed), g_crop[1].load(std::memory_order_relaxed),
          g_crop[2].load(std::memory_order_relaxed), g_crop[3].load(std::memory_order_relaxed)};
}

PostUniforms pack_post_uniforms(uint32_t width, uint32_t height, const PostProcessSettings& settings) {
  // NaN clamps to 0 here: no sharpening.
  const float sharpness = settings.sharpness > 0.0f ? std::min(settings.sharpness, 1.0f) : 0.0f;
  // Zeroed first, because the flags are built up with |= below.
  PostUniforms u{};
  u.size[0] = float(width);
  u.size[1] = float(height);
  // A zero size divides by 1 instead, so the inverse stays finite while size itself remains 0.
  u.invSize[0] = 1.0f / float(std::max<uint32_t>(width, 1));
  u.invSize[1] = 1.0f / float(std::max<uint32_t>(height, 1));
  // Sharpness 0 to 1 maps to -1/8 to -1/5; 0.5 gives -1 / 6.5, about -0.154. The clamp above keeps
  // the divisor between 5 and 8.
  u.sharpPeak = -1.0f / (8.0f - 3.0f * sharpness);
  u.brightness = settings.brightness;
  u.contrast = settings.contrast;
  // The floor of 0.05 limits the inverse to about 20 and keeps a zero or negative gamma from
  // dividing by zero or flipping the sign.
  u.invGamma = 1.0f / std::max(settings.gamma, 0.05f);
  u.saturation = settings.saturation;
  if (sharpness > 0.0f) u.flags |= PostFlag_Sharpen;
  // Written as "not equal" so that a NaN counts as a change.
  if (!(settings.brightness == 0.0f) || !(settings.contrast == 1.0f) || !(settings.gamma == 1.0f) ||
      !(settings.saturation == 1.0f)) {
    u.flags |= PostFlag_Colour;
  }
  // The flag needs both a mode from 1 to 3 and a positive strength; a NaN strength fails the
  // comparison and leaves it off.
  if (settings.colorBlindMode >= 1 && settings.colorBlindMode <= 3 && settings.colorBlindStrength > 0.0f) {
    u.flags |= PostFlag_ColourBlind;
  }
  u.colorblind = settings.colorBlindMode;
  u.colorblindStrength = std::clamp(settings.colorBlindStrength, 0.0f, 1.0f);
  return u;
}

// False means every setting is neutral, and encode_present then uses the plain copy pipeline.
// These tests go with the flags set in pack_post_uniforms, so a new setting needs an entry in both
// places. A NaN brightness, contrast, gamma or saturation counts as a change; a NaN sharpness does
// not.
bool final_pass_used(const PostProcessSettings& s) {
  return s.sharpness > 0.0f || !(s.brightness == 0.0f) || !(s.contrast == 1.0f) || !(s.gamma == 1.0f) ||
         !(s.saturation == 1.0f) || (s.colorBlindMode != 0 && s.colorBlindStrength > 0.0f);
}

}  // namespace kestrel::gpu

// An empty, reversed or NaN rectangle resets the crop to the whole frame, since every comparison
// with NaN is false: (0.5, 0, 0.5, 1) is stored as (0, 0, 1, 1). Values outside 0 to 1 are stored
// as given if they are in order.
void kestrel_set_crop_rect(float x0, float y0, float x1, float y1) {
  const bool valid = x0 < x1 && y0 < y1;
  const float crop[4] = {valid ? x0 : 0.0f, valid ? y0 : 0.0f, valid ? x1 : 1.0f, valid ? y1 : 1.0f};
  for (int i = 0; i < 4; ++i) kestrel::gpu::g_crop[i].store(crop[i], std::memory_order_relaxed);
}
