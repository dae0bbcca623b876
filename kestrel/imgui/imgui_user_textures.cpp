// Pictures the host hands ImGui to draw. The texture and its staging copy are
// made on the main thread; the copy into the texture is queued on the render
// worker, so it runs before any frame posted after it.
#include <SDL3/SDL_render.h>

#include <cstring>

#include "kestrel/gfx/gpu.h"
#include "kestrel/gfx/render_worker.h"
#include "kestrel/gfx/window.h"
#include "kestrel/imgui/imgui.h"
#include "kestrel/imgui/imgui_log.h"
#include "kestrel/imgui/imgui_state.h"

namespace kestrel::imgui {

namespace {

// Must stay a power-free constant of the rounding in add_gpu_texture, which works for any positive
// step because it divides and multiplies back.
constexpr uint32_t kRowAlignment = 256;  // WebGPU's bytes-per-row step for buffer copies

// The renderer's texture is filled at once here, with no task posted. The pixels are read as
// tightly packed rows, width * 4 bytes apart.
ImTextureID add_sdl_texture(SDL_Renderer* renderer, uint32_t width, uint32_t height, const uint8_t* pixels) {
  // ABGR8888 names a packed 32-bit value, so on a little-endian machine its bytes lie in memory as
  // R, G, B, A, the order of the caller's pixels.
  SDL_Texture* texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC,
                                           static_cast<int>(width), static_cast<int>(height));
  if (texture == nullptr) {
    Log.error("ImGui texture {}x{} could not be made: {}", width, height, SDL_GetError());
    return ImTextureID_Invalid;
  }
  SDL_UpdateTexture(texture, nullptr, pixels, static_cast<int>(width * 4));
  SDL_SetTextureScaleMode(texture, SDL_SCALEMODE_LINEAR);
  // The returned id is the bare pointer and owns nothing; this list is what lets
  // destroy_user_textures free the texture.
  detail::state().sdlTextures.push_back(texture);
  return reinterpret_cast<ImTextureID>(texture);
}

// The pixels are copied into the staging buffer before this returns, so the caller's array need
// not outlive the call. The id handed back is the view's pointer, valid while the state holds the
// view.
ImTextureID add_gpu_texture(uint32_t width, uint32_t height, const uint8_t* pixels) {
  WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  desc.label = gpu::label("imgui texture");
  desc.size = {width, height, 1};
  desc.format = WGPUTextureFormat_RGBA8Unorm;
  desc.usage = WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding;
  gfx::TextureRefHandle texture = gfx::TextureRefHandle::adopt(wgpuDeviceCreateTexture(gpu::g_device, &desc));
  WGPUTextureViewDescriptor viewDesc = WGPU_TEXTURE_VIEW_DESCRIPTOR_INIT;
  viewDesc.label = gpu::label("imgui texture view");
  viewDesc.format = WGPUTextureFormat_RGBA8Unorm;
  viewDesc.dimension = WGPUTextureViewDimension_2D;
  // A null texture gives a null view, so the test of the view below covers both.
  gfx::TextureViewRef view =
      gfx::TextureViewRef::adopt(texture ? wgpuTextureCreateView(texture.get(), &viewDesc) : nullptr);

  const uint32_t row = width * 4;
  // Rounds the row up to the next step: width 100 gives 400 bytes and a pitch of 512, while width
  // 64 gives exactly 256 and stays there.
  const uint32_t pitch = (row + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
  WGPUBufferDescriptor bufferDesc = WGPU_BUFFER_DESCRIPTOR_INIT;
  bufferDesc.label = gpu::label("imgui texture upload buffer");
  bufferDesc.size = uint64_t{pitch} * height;
  bufferDesc.usage = WGPUBufferUsage_CopySrc;
  // Mapping at creation lets the rows be written straight away, without waiting for an
  // asynchronous map.
  bufferDesc.mappedAtCreation = true;
  gfx::BufferRef buffer = gfx::BufferRef::adopt(wgpuDeviceCreateBuffer(gpu::g_device, &bufferDesc));
  auto* mapped = buffer ? static_cast<uint8_t*>(wgpuBufferGetMappedRange(buffer.get(), 0, bufferDesc.size)) : nullptr;
  // Nothing is in the state yet, so on failure the local handles release whatever was made.
  if (!view || mapped == nullptr) {
    Log.error("ImGui texture {}x{} could not be made", width, height);
    return ImTextureID_Invalid;
  }
  // Row by row because the strides differ: source rows are packed, staging rows start a pitch
  // apart.
  for (uint32_t y = 0; y < height; ++y) std::memcpy(mapped + size_t{pitch} * y, pixels + size_t{row} * y, row);

  // The handles are captured by value, so the buffer outlives this function and the texture can
  // still be moved into the state below.
  gfx::render_worker::post_task([buffer, texture, width, height, pitch] {
    // WebGPU refuses a submit that uses a mapped buffer, so this comes before the copy is
    // submitted.
    wgpuBufferUnmap(buffer.get());
    WGPUCommandEncoderDescriptor encoderDesc = WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT;
    encoderDesc.label = gpu::label("imgui texture upload encoder");
    gfx::CommandEncoderRef encoder =
        gfx::CommandEncoderRef::adopt(wgpuDeviceCreateCommandEncoder(gpu::g_device, &encoderDesc));
    WGPUTexelCopyBufferInfo from = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
    from.buffer = buffer.get();
    from.layout.bytesPerRow = pitch;
    from.layout.rowsPerImage = height;
    WGPUTexelCopyTextureInfo to = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
    to.texture = texture.get();
    const WGPUExtent3D extent{width, height, 1};
    wgpuCommandEncoderCopyBufferToTexture(encoder.get(), &from, &to, &extent);
    WGPUCommandBufferDescriptor commandsDesc = WGPU_COMMAND_BUFFER_DESCRIPTOR_INIT;
    commandsDesc.label = gpu::label("imgui texture upload command buffer");
    gfx::CommandBufferRef commands =
        gfx::CommandBufferRef::adopt(wgpuCommandEncoderFinish(encoder.get(), &commandsDesc));
    WGPUCommandBuffer list = commands.get();
    wgpuQueueSubmit(gpu::g_queue, 1, &list);
  });
  detail::State& s = detail::state();
  // Read before the view is moved into the state, since the local handle no longer holds it
  // afterwards.
  const ImTextureID id = reinterpret_cast<ImTextureID>(view.get());
  s.gpuTextures.push_back(std::move(texture));
  s.gpuViews.push_back(std::move(view));
  return id;
}

}  // namespace

// Zero sizes and null pixels are turned away before either back end is touched. Otherwise
// rgba8Pixels must hold width * height * 4 bytes.
ImTextureID add_texture(uint32_t width, uint32_t height, const uint8_t* rgba8Pixels) {
  if (width == 0 || height == 0 || rgba8Pixels == nullptr) return ImTextureID_Invalid;
  if (detail::state().usingSdlRenderer) {
    SDL_Renderer* renderer = window::get_sdl_renderer();
    return renderer != nullptr ? add_sdl_texture(renderer, width, height, rgba8Pixels) : ImTextureID_Invalid;
  }
  return add_gpu_texture(width, height, rgba8Pixels);
}

namespace detail {

// SDL textures are raw pointers and need an explicit destroy, while the WebGPU handles release
// themselves when cleared. SDL textures belong to their renderer, so this has to run while it
// still exists. The lists end empty, so a second call does nothing.
void destroy_user_textures() {
  State& s = state();
  for (SDL_Texture* texture : s.sdlTextures) SDL_DestroyTexture(texture);
  s.sdlTextures.clear();
  s.gpuViews.clear();
  s.gpuTextures.clear();
}

}  // namespace detail

}  // namespace kestrel::imgui
