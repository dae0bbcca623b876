#include "kestrel/gx/viewport_mode.h"

#include <atomic>

#include "kestrel/gfx/window.h"
#include "kestrel/gx/gx_state.h"

namespace kestrel::gx {

namespace {
std::atomic<int32_t> g_pendingMode{-1};  // -1: nothing queued
}

void set_viewport_mode(ViewportMode mode) { g_pendingMode.store(mode); }

void apply_viewport_mode() {
  const int32_t mode = g_pendingMode.exchange(-1);
  if (mode == -1) return;
  // One word the FIFO processor reads without a lock: a draw during the change
  // may see either mode.
  std::atomic_ref(g_gxState.viewportMode).store(mode, std::memory_order_relaxed);
  window::set_fit_efb_aspect(mode == Fit);
}

}  // namespace kestrel::gx
