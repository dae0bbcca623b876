/*
 * Takes a screenshot in stages that run at different times. The pass numbers the capture, draws
 * the frame into a private target, records a copy into a readback buffer and puts a record on a
 * pending list. After the submit, the map step gives each record to a callback, which repacks the
 * rows and files them under the capture's number; the taking side then picks the lowest number
 * present. A failure is filed in the same way, as an image without pixels, so that the caller
 * hears of it.
 */
#include "kestrel/gfx/screenshot.h"

#include "kestrel/gfx/fullscreen_pass.h"
#include "kestrel/gfx/gfx_log.h"
#include "kestrel/gfx/gpu.h"
#include "kestrel/gfx/present.h"
#include "kestrel/gfx/wgpu_ref.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace kestrel::gpu {
namespace {

// Carries its own size, stride and channel order, because the shared target may have been remade
// for another frame size by the time the buffer is mapped.
struct Capture {
  uint64_t sequence = 0;  // request order
  gfx::BufferRef buffer;
  uint32_t width = 0, height = 0, bytesPerRow = 0;
  bool bgra = false;
};

// Render worker; released by release_screenshot. Plain pointer: nothing is
// released at process exit.
struct CaptureState {
  // Kept from one capture to the next and remade when the frame's size or format changes.
  TextureWithSampler target;
  gfx::BufferRef uniforms;
  std::vector<Capture> pending;  // recorded, not yet mapped
};
CaptureState* g_capture = nullptr;
// Keeps counting across release_screenshot, so a new capture cannot overwrite an older result
// still waiting under its number.
uint64_t g_nextSequence = 0;  // render worker

std::atomic<bool> g_requested{false};

struct Image {
  std::vector<uint8_t> pixels;  // empty: the capture failed
  uint32_t width = 0, height = 0;
};
struct Result {
  std::mutex mutex;
  std::map<uint64_t, Image> ready;  // by request order
};
// Made on first use and never destroyed, so results outlive release_screenshot and a late map
// callback still has a place to put its image.
Result& result() {
  static Result* r = new Result;
  return *r;
}

CaptureState& capture_state() {
  if (g_capture == nullptr) g_capture = new CaptureState;
  return *g_capture;
}

bool is_bgra(WGPUTextureFormat format) {
  return format == WGPUTextureFormat_BGRA8Unorm || format == WGPUTextureFormat_BGRA8UnormSrgb;
}

void ensure_resources(CaptureState& s, const TextureWithSampler& source) {
  if (!s.target.texture || s.target.size.width != source.size.width ||
      s.target.size.height != source.size.height || s.target.format != source.format) {
    s.target.release();
    s.target = create_render_texture(source.size.width, source.size.height, false);
  }
  if (!s.uniforms) {
    WGPUBufferDescriptor desc = WGPU_BUFFER_DESCRIPTOR_INIT;
    desc.label = label("Screenshot Uniform Buffer");
    desc.size = sizeof(PostUniforms);
    desc.usage = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
    s.uniforms = gfx::BufferRef::adopt(wgpuDeviceCreateBuffer(g_device, &desc));
  }
}

// The queue write takes effect before any commands submitted after it, so the pass reads these
// uniforms although they are not part of the encoder.
void draw_capture(WGPUCommandEncoder encoder, CaptureState& s, const TextureWithSampler& source,
                  const PostProcessSettings& settings) {
  const PostUniforms uniforms = pack_post_uniforms(source.size.width, source.size.height, settings);
  wgpuQueueWriteBuffer(g_queue, s.uniforms.get(), 0, &uniforms, sizeof(uniforms));
  const gfx::BindGroupRef bindGroup = resample_layout_bind_group(s.uniforms.get(), sizeof(uniforms), source);
  gfx::encode_fullscreen_pass(encoder, "Screenshot render pass", s.target.view, final_pipeline(), bindGroup.get());
}

// Each capture gets a new buffer, since an earlier one may still be waiting for its map or its
// callback.
void copy_to_buffer(WGPUCommandEncoder encoder, CaptureState& s, uint64_t sequence) {
  Capture c;
  c.sequence = sequence;
  c.width = s.target.size.width;
  c.height = s.target.size.height;
  // WebGPU wants the rows of a texture-to-buffer copy at multiples of 256 bytes. A 100 x 50
  // capture has 512-byte rows and a buffer of 25,600 bytes.
  c.bytesPerRow = screenshot_bytes_per_row(c.width);
  c.bgra = is_bgra(s.target.format);
  WGPUBufferDescriptor desc = WGPU_BUFFER_DESCRIPTOR_INIT;
  desc.label = label("Screenshot readback buffer");
  desc.size = uint64_t{c.bytesPerRow} * c.height;
  desc.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
  c.buffer = gfx::BufferRef::adopt(wgpuDeviceCreateBuffer(g_device, &desc));

  WGPUTexelCopyTextureInfo from = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  from.texture = s.target.texture;
  WGPUTexelCopyBufferInfo to = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
  to.buffer = c.buffer.get();
  to.layout.bytesPerRow = c.bytesPerRow;
  to.layout.rowsPerImage = c.height;
  const WGPUExtent3D extent{c.width, c.height, 1};
  wgpuCommandEncoderCopyTextureToBuffer(encoder, &from, &to, &extent);
  s.pending.push_back(std::move(c));
}

void hand_over(uint64_t sequence, Image image) {
  Result& r = result();
  const std::lock_guard lock(r.mutex);
  r.ready[sequence] = std::move(image);
}

// Drops the row padding and puts the channels in RGBA order. At width 100, row 1 starts at byte
// 512 of the mapped range but at byte 400 of the image.
void store_pixels(const Capture& c) {
  const size_t size = size_t{c.bytesPerRow} * c.height;
  const auto* mapped = static_cast<const uint8_t*>(wgpuBufferGetConstMappedRange(c.buffer.get(), 0, size));
  if (mapped == nullptr) {
    hand_over(c.sequence, {});
    return;
  }
  std::vector<uint8_t> image(size_t{c.width} * c.height * 4);
  // Byte offsets within a source pixel: BGRA keeps red at 2 and blue at 0, RGBA the reverse; green
  // is at 1 in both.
  const int red = c.bgra ? 2 : 0, blue = c.bgra ? 0 : 2;
  for (uint32_t y = 0; y < c.height; ++y)
    for (uint32_t x = 0; x < c.width; ++x) {
      const uint8_t* in = mapped + size_t{c.bytesPerRow} * y + 4 * x;
      uint8_t* out = &image[(size_t{y} * c.width + x) * 4];
      out[0] = in[red];
      out[1] = in[1];
      // The frame's own alpha is discarded, so the image is opaque.
      out[2] = in[blue];
      out[3] = 255;
    }
  hand_over(c.sequence, {std::move(image), c.width, c.height});
}

// Owns the capture (and so the buffer) from here on.
void on_mapped(WGPUMapAsyncStatus status, WGPUStringView message, void* userdata1, void*) {
  // Frees the record on every path out, the failed map included.
  const std::unique_ptr<Capture> capture(static_cast<Capture*>(userdata1));
  if (status != WGPUMapAsyncStatus_Success) {
    Log.warn("Screenshot readback failed: {}", to_view(message));
    hand_over(capture->sequence, {});
    return;
  }
  store_pixels(*capture);
  // Must follow store_pixels, which reads through the mapped range; unmapping makes that pointer
  // invalid.
  wgpuBufferUnmap(capture->buffer.get());
}

}  // namespace

// Rounds up: width 64 gives 256 and stays there, width 65 needs 260 and gives 512.
uint32_t screenshot_bytes_per_row(uint32_t width) { return (width * 4 + 255) / 256 * 256; }

bool screenshot_format_supported(WGPUTextureFormat format) {
  return format == WGPUTextureFormat_RGBA8Unorm || format == WGPUTextureFormat_RGBA8UnormSrgb || is_bgra(format);
}

bool take_screenshot_request() { return g_requested.exchange(false); }

void screenshot_pass(WGPUCommandEncoder encoder, const PostProcessSettings& settings) {
  CaptureState& s = capture_state();
  // Numbered before the checks, so a capture that fails below still has its place in the order.
  const uint64_t sequence = g_nextSequence++;
  const TextureWithSampler* source = &frame_texture();
  // The antialiased image is used only when the setting asks for it and its target exists;
  // otherwise the plain frame texture serves.
  if (settings.antiAlias == 1 && fxaa_target() != nullptr) source = fxaa_target();
  if (source->size.width == 0 || source->size.height == 0 || final_pipeline() == nullptr) {
    hand_over(sequence, {});
    return;
  }
  // The copy reads 4 bytes a pixel; other frame formats would fail validation.
  if (!screenshot_format_supported(source->format)) {
    Log.warn("Screenshot skipped: the frame format {} is not 8 bits per channel",
             static_cast<uint32_t>(source->format));
    hand_over(sequence, {});
    return;
  }
  ensure_resources(s, *source);
  draw_capture(encoder, s, *source, settings);
  copy_to_buffer(encoder, s, sequence);
}

// Has to run after the submit: WebGPU refuses a submit that uses a buffer which is mapped or has a
// map pending.
void map_screenshot() {
  if (g_capture == nullptr) return;
  // Empties the list before the loop, so no capture is mapped twice. Each one then moves to the
  // heap, because its callback runs after this function has returned.
  for (Capture& pending : std::exchange(g_capture->pending, {})) {
    auto* capture = new Capture(std::move(pending));
    WGPUBufferMapCallbackInfo info = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
    // Not spontaneous: the callback drops the buffer, which must not happen
    // inside the buffer's own destruction when the device goes first.
    info.mode = WGPUCallbackMode_AllowProcessEvents;
    info.callback = on_mapped;
    info.userdata1 = capture;
    const WGPUBuffer buffer = capture->buffer.get();
    wgpuBufferMapAsync(buffer, WGPUMapMode_Read, 0, size_t{capture->bytesPerRow} * capture->height, info);
  }
}

// The map is sorted by number, so its first entry is the oldest finished capture; one still being
// mapped is not in it and does not hold back later ones. Erasing the entry hands each result out
// once.
bool take_screenshot_pixels(std::vector<uint8_t>& pixels, uint32_t& width, uint32_t& height) {
  Result& r = result();
  const std::lock_guard lock(r.mutex);
  if (r.ready.empty()) return false;
  Image image = std::move(r.ready.begin()->second);
  r.ready.erase(r.ready.begin());
  pixels = std::move(image.pixels);
  width = image.width;
  height = image.height;
  return true;
}

// Affects only captures not yet given to map_screenshot; those already being mapped belong to
// their callbacks. A later pass builds the state again.
void release_screenshot() {
  if (g_capture == nullptr) return;
  g_capture->target.release();
  delete g_capture;
  g_capture = nullptr;
}

}  // namespace kestrel::gpu

// The flag holds one request, not a count: the first call finds it clear and returns true, and
// further calls return false until take_screenshot_request clears it.
bool kestrel_request_screenshot() { return !kestrel::gpu::g_requested.exchange(true); }

bool kestrel_take_screenshot(uint8_t** pixels, uint32_t* width, uint32_t* height) {
  std::vector<uint8_t> image;
  uint32_t w = 0, h = 0;
  if (!kestrel::gpu::take_screenshot_pixels(image, w, h)) return false;
  uint8_t* block = image.empty() ? nullptr : static_cast<uint8_t*>(std::malloc(image.size()));
  if (block != nullptr) {
    std::memcpy(block, image.data(), image.size());
  } else {
    w = h = 0;  // failed (or no memory for it): handed out as a failure
  }
  *pixels = block;
  *width = w;
  *height = h;
  // True for a failed capture too, since its entry has been used up; the null block tells the
  // caller.
  return true;
}
