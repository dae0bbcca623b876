#include "kestrel/gx/viewport.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>

#include "kestrel/gfx/library_config.h"
#include "kestrel/gfx/recorder.h"
#include "kestrel/gx/gx_state.h"
#include "kestrel/gx/viewport_mode.h"
#include "kestrel/gx/viewport_push.h"

namespace kestrel::gx {
namespace {

// A NaN counts as a change.
bool same(float a, float b) { return a == b; }

struct Scale {
  float x = 1, y = 1;
  uint32_t targetWidth = 0, targetHeight = 0;
};

// No scale in Native mode or while a size has a zero side.
std::optional<Scale> current_scale() {
  // Written by the main thread: a draw during a mode change may see either mode.
  if (std::atomic_ref(g_gxState.viewportMode).load(std::memory_order_relaxed) == Native) return std::nullopt;
  const LogicalSize logical = get_logical_viewport_size();
  const gfx::TargetSize target = gfx::current_render_target_size();
  if (logical.width == 0 || logical.height == 0 || target.width == 0 || target.height == 0) return std::nullopt;
  return Scale{float(target.width) / float(logical.width), float(target.height) / float(logical.height),
               target.width, target.height};
}

}  // namespace

LogicalSize get_logical_viewport_size() {
  if (gfx::is_offscreen_active()) {
    const gfx::TargetSize target = gfx::current_render_target_size();
    return {target.width, target.height};
  }
  const EfbSize efb = get_efb_size();
  return {efb.width, efb.height};
}

Viewport scale_viewport(const Viewport& v) {
  const std::optional<Scale> s = current_scale();
  if (!s) return v;
  return {v.x * s->x, v.y * s->y, v.width * s->x, v.height * s->y, v.near, v.far};
}

Scissor scale_scissor(const Scissor& r) {
  const std::optional<Scale> s = current_scale();
  if (!s) return r;
  const auto w = int64_t(s->targetWidth), h = int64_t(s->targetHeight);
  const int64_t x0 = std::clamp<int64_t>(int64_t(std::floor(float(r.x) * s->x)), 0, w);
  const int64_t y0 = std::clamp<int64_t>(int64_t(std::floor(float(r.y) * s->y)), 0, h);
  const int64_t x1 = std::min(std::max(int64_t(std::ceil(float(int64_t(r.x) + r.width) * s->x)), x0), w);
  const int64_t y1 = std::min(std::max(int64_t(std::ceil(float(int64_t(r.y) + r.height) * s->y)), y0), h);
  return {int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
}

// Every value reaches the uniform block: x, width and height the viewport
// sizes and fog range, y, near and far the z-freeze plane.
void set_viewport(const Viewport& viewport) {
  GXState& g = g_gxState;
  const Viewport& old = g.viewport;
  if (!same(viewport.x, old.x) || !same(viewport.y, old.y) || !same(viewport.width, old.width) ||
      !same(viewport.height, old.height) || !same(viewport.near, old.near) || !same(viewport.far, old.far))
    g.dirty |= kDirtyUniforms;
  g.viewport = viewport;
  push_viewport(scale_viewport(viewport));
}

void set_scissor(const Scissor& scissor) {
  g_gxState.scissor = scissor;
  push_scissor(scale_scissor(scissor));
}

}  // namespace kestrel::gx
