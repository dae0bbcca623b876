#pragma once
// What a host's custom draw or encoder task is handed on the render worker:
// the device, its queue and the four shared buffers (each with a reference
// held for the call), and for draws the render-target layout of the pass.
#include "kestrel/gfx/render_target_layout.h"
#include "kestrel/gfx/wgpu_ref.h"

namespace kestrel::gfx {

using DeviceRef = WgpuRef<WGPUDevice, wgpuDeviceAddRef, wgpuDeviceRelease>;
using QueueRef = WgpuRef<WGPUQueue, wgpuQueueAddRef, wgpuQueueRelease>;

struct CompletionContext {
  DeviceRef device;
  QueueRef queue;
};

struct EncoderTaskContext {
  DeviceRef device;
  QueueRef queue;
  BufferRef vertexBuffer;
  BufferRef indexBuffer;
  BufferRef uniformBuffer;
  BufferRef storageBuffer;
};

struct DrawContext : EncoderTaskContext {
  RenderTargetLayout layout;
};

}  // namespace kestrel::gfx
