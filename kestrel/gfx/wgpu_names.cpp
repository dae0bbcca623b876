/*
 * Turns numeric WebGPU enum values into short text names, with one independent lookup function per
 * enum type. Each function casts its argument to uint32_t, switches on the number and returns a
 * string literal, or an empty string when no case matches. Nothing is allocated and no state is
 * kept, so the functions can be called in any order and the caller must not free or modify the
 * result. The numbers are written out by hand instead of using the header's enumerators, so they
 * have to agree with the WebGPU header the program is built against.
 */
#include "kestrel/gfx/wgpu_names.h"

namespace kestrel::gpu {

// The result is never null, so it can go straight to a %s or a string constructor. Compare it by
// content, not by pointer, because C++ does not promise that equal literals share an address.
const char* backend_type_name(WGPUBackendType value) {
  // Switching on the integer lets the labels be plain numbers, but it also means the compiler
  // cannot warn when the enum gains or renumbers a member. A renumbered member would silently get
  // another member's name.
  switch (static_cast<uint32_t>(value)) {
    // Zero has a name in this table, so a zero-initialized value prints "Undefined" and not the
    // empty string.
    case 0x0: return "Undefined";
    case 0x1: return "Null";
    case 0x2: return "WebGPU";
    case 0x3: return "D3D11";
    case 0x4: return "D3D12";
    case 0x5: return "Metal";
    case 0x6: return "Vulkan";
    case 0x7: return "OpenGL";
    case 0x8: return "OpenGLES";
    // Reached for any number without a case, for example 0x9. An empty result therefore means the
    // value is not in this table, which differs from the named "Undefined" and "Null" entries.
    default: return "";
  }
}

// Numbering starts at 1 here, so a zero-initialized value gives an empty string.
const char* adapter_type_name(WGPUAdapterType value) {
  switch (static_cast<uint32_t>(value)) {
    case 0x1: return "DiscreteGPU";
    case 0x2: return "IntegratedGPU";
    case 0x3: return "CPU";
    // "Unknown" is an ordinary enum value, 4, that can be reported for an adapter. It is not the
    // fallback for unlisted numbers.
    case 0x4: return "Unknown";
    default: return "";
  }
}

// Covers two separate ranges, 0x0 to 0x5F and 0x50000 to 0x5000D. The switch copes with the gap
// between them, whereas an array indexed by value would need 327,694 entries. Anything in the gap,
// such as 0x60, returns an empty string.
const char* texture_format_name(WGPUTextureFormat value) {
  switch (static_cast<uint32_t>(value)) {
    case 0x0: return "Undefined";
    case 0x1: return "R8Unorm";
    case 0x2: return "R8Snorm";
    case 0x3: return "R8Uint";
    case 0x4: return "R8Sint";
    case 0x5: return "R16Uint";
    case 0x6: return "R16Sint";
    case 0x7: return "R16Float";
    case 0x8: return "RG8Unorm";
    case 0x9: return "RG8Snorm";
    case 0xA: return "RG8Uint";
    case 0xB: return "RG8Sint";
    case 0xC: return "R32Float";
    case 0xD: return "R32Uint";
    case 0xE: return "R32Sint";
    case 0xF: return "RG16Uint";
    case 0x10: return "RG16Sint";
    case 0x11: return "RG16Float";
    case 0x12: return "RGBA8Unorm";
    // The sRGB variant directly follows its linear form, so being off by one here changes the
    // reported color encoding and not the channel layout.
    case 0x13: return "RGBA8UnormSrgb";
    case 0x14: return "RGBA8Snorm";
    case 0x15: return "RGBA8Uint";
    case 0x16: return "RGBA8Sint";
    case 0x17: return "BGRA8Unorm";
    case 0x18: return "BGRA8UnormSrgb";
    case 0x19: return "RGB10A2Uint";
    case 0x1A: return "RGB10A2Unorm";
    case 0x1B: return "RG11B10Ufloat";
    case 0x1C: return "RGB9E5Ufloat";
    case 0x1D: return "RG32Float";
    case 0x1E: return "RG32Uint";
    case 0x1F: return "RG32Sint";
    case 0x20: return "RGBA16Uint";
    case 0x21: return "RGBA16Sint";
    case 0x22: return "RGBA16Float";
    case 0x23: return "RGBA32Float";
    case 0x24: return "RGBA32Uint";
    case 0x25: return "RGBA32Sint";
    case 0x26: return "Stencil8";
    case 0x27: return "Depth16Unorm";
    case 0x28: return "Depth24Plus";
    case 0x29: return "Depth24PlusStencil8";
    case 0x2A: return "Depth32Float";
    case 0x2B: return "Depth32FloatStencil8";
    case 0x2C: return "BC1RGBAUnorm";
    case 0x2D: return "BC1RGBAUnormSrgb";
    case 0x2E: return "BC2RGBAUnorm";
    case 0x2F: return "BC2RGBAUnormSrgb";
    case 0x30: return "BC3RGBAUnorm";
    case 0x31: return "BC3RGBAUnormSrgb";
    // The BC4 and BC5 pairs differ by signedness, Unorm then Snorm, and not by sRGB, so the
    // linear/sRGB pairing of the neighboring BC formats does not carry through this stretch.
    case 0x32: return "BC4RUnorm";
    case 0x33: return "BC4RSnorm";
    case 0x34: return "BC5RGUnorm";
    case 0x35: return "BC5RGSnorm";
    case 0x36: return "BC6HRGBUfloat";
    case 0x37: return "BC6HRGBFloat";
    case 0x38: return "BC7RGBAUnorm";
    case 0x39: return "BC7RGBAUnormSrgb";
    case 0x3A: return "ETC2RGB8Unorm";
    case 0x3B: return "ETC2RGB8UnormSrgb";
    case 0x3C: return "ETC2RGB8A1Unorm";
    case 0x3D: return "ETC2RGB8A1UnormSrgb";
    case 0x3E: return "ETC2RGBA8Unorm";
    case 0x3F: return "ETC2RGBA8UnormSrgb";
    case 0x40: return "EACR11Unorm";
    case 0x41: return "EACR11Snorm";
    case 0x42: return "EACRG11Unorm";
    case 0x43: return "EACRG11Snorm";
    // From here to 0x5F each block size takes two numbers, the even one linear and the odd one
    // sRGB. For example, 0x52 gives "ASTC8x8Unorm" and 0x53 gives "ASTC8x8UnormSrgb".
    case 0x44: return "ASTC4x4Unorm";
    case 0x45: return "ASTC4x4UnormSrgb";
    case 0x46: return "ASTC5x4Unorm";
    case 0x47: return "ASTC5x4UnormSrgb";
    case 0x48: return "ASTC5x5Unorm";
    case 0x49: return "ASTC5x5UnormSrgb";
    case 0x4A: return "ASTC6x5Unorm";
    case 0x4B: return "ASTC6x5UnormSrgb";
    case 0x4C: return "ASTC6x6Unorm";
    case 0x4D: return "ASTC6x6UnormSrgb";
    case 0x4E: return "ASTC8x5Unorm";
    case 0x4F: return "ASTC8x5UnormSrgb";
    case 0x50: return "ASTC8x6Unorm";
    case 0x51: return "ASTC8x6UnormSrgb";
    case 0x52: return "ASTC8x8Unorm";
    case 0x53: return "ASTC8x8UnormSrgb";
    case 0x54: return "ASTC10x5Unorm";
    case 0x55: return "ASTC10x5UnormSrgb";
    case 0x56: return "ASTC10x6Unorm";
    case 0x57: return "ASTC10x6UnormSrgb";
    case 0x58: return "ASTC10x8Unorm";
    case 0x59: return "ASTC10x8UnormSrgb";
    case 0x5A: return "ASTC10x10Unorm";
    case 0x5B: return "ASTC10x10UnormSrgb";
    case 0x5C: return "ASTC12x10Unorm";
    case 0x5D: return "ASTC12x10UnormSrgb";
    case 0x5E: return "ASTC12x12Unorm";
    case 0x5F: return "ASTC12x12UnormSrgb";
    // The second range starts here. Its numbers are unique only within this enum: 0x50000 is
    // "R16Unorm" as a format but "DawnInternalUsages" in feature_name.
    case 0x50000: return "R16Unorm";
    case 0x50001: return "RG16Unorm";
    case 0x50002: return "RGBA16Unorm";
    case 0x50003: return "R16Snorm";
    case 0x50004: return "RG16Snorm";
    case 0x50005: return "RGBA16Snorm";
    case 0x50006: return "R8BG8Biplanar420Unorm";
    case 0x50007: return "R10X6BG10X6Biplanar420Unorm";
    case 0x50008: return "R8BG8A8Triplanar420Unorm";
    case 0x50009: return "R8BG8Biplanar422Unorm";
    case 0x5000A: return "R8BG8Biplanar444Unorm";
    case 0x5000B: return "R10X6BG10X6Biplanar422Unorm";
    case 0x5000C: return "R10X6BG10X6Biplanar444Unorm";
    case 0x5000D: return "External";
    default: return "";
  }
}

// Like the format table, this one has a low range, 0x1 to 0x12, and a high one starting at
// 0x50000. Zero has no case and returns an empty string.
const char* feature_name(WGPUFeatureName value) {
  switch (static_cast<uint32_t>(value)) {
    case 0x1: return "DepthClipControl";
    // The same text is returned by texture_format_name for 0x2B. A logged name does not reveal
    // which enum it came from, so callers should print that context too.
    case 0x2: return "Depth32FloatStencil8";
    case 0x3: return "TimestampQuery";
    case 0x4: return "TextureCompressionBC";
    case 0x5: return "TextureCompressionBCSliced3D";
    case 0x6: return "TextureCompressionETC2";
    case 0x7: return "TextureCompressionASTC";
    case 0x8: return "TextureCompressionASTCSliced3D";
    case 0x9: return "IndirectFirstInstance";
    case 0xA: return "ShaderF16";
    case 0xB: return "RG11B10UfloatRenderable";
    case 0xC: return "BGRA8UnormStorage";
    case 0xD: return "Float32Filterable";
    case 0xE: return "Float32Blendable";
    case 0xF: return "ClipDistances";
    case 0x10: return "DualSourceBlending";
    case 0x11: return "Subgroups";
    case 0x12: return "CoreFeaturesAndLimits";
    case 0x50000: return "DawnInternalUsages";
    case 0x50001: return "DawnMultiPlanarFormats";
    case 0x50002: return "DawnNative";
    case 0x50003: return "ChromiumExperimentalTimestampQueryInsidePasses";
    case 0x50004: return "ImplicitDeviceSynchronization";
    // The numbering steps from 0x50004 to 0x50006, so 0x50005 falls to the default and returns an
    // empty string. Labels cannot be derived by counting lines.
    case 0x50006: return "TransientAttachments";
    case 0x50007: return "MSAARenderToSingleSampled";
    case 0x50008: return "D3D11MultithreadProtected";
    case 0x50009: return "ANGLETextureSharing";
    case 0x5000A: return "PixelLocalStorageCoherent";
    case 0x5000B: return "PixelLocalStorageNonCoherent";
    case 0x5000C: return "Unorm16TextureFormats";
    case 0x5000D: return "Snorm16TextureFormats";
    case 0x5000E: return "MultiPlanarFormatExtendedUsages";
    case 0x5000F: return "MultiPlanarFormatP010";
    case 0x50010: return "HostMappedPointer";
    case 0x50011: return "MultiPlanarRenderTargets";
    case 0x50012: return "MultiPlanarFormatNv12a";
    case 0x50013: return "FramebufferFetch";
    case 0x50014: return "BufferMapExtendedUsages";
    case 0x50015: return "AdapterPropertiesMemoryHeaps";
    case 0x50016: return "AdapterPropertiesD3D";
    case 0x50017: return "AdapterPropertiesVk";
    case 0x50018: return "R8UnormStorage";
    case 0x50019: return "DawnFormatCapabilities";
    case 0x5001A: return "DawnDrmFormatCapabilities";
    // A feature in its own right, numbered apart from the Unorm16 and Snorm16 entries at 0x5000C
    // and 0x5000D.
    case 0x5001B: return "Norm16TextureFormats";
    case 0x5001C: return "MultiPlanarFormatNv16";
    case 0x5001D: return "MultiPlanarFormatNv24";
    case 0x5001E: return "MultiPlanarFormatP210";
    case 0x5001F: return "MultiPlanarFormatP410";
    case 0x50020: return "SharedTextureMemoryVkDedicatedAllocation";
    case 0x50021: return "SharedTextureMemoryAHardwareBuffer";
    case 0x50022: return "SharedTextureMemoryDmaBuf";
    case 0x50023: return "SharedTextureMemoryOpaqueFD";
    case 0x50024: return "SharedTextureMemoryZirconHandle";
    case 0x50025: return "SharedTextureMemoryDXGISharedHandle";
    case 0x50026: return "SharedTextureMemoryD3D11Texture2D";
    case 0x50027: return "SharedTextureMemoryIOSurface";
    case 0x50028: return "SharedTextureMemoryEGLImage";
    case 0x50029: return "SharedFenceVkSemaphoreOpaqueFD";
    case 0x5002A: return "SharedFenceSyncFD";
    case 0x5002B: return "SharedFenceVkSemaphoreZirconHandle";
    case 0x5002C: return "SharedFenceDXGISharedHandle";
    case 0x5002D: return "SharedFenceMTLSharedEvent";
    case 0x5002E: return "SharedBufferMemoryD3D12Resource";
    case 0x5002F: return "StaticSamplers";
    case 0x50030: return "YCbCrVulkanSamplers";
    case 0x50031: return "ShaderModuleCompilationOptions";
    case 0x50032: return "DawnLoadResolveTexture";
    case 0x50033: return "DawnPartialLoadResolveTexture";
    case 0x50034: return "MultiDrawIndirect";
    case 0x50035: return "DawnTexelCopyBufferRowAlignment";
    case 0x50036: return "FlexibleTextureViews";
    case 0x50037: return "ChromiumExperimentalSubgroupMatrix";
    case 0x50038: return "SharedFenceEGLSync";
    case 0x50039: return "DawnDeviceAllocatorControl";
    case 0x5003A: return "TextureFormatsTier1";
    default: return "";
  }
}

// Zero is named here, as it is for backends and texture formats, so an unset mode prints
// "Undefined".
const char* present_mode_name(WGPUPresentMode value) {
  switch (static_cast<uint32_t>(value)) {
    case 0x0: return "Undefined";
    case 0x1: return "Fifo";
    case 0x2: return "FifoRelaxed";
    case 0x3: return "Immediate";
    case 0x4: return "Mailbox";
    default: return "";
  }
}

// Two values count as success, 0x1 and 0x2, so code that looks for success by name has to accept
// both strings.
const char* surface_texture_status_name(WGPUSurfaceGetCurrentTextureStatus value) {
  switch (static_cast<uint32_t>(value)) {
    case 0x1: return "SuccessOptimal";
    case 0x2: return "SuccessSuboptimal";
    case 0x3: return "Timeout";
    case 0x4: return "Outdated";
    case 0x5: return "Lost";
    case 0x6: return "Error";
    default: return "";
  }
}

// Only 0x1 to 0x3 have names. Here 2 means a timeout, while in the request and map tables below it
// means a cancelled callback, so these status functions are not interchangeable.
const char* wait_status_name(WGPUWaitStatus value) {
  switch (static_cast<uint32_t>(value)) {
    case 0x1: return "Success";
    case 0x2: return "TimedOut";
    case 0x3: return "Error";
    default: return "";
  }
}

// Has one more outcome than the device version: 3 is "Unavailable" and "Error" moves to 4.
const char* request_adapter_status_name(WGPURequestAdapterStatus value) {
  switch (static_cast<uint32_t>(value)) {
    case 0x1: return "Success";
    case 0x2: return "CallbackCancelled";
    case 0x3: return "Unavailable";
    case 0x4: return "Error";
    default: return "";
  }
}

// Here 3 is "Error". Passing a device status through the adapter table would report that same 3 as
// "Unavailable".
const char* request_device_status_name(WGPURequestDeviceStatus value) {
  switch (static_cast<uint32_t>(value)) {
    case 0x1: return "Success";
    case 0x2: return "CallbackCancelled";
    case 0x3: return "Error";
    default: return "";
  }
}

// Matches the device request table for 1 to 3, then adds 4 as "Aborted", a number that means
// "Error" for adapter requests.
const char* map_async_status_name(WGPUMapAsyncStatus value) {
  switch (static_cast<uint32_t>(value)) {
    case 0x1: return "Success";
    case 0x2: return "CallbackCancelled";
    case 0x3: return "Error";
    case 0x4: return "Aborted";
    default: return "";
  }
}

// The plain two-way result, where 2 is already "Error". A zero value returns an empty string, so
// it reads as neither success nor failure.
const char* status_name(WGPUStatus value) {
  switch (static_cast<uint32_t>(value)) {
    case 0x1: return "Success";
    case 0x2: return "Error";
    default: return "";
  }
}

}  // namespace kestrel::gpu
