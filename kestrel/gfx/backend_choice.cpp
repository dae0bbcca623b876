/*
 * Walks the back ends, pairing a new window with a WebGPU bring-up, and stops at the first pair
 * that works.
 */
#include "kestrel/gfx/backend_choice.h"

#include "kestrel/gfx/gpu.h"
#include "kestrel/gfx/window.h"

namespace kestrel {

namespace {

constexpr KestrelBackend kFallback[] = {KestrelBackend_D3D12, KestrelBackend_Vulkan,
                                        KestrelBackend_D3D11, KestrelBackend_Null};

bool attempt(KestrelBackend backend, bool allowSoftwareAdapter) {
  if (!window::create_window(backend)) return false;
  if (gpu::initialize_webgpu(backend, allowSoftwareAdapter)) return true;
  // The next attempt creates its own window, and a failed walk must leave none.
  window::destroy_window();
  return false;
}

}  // namespace

std::span<const KestrelBackend> fallback_backends() { return kFallback; }

std::optional<KestrelBackend> bring_up_backend(KestrelBackend desired, bool allowSoftwareAdapter) {
  // Cleared once per walk, not per attempt, so walk_refused_software_only() judges the attempts
  // together.
  gpu::g_adaptersFound = {};
  // A desired back end that is in the list is tried again in its place.
  if (desired != KestrelBackend_Default && attempt(desired, allowSoftwareAdapter)) return desired;
  for (const KestrelBackend backend : kFallback) {
    if (attempt(backend, allowSoftwareAdapter)) return backend;
  }
  return std::nullopt;
}

// One accepted adapter makes this false, even if a CPU adapter was refused too.
bool walk_refused_software_only() { return gpu::g_adaptersFound.cpuRefused && !gpu::g_adaptersFound.accepted; }

}  // namespace kestrel
