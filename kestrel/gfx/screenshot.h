#pragma once
// Screenshot capture as the present job drives it: when a screenshot was
// requested, the frame is rendered once more with its post-processing (no
// letterbox, crop, resampling or overlay) into an offscreen target, copied to
// a readable buffer and handed out as tightly packed RGBA8 rows.
//
// Threads: kestrel_request_screenshot and kestrel_take_screenshot on the main
// thread, where kestrel_end_frame takes the request into the frame; the pass
// and the map on the render worker; results are handed over, oldest first,
// under a mutex.
#include "kestrel/gfx/library_config.h"
#include "webgpu/webgpu.h"

#include <cstdint>
#include <vector>

extern "C" {
// The frame ended next also captures its present. False when this request
// joined one already made for that frame (one capture serves both).
bool kestrel_request_screenshot();
// The oldest finished capture, once, in request order: RGBA8 rows in a
// malloc'ed block the caller frees, or a null block and 0 x 0 for a capture
// that failed. False (outputs untouched) when none is ready.
bool kestrel_take_screenshot(uint8_t** pixels, uint32_t* width, uint32_t* height);
}

namespace kestrel::gpu {

// The smallest multiple of 256 that holds `width` RGBA8 pixels.
uint32_t screenshot_bytes_per_row(uint32_t width);
// Whether a frame in `format` can be read back as 4 bytes a pixel.
bool screenshot_format_supported(WGPUTextureFormat format);

// Whether a capture was requested since the last call (main thread).
bool take_screenshot_request();
// Records one capture of the frame; a capture that cannot be made hands over a failure.
void screenshot_pass(WGPUCommandEncoder encoder, const PostProcessSettings& settings);
// Maps every capture recorded since the last call (after the submit).
void map_screenshot();
// The oldest finished capture; `pixels` empty when it failed.
bool take_screenshot_pixels(std::vector<uint8_t>& pixels, uint32_t& width, uint32_t& height);
// The target, uniform buffer and any pending buffer (shutdown, worker drained).
void release_screenshot();

}  // namespace kestrel::gpu
