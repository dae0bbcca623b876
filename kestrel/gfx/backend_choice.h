#pragma once
// The back-end walk of start-up: the configured back end first, then the whole
// fallback list, each attempt a fresh window with a WebGPU bring-up on it. Main thread.
#include <optional>
#include <span>

#include "kestrel/gfx/library_config.h"

namespace kestrel {

// D3D12, Vulkan, D3D11, Null: the order start-up tries after the configured one.
std::span<const KestrelBackend> fallback_backends();

// The back end that came up (its window and device stay), or nullopt when every
// attempt failed (no window is left).
std::optional<KestrelBackend> bring_up_backend(KestrelBackend desired, bool allowSoftwareAdapter);

// Whether the last walk found software (CPU) adapters alone, and refused them
// for want of allowSoftwareAdapter.
bool walk_refused_software_only();

}  // namespace kestrel
