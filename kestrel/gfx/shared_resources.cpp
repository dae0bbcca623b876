#include "kestrel/gfx/shared_resources.h"

#include <algorithm>
#include <initializer_list>

#include "kestrel/gfx/gfx_log.h"
#include "kestrel/gfx/gpu.h"
#include "kestrel/gfx/staging_layout.h"

namespace kestrel::gfx {

namespace {

// CopySrc beside the usages the frame needs lets tools and tests read back
// what the frame's staging copies delivered. With `unclearedMap`, the buffer
// is mapped at creation and unmapped at once, which the device takes as
// written: no clear, no page of it touched before a frame copies there.
BufferRef make_buffer(WGPUDevice device, const char* name, uint64_t size, WGPUBufferUsage usage,
                      bool unclearedMap) {
  WGPUBufferDescriptor desc = WGPU_BUFFER_DESCRIPTOR_INIT;
  desc.label = gpu::label(name);
  desc.size = size;
  desc.usage = usage | WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc;
  if (unclearedMap) {
    desc.usage |= WGPUBufferUsage_MapWrite;
    desc.mappedAtCreation = true;
  }
  BufferRef buffer = BufferRef::adopt(wgpuDeviceCreateBuffer(device, &desc));
  if (buffer && unclearedMap) wgpuBufferUnmap(buffer.get());
  return buffer;
}

WGPUBindGroupLayoutEntry storage_entry(uint32_t binding, WGPUShaderStage visibility) {
  WGPUBindGroupLayoutEntry entry = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
  entry.binding = binding;
  entry.visibility = visibility;
  entry.buffer = WGPU_BUFFER_BINDING_LAYOUT_INIT;
  entry.buffer.type = WGPUBufferBindingType_ReadOnlyStorage;
  return entry;
}

BindGroupLayoutRef make_layout(WGPUDevice device, const char* name, const WGPUBindGroupLayoutEntry* entries,
                               size_t count) {
  WGPUBindGroupLayoutDescriptor desc = WGPU_BIND_GROUP_LAYOUT_DESCRIPTOR_INIT;
  desc.label = gpu::label(name);
  desc.entryCount = count;
  desc.entries = entries;
  return BindGroupLayoutRef::adopt(wgpuDeviceCreateBindGroupLayout(device, &desc));
}

WGPUBindGroupEntry buffer_entry(uint32_t binding, WGPUBuffer buffer, uint64_t size) {
  WGPUBindGroupEntry entry = WGPU_BIND_GROUP_ENTRY_INIT;
  entry.binding = binding;
  entry.buffer = buffer;
  entry.offset = 0;
  entry.size = size;
  return entry;
}

BindGroupRef make_group(WGPUDevice device, const char* name, WGPUBindGroupLayout layout,
                        const WGPUBindGroupEntry* entries, size_t count) {
  WGPUBindGroupDescriptor desc = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
  desc.label = gpu::label(name);
  desc.layout = layout;
  desc.entryCount = count;
  desc.entries = entries;
  return BindGroupRef::adopt(wgpuDeviceCreateBindGroup(device, &desc));
}

}  // namespace

// Never destroyed: release_shared_resources() lets go of the GPU objects while
// the device lives, never a static destructor after it.
SharedResources* shared_resources() {
  static SharedResources* const resources = new SharedResources;
  return resources;
}

bool create_shared_resources(WGPUDevice device) {
  SharedResources& r = *shared_resources();
  r.limits = WGPU_LIMITS_INIT;
  if (wgpuDeviceGetLimits(device, &r.limits) != WGPUStatus_Success) {
    Log.error("Could not read the device limits");
    return false;
  }

  // A frame's draws read only what that frame copied in before them, so the
  // buffers' first contents never reach a pixel: they need no clear where
  // the device lets them be mapped (clearing 68 MiB on a software
  // rasteriser's queue held back every shader compile behind it).
  r.cleared = !wgpuDeviceHasFeature(device, WGPUFeatureName_BufferMapExtendedUsages);
  const bool uncleared = !r.cleared;
  r.uniformBuffer =
      make_buffer(device, "Shared Uniform Buffer", kUniformWindow.capacity, WGPUBufferUsage_Uniform, uncleared);
  r.vertexBuffer = make_buffer(device, "Shared Vertex Buffer", kVertexWindow.capacity,
                               WGPUBufferUsage_Storage | WGPUBufferUsage_Vertex, uncleared);
  r.indexBuffer =
      make_buffer(device, "Shared Index Buffer", kIndexWindow.capacity, WGPUBufferUsage_Index, uncleared);
  r.storageBuffer =
      make_buffer(device, "Shared Storage Buffer", kStorageWindow.capacity, WGPUBufferUsage_Storage, uncleared);

  const WGPUBindGroupLayoutEntry staticEntries[] = {
      storage_entry(0, WGPUShaderStage_Vertex),
      storage_entry(1, WGPUShaderStage_Vertex | WGPUShaderStage_Fragment),
  };
  r.staticBindGroupLayout = make_layout(device, "Static bind group layout", staticEntries, 2);
  const WGPUBindGroupEntry staticGroup[] = {
      buffer_entry(0, r.vertexBuffer.get(), kVertexWindow.capacity),
      buffer_entry(1, r.storageBuffer.get(), kStorageWindow.capacity),
  };
  r.staticBindGroup = make_group(device, "Static bind group", r.staticBindGroupLayout.get(), staticGroup, 2);

  WGPUBindGroupLayoutEntry uniformEntry = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
  uniformEntry.binding = 0;
  uniformEntry.visibility = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment;
  uniformEntry.buffer = WGPU_BUFFER_BINDING_LAYOUT_INIT;
  uniformEntry.buffer.type = WGPUBufferBindingType_Uniform;
  uniformEntry.buffer.hasDynamicOffset = WGPU_TRUE;
  r.uniformBindGroupLayout = make_layout(device, "Uniform bind group layout", &uniformEntry, 1);
  const WGPUBindGroupEntry uniformGroup = buffer_entry(0, r.uniformBuffer.get(), kUniformBindingSize);
  r.uniformBindGroup = make_group(device, "Uniform bind group", r.uniformBindGroupLayout.get(), &uniformGroup, 1);

  const bool made = r.uniformBuffer && r.vertexBuffer && r.indexBuffer && r.storageBuffer &&
                    r.staticBindGroupLayout && r.staticBindGroup && r.uniformBindGroupLayout && r.uniformBindGroup;
  if (!made) {
    Log.error("Could not create the shared buffers and bind groups");
    return false;
  }
  return true;
}

// Dawn would zero each buffer inside the first frame that copies into it,
// with the first frame waiting; cleared now, the queue does it while the
// pipeline warm-up compiles. With a software rasteriser the queue's work holds
// a lock that shader compiles and view and sampler creation take too: small
// submissions let them in between.
void clear_shared_buffers(WGPUDevice device) {
  constexpr uint64_t kChunk = 2ull << 20;
  const SharedResources& r = *shared_resources();
  if (!r.cleared) return;
  WGPUQueue queue = wgpuDeviceGetQueue(device);
  for (WGPUBuffer buffer : {r.uniformBuffer.get(), r.vertexBuffer.get(), r.indexBuffer.get(), r.storageBuffer.get()}) {
    const uint64_t size = wgpuBufferGetSize(buffer);
    for (uint64_t offset = 0; offset < size; offset += kChunk) {
      WGPUCommandEncoderDescriptor encoderDesc = WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT;
      encoderDesc.label = gpu::label("Shared buffer clear encoder");
      const CommandEncoderRef encoder =
          CommandEncoderRef::adopt(wgpuDeviceCreateCommandEncoder(device, &encoderDesc));
      wgpuCommandEncoderClearBuffer(encoder.get(), buffer, offset, std::min(kChunk, size - offset));
      WGPUCommandBufferDescriptor commandsDesc = WGPU_COMMAND_BUFFER_DESCRIPTOR_INIT;
      const CommandBufferRef commands =
          CommandBufferRef::adopt(wgpuCommandEncoderFinish(encoder.get(), &commandsDesc));
      WGPUCommandBuffer submitted = commands.get();
      wgpuQueueSubmit(queue, 1, &submitted);
    }
  }
  wgpuQueueRelease(queue);
}

void release_shared_resources() {
  SharedResources& r = *shared_resources();
  r.staticBindGroup.reset();
  r.uniformBindGroup.reset();
  r.staticBindGroupLayout.reset();
  r.uniformBindGroupLayout.reset();
  r.vertexBuffer.reset();
  r.uniformBuffer.reset();
  r.indexBuffer.reset();
  r.storageBuffer.reset();
}

}  // namespace kestrel::gfx
