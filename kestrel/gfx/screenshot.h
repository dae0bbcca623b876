#pragma once
// Screenshot capture as the present job drives it: when a screenshot was
// requested, the frame is rendered once more with its post-processing (no
// letterbox, crop, resampling or overlay) into an offscreen target, copied to
// a readable buffer and handed out as tightly packed RGBA8 rows.
//
// Threads: kestrel_request_screenshot and kestrel_take_screenshot on the main
// thread; the pass and the map on the render worker; the result is handed over
// under a mutex.
#include "kestrel/gfx/library_config.h"
#include "webgpu/webgpu.h"

#include <cstdint>
#include <vector>

extern "C" {
// The next present also captures the frame.
void kestrel_request_screenshot();
// The newest finished capture, once: RGBA8 rows in a malloc'ed block the
// caller frees. False (outputs untouched) when none is ready.
bool kestrel_take_screenshot(uint8_t** pixels, uint32_t* width, uint32_t* height);
}

namespace kestrel::gpu {

// The smallest multiple of 256 that holds `width` RGBA8 pixels.
uint32_t screenshot_bytes_per_row(uint32_t width);
// Whether a frame in `format` can be read back as 4 bytes a pixel.
bool screenshot_format_supported(WGPUTextureFormat format);

void screenshot_pass(WGPUCommandEncoder encoder, const PostProcessSettings& settings);
void map_screenshot();
bool take_screenshot_pixels(std::vector<uint8_t>& pixels, uint32_t& width, uint32_t& height);
// The target, uniform buffer and any pending buffer (shutdown, worker drained).
void release_screenshot();

}  // namespace kestrel::gpu
