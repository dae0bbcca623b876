#pragma once
// Printed names of the WebGPU enumerations the device messages use; "" for a
// value outside the enumeration.
#include "webgpu/webgpu.h"

namespace kestrel::gpu {

const char* backend_type_name(WGPUBackendType value);
const char* adapter_type_name(WGPUAdapterType value);
const char* texture_format_name(WGPUTextureFormat value);
const char* feature_name(WGPUFeatureName value);
const char* present_mode_name(WGPUPresentMode value);
const char* surface_texture_status_name(WGPUSurfaceGetCurrentTextureStatus value);
const char* wait_status_name(WGPUWaitStatus value);
const char* request_adapter_status_name(WGPURequestAdapterStatus value);
const char* request_device_status_name(WGPURequestDeviceStatus value);
const char* map_async_status_name(WGPUMapAsyncStatus value);
const char* status_name(WGPUStatus value);

}  // namespace kestrel::gpu
