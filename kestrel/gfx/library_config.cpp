/*
 * Holds the display state that the flat interface's setters write and the renderer reads. Single
 * values are independent atomics, mostly with relaxed order, so they promise nothing about each
 * other; the post-process settings, too large for that, are copied whole under a mutex. The event
 * base is a plain variable, set during start-up.
 */
#include "kestrel/gfx/library_config.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace kestrel {

namespace {
uint32_t g_userEventBase = 0;
std::atomic<float> g_renderScale{0.0f};
// Bit 32 set while a render mode is stored; its framebuffer width in bits
// 16-31 and its EFB height in bits 0-15.
std::atomic<uint64_t> g_renderModeEfb{0};
std::atomic<uint32_t> g_resampleMode{ResampleMode_Bilinear};
std::atomic<bool> g_alphaToCoverage{false};
// Written by the main thread, snapshotted for each frame's present.
std::mutex g_postMutex;
PostProcessSettings g_postProcess;
}  // namespace

uint32_t user_event_base() { return g_userEventBase; }
void set_user_event_base(uint32_t base) { g_userEventBase = base; }

// Packing both sizes into one atomic keeps a reader from pairing the width of one record with the
// height of another. 640 x 480 is stored as 0x1028001E0: bit 32, then 0x0280 and 0x01E0.
void set_render_mode_value(const void* renderMode) {
  if (renderMode == nullptr) {
    g_renderModeEfb = 0;
    return;
  }
  uint16_t width = 0, height = 0;
  std::memcpy(&width, static_cast<const uint8_t*>(renderMode) + 4, 2);
  std::memcpy(&height, static_cast<const uint8_t*>(renderMode) + 6, 2);
  g_renderModeEfb = uint64_t{1} << 32 | uint64_t{width} << 16 | height;
}

EfbSize get_efb_size() {
  const uint64_t stored = g_renderModeEfb.load();
  // Bit 32 alone decides, so a stored record of 0 x 0 is returned as such.
  if ((stored >> 32) == 0) return {640, 480};
  return {uint32_t(stored >> 16 & 0xFFFF), uint32_t(stored & 0xFFFF)};
}

float render_scale() { return g_renderScale.load(std::memory_order_relaxed); }
void set_render_scale_value(float scale) { g_renderScale.store(scale, std::memory_order_relaxed); }

uint32_t resample_mode() { return g_resampleMode.load(std::memory_order_relaxed); }
void set_resample_mode_value(uint32_t mode) { g_resampleMode.store(mode, std::memory_order_relaxed); }

bool alpha_to_coverage() { return g_alphaToCoverage.load(std::memory_order_relaxed); }
void set_alpha_to_coverage_value(bool enabled) { g_alphaToCoverage.store(enabled, std::memory_order_relaxed); }

void set_post_process_value(const PostProcessSettings& settings) {
  std::lock_guard lock(g_postMutex);
  g_postProcess = settings;
}

}  // namespace kestrel

namespace kestrel::gpu {

PostProcessSettings snapshot_post_process() {
  std::lock_guard lock(g_postMutex);
  return g_postProcess;
}

}  // namespace kestrel::gpu
