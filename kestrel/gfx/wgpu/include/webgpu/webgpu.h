// The WebGPU C interface of the Dawn build the project links (libwebgpu_wrapper.so from
// bun-webgpu-linux-x64 0.1.7), declared by the project itself: no installable webgpu.h matches
// that binary, and headers of other Dawn revisions number formats and lay out descriptors
// differently while still compiling. Only the part the system uses is declared. Every
// declaration here is checked against the binary's interface facts by the "webgpu_header_abi"
// test (check-header); change nothing without re-running it.
//
// Zero-initialising a descriptor is often wrong (mip level and sample counts, depthSlice,
// maxAnisotropy and the shader entry point reject 0): start from the WGPU_*_INIT initialisers
// at the end of this file, which carry the documented defaults.
#ifndef KESTREL_GFX_WEBGPU_H
#define KESTREL_GFX_WEBGPU_H

#include <math.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
// The C++ form expands to Type{...}. The initialiser must arrive through __VA_ARGS__ because
// braces do not shield commas from the preprocessor, which would otherwise split one brace list
// into many macro arguments.
#define WGPU_MAKE_INIT_STRUCT(type, ...) type __VA_ARGS__
// Empty braces zero a nested struct whatever its first field is. The C spelling {0} would not
// compile in C++ for a struct that begins with an enum, such as WGPUStencilFaceState, since 0 does
// not convert to an enum there.
#define WGPU_ZERO_MEMBER_ {}
#else
// In C the result is a compound literal. Inside a function it lives until the enclosing block
// ends, whereas the C++ temporary ends with its full expression, so code shared by both languages
// should copy it into a named variable before taking its address.
#define WGPU_MAKE_INIT_STRUCT(type, ...) (type) __VA_ARGS__
// Zeroes the first field explicitly; C then sets the remaining fields to zero as well. C before
// C23 has no empty initialiser, hence the different spelling.
#define WGPU_ZERO_MEMBER_ {0}
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Flag sets are 64 bits wide, which the 32-bit enums below cannot hold, so the flag types are
// typedefs of this one and their values are constants instead of enumerators.
typedef uint64_t WGPUFlags;
// Four bytes, unlike C's and C++'s usual one-byte bool. Declaring a field as bool instead would
// shift the fields behind it and break the layout the library reads.
typedef uint32_t WGPUBool;

#define WGPU_TRUE (UINT32_C(1))
#define WGPU_FALSE (UINT32_C(0))
// Stands for the layers from the view's base layer to the last one. Zero would be a real, and
// refused, count.
#define WGPU_ARRAY_LAYER_COUNT_UNDEFINED (UINT32_MAX)
// Says that a stride is not given. That is enough for a copy of a single row or a single image; a
// copy of several rows needs a real bytesPerRow, and one of several images a real rowsPerImage.
#define WGPU_COPY_STRIDE_UNDEFINED (UINT32_MAX)
// NaN is unequal to itself, so a test for this value needs isnan and not ==. It also lies outside
// the range 0 to 1, so a depth attachment that is cleared must be given a real clear value.
#define WGPU_DEPTH_CLEAR_VALUE_UNDEFINED (NAN)
// Needed because 0 names a real slice. Only attachments that are 3D views take a slice; for a 2D
// view this value has to stay.
#define WGPU_DEPTH_SLICE_UNDEFINED (UINT32_MAX)
// In a limits struct this asks for nothing in particular, so the device gets the default of that
// limit. Zero would be read as a real request.
#define WGPU_LIMIT_U32_UNDEFINED (UINT32_MAX)
#define WGPU_LIMIT_U64_UNDEFINED (UINT64_MAX)
// Stands for the levels from the view's base level to the end of the chain: with base level 2 in a
// texture of 10 levels the view covers 8.
#define WGPU_MIP_LEVEL_COUNT_UNDEFINED (UINT32_MAX)
// Leaves out one end of a pass's timestamp pair. Zero could not serve, because it is the index of
// the first query in the set.
#define WGPU_QUERY_SET_INDEX_UNDEFINED (UINT32_MAX)
// As the length of a string view it tells the library to look for the terminating null itself, so
// it suits literals and C strings but not slices of a longer text.
#define WGPU_STRLEN (SIZE_MAX)
// Maps from the given offset to the end of the buffer. It has the width of size_t, as the mapping
// functions take size_t, while WGPU_WHOLE_SIZE below is for the 64-bit sizes of bindings and of
// vertex and index buffers.
#define WGPU_WHOLE_MAP_SIZE (SIZE_MAX)
#define WGPU_WHOLE_SIZE (UINT64_MAX)

// ---------------------------------------------------------------- object handles
typedef struct WGPUAdapterImpl* WGPUAdapter;
// Each handle points to a struct that is not defined in this header, so code can pass it on but
// not look inside, and the compiler refuses one kind of object where another is expected. The
// objects are reference counted: a handle returned by a create or get function carries a reference
// that its holder gives back with the matching Release.
typedef struct WGPUBindGroupImpl* WGPUBindGroup;
typedef struct WGPUBindGroupLayoutImpl* WGPUBindGroupLayout;
typedef struct WGPUBufferImpl* WGPUBuffer;
// The result of finishing an encoder. It can be submitted once; work that repeats each frame has
// to be recorded again.
typedef struct WGPUCommandBufferImpl* WGPUCommandBuffer;
// Records passes and copies in order and does nothing on the GPU by itself. Finishing turns it
// into a command buffer, after which it accepts no more commands.
typedef struct WGPUCommandEncoderImpl* WGPUCommandEncoder;
typedef struct WGPUComputePassEncoderImpl* WGPUComputePassEncoder;
typedef struct WGPUComputePipelineImpl* WGPUComputePipeline;
typedef struct WGPUDeviceImpl* WGPUDevice;
typedef struct WGPUInstanceImpl* WGPUInstance;
typedef struct WGPUPipelineLayoutImpl* WGPUPipelineLayout;
typedef struct WGPUQuerySetImpl* WGPUQuerySet;
// Each device has one queue here, fetched with wgpuDeviceGetQueue. Submissions and queue writes
// take effect in the order they are made.
typedef struct WGPUQueueImpl* WGPUQueue;
typedef struct WGPURenderPassEncoderImpl* WGPURenderPassEncoder;
typedef struct WGPURenderPipelineImpl* WGPURenderPipeline;
typedef struct WGPUSamplerImpl* WGPUSampler;
typedef struct WGPUShaderModuleImpl* WGPUShaderModule;
typedef struct WGPUSurfaceImpl* WGPUSurface;
typedef struct WGPUTextureImpl* WGPUTexture;
// Selects levels, layers, an aspect and a format of one texture. Bind groups and pass attachments
// take views, while copies take the texture itself.
typedef struct WGPUTextureViewImpl* WGPUTextureView;

// ---------------------------------------------------------------- enums
// Force32 keeps every enum 32 bits wide, as the library expects.

typedef enum WGPUAdapterType {
    // The values begin at 1, so the 0 that WGPU_ADAPTER_INFO_INIT puts in shows that the info has
    // not been filled in.
    WGPUAdapterType_DiscreteGPU = 0x1,
    WGPUAdapterType_IntegratedGPU = 0x2,
    WGPUAdapterType_CPU = 0x3,
    WGPUAdapterType_Unknown = 0x4,
    WGPUAdapterType_Force32 = 0x7FFFFFFF,
} WGPUAdapterType;

typedef enum WGPUAddressMode {
    // An undefined mode in a sampler is read as clamping to the edge, so textures that repeat must
    // say so for each axis.
    WGPUAddressMode_Undefined = 0x0,
    WGPUAddressMode_ClampToEdge = 0x1,
    WGPUAddressMode_Repeat = 0x2,
    WGPUAddressMode_MirrorRepeat = 0x3,
    WGPUAddressMode_Force32 = 0x7FFFFFFF,
} WGPUAddressMode;

typedef enum WGPUBackendType {
    // In the adapter options this leaves the choice of backend to the library; a named backend
    // restricts the search, and the request fails when no adapter of that kind exists.
    WGPUBackendType_Undefined = 0x0,
    WGPUBackendType_Null = 0x1,
    WGPUBackendType_WebGPU = 0x2,
    WGPUBackendType_D3D11 = 0x3,
    WGPUBackendType_D3D12 = 0x4,
    WGPUBackendType_Metal = 0x5,
    WGPUBackendType_Vulkan = 0x6,
    WGPUBackendType_OpenGL = 0x7,
    WGPUBackendType_OpenGLES = 0x8,
    WGPUBackendType_Force32 = 0x7FFFFFFF,
} WGPUBackendType;

typedef enum WGPUBlendFactor {
    // Undefined is read as One for the source and Zero for the destination, which gives src * 1 +
    // dst * 0 and so an unblended result.
    WGPUBlendFactor_Undefined = 0x0,
    WGPUBlendFactor_Zero = 0x1,
    WGPUBlendFactor_One = 0x2,
    WGPUBlendFactor_Src = 0x3,
    WGPUBlendFactor_OneMinusSrc = 0x4,
    WGPUBlendFactor_SrcAlpha = 0x5,
    WGPUBlendFactor_OneMinusSrcAlpha = 0x6,
    WGPUBlendFactor_Dst = 0x7,
    WGPUBlendFactor_OneMinusDst = 0x8,
    WGPUBlendFactor_DstAlpha = 0x9,
    WGPUBlendFactor_OneMinusDstAlpha = 0xA,
    // For colour the factor is the smaller of source alpha and one minus destination alpha: with
    // alphas 0.8 and 0.5 it is min(0.8, 0.5) = 0.5. For the alpha channel it is 1.
    WGPUBlendFactor_SrcAlphaSaturated = 0xB,
    // The constant is not part of the pipeline; it is set inside the pass with
    // wgpuRenderPassEncoderSetBlendConstant.
    WGPUBlendFactor_Constant = 0xC,
    WGPUBlendFactor_OneMinusConstant = 0xD,
    // The Src1 factors read a second colour output of the fragment shader and need the
    // DualSourceBlending feature on the device.
    WGPUBlendFactor_Src1 = 0xE,
    WGPUBlendFactor_OneMinusSrc1 = 0xF,
    WGPUBlendFactor_Src1Alpha = 0x10,
    WGPUBlendFactor_OneMinusSrc1Alpha = 0x11,
    WGPUBlendFactor_Force32 = 0x7FFFFFFF,
} WGPUBlendFactor;

typedef enum WGPUBlendOperation {
    WGPUBlendOperation_Undefined = 0x0,
    WGPUBlendOperation_Add = 0x1,
    // Source term minus destination term: 0.7 and 0.2 give 0.5. ReverseSubtract gives -0.5 for the
    // same terms, which a unorm target stores as 0.
    WGPUBlendOperation_Subtract = 0x2,
    WGPUBlendOperation_ReverseSubtract = 0x3,
    // Min and Max compare the plain colours, so both factors have to be One. The undefined
    // destination factor counts as Zero and is refused here; set it explicitly.
    WGPUBlendOperation_Min = 0x4,
    WGPUBlendOperation_Max = 0x5,
    WGPUBlendOperation_Force32 = 0x7FFFFFFF,
} WGPUBlendOperation;

typedef enum WGPUBufferBindingType {
    // Zero marks the buffer part of a layout entry as unused, which is what lets one entry struct
    // carry four alternatives. A buffer binding therefore has to name its type.
    WGPUBufferBindingType_BindingNotUsed = 0x0,
    WGPUBufferBindingType_Undefined = 0x1,
    WGPUBufferBindingType_Uniform = 0x2,
    WGPUBufferBindingType_Storage = 0x3,
    WGPUBufferBindingType_ReadOnlyStorage = 0x4,
    WGPUBufferBindingType_Force32 = 0x7FFFFFFF,
} WGPUBufferBindingType;

typedef enum WGPUBufferMapState {
    // A buffer goes from Unmapped to Pending with wgpuBufferMapAsync and to Mapped when the
    // request succeeds; wgpuBufferUnmap takes it back. One made with mappedAtCreation starts out
    // Mapped. The GPU may not use it in a submission until it is unmapped.
    WGPUBufferMapState_Unmapped = 0x1,
    WGPUBufferMapState_Pending = 0x2,
    WGPUBufferMapState_Mapped = 0x3,
    WGPUBufferMapState_Force32 = 0x7FFFFFFF,
} WGPUBufferMapState;

typedef enum WGPUCallbackMode {
    // The callback runs inside a wgpuInstanceWaitAny call that names its future, so it fires on
    // the waiting thread and at a point the caller chose. Without such a wait it does not fire.
    WGPUCallbackMode_WaitAnyOnly = 0x1,
    // The callback may also run inside wgpuInstanceProcessEvents, which suits a main loop that
    // polls once per turn.
    WGPUCallbackMode_AllowProcessEvents = 0x2,
    // The callback may run at any moment and on a thread of the library, so what it touches must
    // be protected against other threads.
    WGPUCallbackMode_AllowSpontaneous = 0x3,
    WGPUCallbackMode_Force32 = 0x7FFFFFFF,
} WGPUCallbackMode;

typedef enum WGPUCompareFunction {
    // In a sampler, undefined makes an ordinary sampler; any other value makes a comparison
    // sampler, which needs a Comparison binding and a comparison call in the shader.
    WGPUCompareFunction_Undefined = 0x0,
    WGPUCompareFunction_Never = 0x1,
    // The incoming value stands on the left: with Less a fragment of depth 0.3 passes against a
    // stored 0.5. In a stencil test the reference value stands on the left and the stored value on
    // the right.
    WGPUCompareFunction_Less = 0x2,
    WGPUCompareFunction_Equal = 0x3,
    WGPUCompareFunction_LessEqual = 0x4,
    WGPUCompareFunction_Greater = 0x5,
    WGPUCompareFunction_NotEqual = 0x6,
    WGPUCompareFunction_GreaterEqual = 0x7,
    WGPUCompareFunction_Always = 0x8,
    WGPUCompareFunction_Force32 = 0x7FFFFFFF,
} WGPUCompareFunction;

typedef enum WGPUCompilationInfoRequestStatus {
    // Success means that the messages were delivered, not that the shader compiled. Look through
    // the messages for one of type Error to learn that.
    WGPUCompilationInfoRequestStatus_Success = 0x1,
    WGPUCompilationInfoRequestStatus_CallbackCancelled = 0x2,
    WGPUCompilationInfoRequestStatus_Force32 = 0x7FFFFFFF,
} WGPUCompilationInfoRequestStatus;

typedef enum WGPUCompilationMessageType {
    WGPUCompilationMessageType_Error = 0x1,
    WGPUCompilationMessageType_Warning = 0x2,
    WGPUCompilationMessageType_Info = 0x3,
    WGPUCompilationMessageType_Force32 = 0x7FFFFFFF,
} WGPUCompilationMessageType;

typedef enum WGPUCompositeAlphaMode {
    // Leaves the choice between opaque and inherited alpha to the library, so a window that relies
    // on transparency should name its mode.
    WGPUCompositeAlphaMode_Auto = 0x0,
    WGPUCompositeAlphaMode_Opaque = 0x1,
    // Expects colours already multiplied by alpha: half-transparent red is (0.5, 0, 0, 0.5).
    // Unpremultiplied expects (1, 0, 0, 0.5) for the same look; mixing the two up gives edges that
    // are too dark or too bright.
    WGPUCompositeAlphaMode_Premultiplied = 0x2,
    WGPUCompositeAlphaMode_Unpremultiplied = 0x3,
    WGPUCompositeAlphaMode_Inherit = 0x4,
    WGPUCompositeAlphaMode_Force32 = 0x7FFFFFFF,
} WGPUCompositeAlphaMode;

typedef enum WGPUCreatePipelineAsyncStatus {
    WGPUCreatePipelineAsyncStatus_Success = 0x1,
    WGPUCreatePipelineAsyncStatus_CallbackCancelled = 0x2,
    // A validation error lies in the descriptor and comes back on each attempt. An internal error
    // arises below that check, for example when the driver cannot build a valid pipeline.
    WGPUCreatePipelineAsyncStatus_ValidationError = 0x3,
    WGPUCreatePipelineAsyncStatus_InternalError = 0x4,
    WGPUCreatePipelineAsyncStatus_Force32 = 0x7FFFFFFF,
} WGPUCreatePipelineAsyncStatus;

typedef enum WGPUCullMode {
    // Undefined culls nothing, the same as None. Which triangles count as front faces is decided
    // by the pipeline's frontFace, so changing one of the two without the other can make the
    // visible side vanish.
    WGPUCullMode_Undefined = 0x0,
    WGPUCullMode_None = 0x1,
    WGPUCullMode_Front = 0x2,
    WGPUCullMode_Back = 0x3,
    WGPUCullMode_Force32 = 0x7FFFFFFF,
} WGPUCullMode;

typedef enum WGPUDeviceLostReason {
    WGPUDeviceLostReason_Unknown = 0x1,
    // The expected reason after wgpuDeviceDestroy; a lost-device handler normally tells it apart
    // from Unknown, which reports a loss the program did not ask for.
    WGPUDeviceLostReason_Destroyed = 0x2,
    WGPUDeviceLostReason_CallbackCancelled = 0x3,
    WGPUDeviceLostReason_FailedCreation = 0x4,
    WGPUDeviceLostReason_Force32 = 0x7FFFFFFF,
} WGPUDeviceLostReason;

typedef enum WGPUErrorFilter {
    // A scope catches errors of this one kind. An error of another kind passes to the next scope
    // outward that matches, and finally to the uncaptured-error callback.
    WGPUErrorFilter_Validation = 0x1,
    WGPUErrorFilter_OutOfMemory = 0x2,
    WGPUErrorFilter_Internal = 0x3,
    WGPUErrorFilter_Force32 = 0x7FFFFFFF,
} WGPUErrorFilter;

typedef enum WGPUErrorType {
    // A popped scope that caught nothing reports this value together with a Success status. As it
    // is 1 and not 0, test for it by name.
    WGPUErrorType_NoError = 0x1,
    WGPUErrorType_Validation = 0x2,
    WGPUErrorType_OutOfMemory = 0x3,
    WGPUErrorType_Internal = 0x4,
    WGPUErrorType_Unknown = 0x5,
    WGPUErrorType_Force32 = 0x7FFFFFFF,
} WGPUErrorType;

typedef enum WGPUFeatureLevel {
    // The level of the adapter asked for: Core promises the full WebGPU baseline, Compatibility a
    // smaller one that older graphics interfaces can meet.
    WGPUFeatureLevel_Undefined = 0x0,
    WGPUFeatureLevel_Compatibility = 0x1,
    WGPUFeatureLevel_Core = 0x2,
    WGPUFeatureLevel_Force32 = 0x7FFFFFFF,
} WGPUFeatureLevel;

typedef enum WGPUFeatureName {
    // A feature must be offered by the adapter and listed in the device descriptor's
    // requiredFeatures before its formats, fields or calls may be used. This one is needed for
    // unclippedDepth in the primitive state.
    WGPUFeatureName_DepthClipControl = 0x1,
    WGPUFeatureName_Depth32FloatStencil8 = 0x2,
    // Needed to make query sets of type Timestamp and so to fill in a pass's timestampWrites.
    WGPUFeatureName_TimestampQuery = 0x3,
    // Gates the BC1 to BC7 formats. Desktop GPUs usually offer it, mobile ones tend to offer ETC2
    // and ASTC, so a program that ships compressed textures has to ask which it has.
    WGPUFeatureName_TextureCompressionBC = 0x4,
    WGPUFeatureName_TextureCompressionBCSliced3D = 0x5,
    WGPUFeatureName_TextureCompressionETC2 = 0x6,
    WGPUFeatureName_TextureCompressionASTC = 0x7,
    WGPUFeatureName_TextureCompressionASTCSliced3D = 0x8,
    // Without it the firstInstance value inside an indirect argument buffer must be 0. The direct
    // draw calls take any firstInstance regardless.
    WGPUFeatureName_IndirectFirstInstance = 0x9,
    WGPUFeatureName_ShaderF16 = 0xA,
    WGPUFeatureName_RG11B10UfloatRenderable = 0xB,
    WGPUFeatureName_BGRA8UnormStorage = 0xC,
    // Without it the 32-bit float formats can be read but not filtered linearly, and their
    // bindings must use UnfilterableFloat.
    WGPUFeatureName_Float32Filterable = 0xD,
    WGPUFeatureName_Float32Blendable = 0xE,
    WGPUFeatureName_ClipDistances = 0xF,
    WGPUFeatureName_DualSourceBlending = 0x10,
    WGPUFeatureName_Subgroups = 0x11,
    WGPUFeatureName_CoreFeaturesAndLimits = 0x12,
    // From here the values are the library's own extensions, numbered from 0x50000, apart from the
    // standard ones that count up from 1. The run has a gap, as 0x50005 is not named, so the
    // values must stay written out.
    WGPUFeatureName_DawnInternalUsages = 0x50000,
    WGPUFeatureName_DawnMultiPlanarFormats = 0x50001,
    WGPUFeatureName_DawnNative = 0x50002,
    WGPUFeatureName_ChromiumExperimentalTimestampQueryInsidePasses = 0x50003,
    WGPUFeatureName_ImplicitDeviceSynchronization = 0x50004,
    WGPUFeatureName_TransientAttachments = 0x50006,
    WGPUFeatureName_MSAARenderToSingleSampled = 0x50007,
    WGPUFeatureName_D3D11MultithreadProtected = 0x50008,
    WGPUFeatureName_ANGLETextureSharing = 0x50009,
    WGPUFeatureName_PixelLocalStorageCoherent = 0x5000A,
    WGPUFeatureName_PixelLocalStorageNonCoherent = 0x5000B,
    WGPUFeatureName_Unorm16TextureFormats = 0x5000C,
    WGPUFeatureName_Snorm16TextureFormats = 0x5000D,
    WGPUFeatureName_MultiPlanarFormatExtendedUsages = 0x5000E,
    WGPUFeatureName_MultiPlanarFormatP010 = 0x5000F,
    WGPUFeatureName_HostMappedPointer = 0x50010,
    WGPUFeatureName_MultiPlanarRenderTargets = 0x50011,
    WGPUFeatureName_MultiPlanarFormatNv12a = 0x50012,
    WGPUFeatureName_FramebufferFetch = 0x50013,
    WGPUFeatureName_BufferMapExtendedUsages = 0x50014,
    WGPUFeatureName_AdapterPropertiesMemoryHeaps = 0x50015,
    WGPUFeatureName_AdapterPropertiesD3D = 0x50016,
    WGPUFeatureName_AdapterPropertiesVk = 0x50017,
    WGPUFeatureName_R8UnormStorage = 0x50018,
    WGPUFeatureName_DawnFormatCapabilities = 0x50019,
    WGPUFeatureName_DawnDrmFormatCapabilities = 0x5001A,
    WGPUFeatureName_Norm16TextureFormats = 0x5001B,
    WGPUFeatureName_MultiPlanarFormatNv16 = 0x5001C,
    WGPUFeatureName_MultiPlanarFormatNv24 = 0x5001D,
    WGPUFeatureName_MultiPlanarFormatP210 = 0x5001E,
    WGPUFeatureName_MultiPlanarFormatP410 = 0x5001F,
    WGPUFeatureName_SharedTextureMemoryVkDedicatedAllocation = 0x50020,
    WGPUFeatureName_SharedTextureMemoryAHardwareBuffer = 0x50021,
    WGPUFeatureName_SharedTextureMemoryDmaBuf = 0x50022,
    WGPUFeatureName_SharedTextureMemoryOpaqueFD = 0x50023,
    WGPUFeatureName_SharedTextureMemoryZirconHandle = 0x50024,
    WGPUFeatureName_SharedTextureMemoryDXGISharedHandle = 0x50025,
    WGPUFeatureName_SharedTextureMemoryD3D11Texture2D = 0x50026,
    WGPUFeatureName_SharedTextureMemoryIOSurface = 0x50027,
    WGPUFeatureName_SharedTextureMemoryEGLImage = 0x50028,
    WGPUFeatureName_SharedFenceVkSemaphoreOpaqueFD = 0x50029,
    WGPUFeatureName_SharedFenceSyncFD = 0x5002A,
    WGPUFeatureName_SharedFenceVkSemaphoreZirconHandle = 0x5002B,
    WGPUFeatureName_SharedFenceDXGISharedHandle = 0x5002C,
    WGPUFeatureName_SharedFenceMTLSharedEvent = 0x5002D,
    WGPUFeatureName_SharedBufferMemoryD3D12Resource = 0x5002E,
    WGPUFeatureName_StaticSamplers = 0x5002F,
    WGPUFeatureName_YCbCrVulkanSamplers = 0x50030,
    WGPUFeatureName_ShaderModuleCompilationOptions = 0x50031,
    WGPUFeatureName_DawnLoadResolveTexture = 0x50032,
    WGPUFeatureName_DawnPartialLoadResolveTexture = 0x50033,
    // Needed by the two MultiDraw calls of the render pass encoder.
    WGPUFeatureName_MultiDrawIndirect = 0x50034,
    // Lets copies between buffers and textures use a finer row alignment than the usual 256 bytes;
    // the alignment the device can do is reported by a limits struct chained to WGPULimits.
    WGPUFeatureName_DawnTexelCopyBufferRowAlignment = 0x50035,
    WGPUFeatureName_FlexibleTextureViews = 0x50036,
    WGPUFeatureName_ChromiumExperimentalSubgroupMatrix = 0x50037,
    WGPUFeatureName_SharedFenceEGLSync = 0x50038,
    WGPUFeatureName_DawnDeviceAllocatorControl = 0x50039,
    WGPUFeatureName_TextureFormatsTier1 = 0x5003A,
    WGPUFeatureName_Force32 = 0x7FFFFFFF,
} WGPUFeatureName;

typedef enum WGPUFilterMode {
    // Undefined means Nearest, so a sampler left at its defaults gives hard texel edges; smooth
    // scaling must ask for Linear in both directions.
    WGPUFilterMode_Undefined = 0x0,
    WGPUFilterMode_Nearest = 0x1,
    WGPUFilterMode_Linear = 0x2,
    WGPUFilterMode_Force32 = 0x7FFFFFFF,
} WGPUFilterMode;

typedef enum WGPUFrontFace {
    // Undefined means counter-clockwise. The winding is judged after projection, so a projection
    // that mirrors one axis also swaps front and back.
    WGPUFrontFace_Undefined = 0x0,
    WGPUFrontFace_CCW = 0x1,
    WGPUFrontFace_CW = 0x2,
    WGPUFrontFace_Force32 = 0x7FFFFFFF,
} WGPUFrontFace;

typedef enum WGPUIndexFormat {
    // List topologies leave the strip index format undefined. Indexed strips must name it, because
    // the largest index, 0xFFFF or 0xFFFFFFFF, then ends one strip and starts the next.
    WGPUIndexFormat_Undefined = 0x0,
    WGPUIndexFormat_Uint16 = 0x1,
    WGPUIndexFormat_Uint32 = 0x2,
    WGPUIndexFormat_Force32 = 0x7FFFFFFF,
} WGPUIndexFormat;

typedef enum WGPULoadOp {
    WGPULoadOp_Undefined = 0x0,
    // Keeps what the attachment held before the pass, which on tile-based GPUs means reading it
    // back from memory. Clear avoids that read, so Load is for passes that add to an existing
    // picture.
    WGPULoadOp_Load = 0x1,
    WGPULoadOp_Clear = 0x2,
    // An extension that fills a multisampled attachment from its resolve target at the start of
    // the pass, so the samples need not be stored between passes. It needs the
    // DawnLoadResolveTexture feature.
    WGPULoadOp_ExpandResolveTexture = 0x50003,
    WGPULoadOp_Force32 = 0x7FFFFFFF,
} WGPULoadOp;

typedef enum WGPULoggingType {
    WGPULoggingType_Verbose = 0x1,
    WGPULoggingType_Info = 0x2,
    WGPULoggingType_Warning = 0x3,
    WGPULoggingType_Error = 0x4,
    WGPULoggingType_Force32 = 0x7FFFFFFF,
} WGPULoggingType;

typedef enum WGPUMapAsyncStatus {
    WGPUMapAsyncStatus_Success = 0x1,
    WGPUMapAsyncStatus_CallbackCancelled = 0x2,
    WGPUMapAsyncStatus_Error = 0x3,
    // Reported when the buffer was unmapped or destroyed while the request was still pending.
    // Cleanup code meets it in normal running, so it is no sign of a bad request.
    WGPUMapAsyncStatus_Aborted = 0x4,
    WGPUMapAsyncStatus_Force32 = 0x7FFFFFFF,
} WGPUMapAsyncStatus;

typedef enum WGPUMipmapFilterMode {
    // Chooses how two mip levels are combined, apart from the filter within a level. Its values
    // match WGPUFilterMode, yet it is a type of its own, so C++ refuses to mix them.
    WGPUMipmapFilterMode_Undefined = 0x0,
    WGPUMipmapFilterMode_Nearest = 0x1,
    WGPUMipmapFilterMode_Linear = 0x2,
    WGPUMipmapFilterMode_Force32 = 0x7FFFFFFF,
} WGPUMipmapFilterMode;

typedef enum WGPUOptionalBool {
    // False is 0 and Undefined is 2, so a zeroed field reads as a deliberate no.
    // WGPU_DEPTH_STENCIL_STATE_INIT therefore sets Undefined, which makes a forgotten choice show
    // up as an error.
    WGPUOptionalBool_False = 0x0,
    WGPUOptionalBool_True = 0x1,
    WGPUOptionalBool_Undefined = 0x2,
    WGPUOptionalBool_Force32 = 0x7FFFFFFF,
} WGPUOptionalBool;

typedef enum WGPUPopErrorScopeStatus {
    WGPUPopErrorScopeStatus_Success = 0x1,
    WGPUPopErrorScopeStatus_CallbackCancelled = 0x2,
    // The pop itself failed, as when no scope was open. An error that the scope caught arrives
    // with status Success and is told by the separate WGPUErrorType argument.
    WGPUPopErrorScopeStatus_Error = 0x3,
    WGPUPopErrorScopeStatus_Force32 = 0x7FFFFFFF,
} WGPUPopErrorScopeStatus;

typedef enum WGPUPowerPreference {
    WGPUPowerPreference_Undefined = 0x0,
    WGPUPowerPreference_LowPower = 0x1,
    WGPUPowerPreference_HighPerformance = 0x2,
    WGPUPowerPreference_Force32 = 0x7FFFFFFF,
} WGPUPowerPreference;

typedef enum WGPUPresentMode {
    WGPUPresentMode_Undefined = 0x0,
    // Shows images in order, one per display refresh, without tearing; presenting may hold the
    // program back. It is the mode that a surface can be counted on to support, so it is the
    // natural fallback.
    WGPUPresentMode_Fifo = 0x1,
    WGPUPresentMode_FifoRelaxed = 0x2,
    // Shows the image at once, with the least delay but possible tearing.
    WGPUPresentMode_Immediate = 0x3,
    // Keeps the newest image for the next refresh and drops the one it replaces, so there is no
    // tearing and the program is not held to the display rate; the price is images drawn and not
    // shown.
    WGPUPresentMode_Mailbox = 0x4,
    WGPUPresentMode_Force32 = 0x7FFFFFFF,
} WGPUPresentMode;

typedef enum WGPUPrimitiveTopology {
    // Undefined means TriangleList. Six vertices make two triangles as a list and four as a strip,
    // since each vertex after the second adds one to a strip.
    WGPUPrimitiveTopology_Undefined = 0x0,
    WGPUPrimitiveTopology_PointList = 0x1,
    WGPUPrimitiveTopology_LineList = 0x2,
    WGPUPrimitiveTopology_LineStrip = 0x3,
    WGPUPrimitiveTopology_TriangleList = 0x4,
    WGPUPrimitiveTopology_TriangleStrip = 0x5,
    WGPUPrimitiveTopology_Force32 = 0x7FFFFFFF,
} WGPUPrimitiveTopology;

typedef enum WGPUQueryType {
    // Counts samples that pass the depth and stencil tests. Rely only on zero against non-zero, as
    // the exact number need not be precise.
    WGPUQueryType_Occlusion = 0x1,
    // Values are in nanoseconds; what is useful is the difference between two of them. A later
    // value may be smaller than an earlier one, so guard the unsigned subtraction.
    WGPUQueryType_Timestamp = 0x2,
    WGPUQueryType_Force32 = 0x7FFFFFFF,
} WGPUQueryType;

typedef enum WGPUQueueWorkDoneStatus {
    WGPUQueueWorkDoneStatus_Success = 0x1,
    WGPUQueueWorkDoneStatus_CallbackCancelled = 0x2,
    WGPUQueueWorkDoneStatus_Error = 0x3,
    WGPUQueueWorkDoneStatus_Force32 = 0x7FFFFFFF,
} WGPUQueueWorkDoneStatus;

typedef enum WGPURequestAdapterStatus {
    WGPURequestAdapterStatus_Success = 0x1,
    WGPURequestAdapterStatus_CallbackCancelled = 0x2,
    // No adapter fits the options. A second request with fewer demands, for example without a
    // named backend or with the fallback adapter, may still succeed.
    WGPURequestAdapterStatus_Unavailable = 0x3,
    WGPURequestAdapterStatus_Error = 0x4,
    WGPURequestAdapterStatus_Force32 = 0x7FFFFFFF,
} WGPURequestAdapterStatus;

typedef enum WGPURequestDeviceStatus {
    WGPURequestDeviceStatus_Success = 0x1,
    WGPURequestDeviceStatus_CallbackCancelled = 0x2,
    WGPURequestDeviceStatus_Error = 0x3,
    WGPURequestDeviceStatus_Force32 = 0x7FFFFFFF,
} WGPURequestDeviceStatus;

typedef enum WGPUSamplerBindingType {
    WGPUSamplerBindingType_BindingNotUsed = 0x0,
    WGPUSamplerBindingType_Undefined = 0x1,
    // The sampler kind must agree with the texture beside it: a filtering sampler may not be used
    // with an UnfilterableFloat texture, which goes with NonFiltering, and depth comparison needs
    // Comparison.
    WGPUSamplerBindingType_Filtering = 0x2,
    WGPUSamplerBindingType_NonFiltering = 0x3,
    WGPUSamplerBindingType_Comparison = 0x4,
    WGPUSamplerBindingType_Force32 = 0x7FFFFFFF,
} WGPUSamplerBindingType;

typedef enum WGPUStatus {
    // Success is 1 and Error is 2, so both count as true in a condition. Compare with
    // WGPUStatus_Success; neither if (status) nor if (!status) tells them apart.
    WGPUStatus_Success = 0x1,
    WGPUStatus_Error = 0x2,
    WGPUStatus_Force32 = 0x7FFFFFFF,
} WGPUStatus;

typedef enum WGPUStencilOperation {
    // Undefined means Keep, so a face left at its defaults does not change the stencil buffer.
    WGPUStencilOperation_Undefined = 0x0,
    WGPUStencilOperation_Keep = 0x1,
    WGPUStencilOperation_Zero = 0x2,
    // Writes the reference value of the pass, set with wgpuRenderPassEncoderSetStencilReference,
    // and not a value from the pipeline.
    WGPUStencilOperation_Replace = 0x3,
    WGPUStencilOperation_Invert = 0x4,
    // The Clamp forms stop at the ends of the 8-bit range and the Wrap forms go round:
    // incrementing 255 gives 255 here and 0 with IncrementWrap.
    WGPUStencilOperation_IncrementClamp = 0x5,
    WGPUStencilOperation_DecrementClamp = 0x6,
    WGPUStencilOperation_IncrementWrap = 0x7,
    WGPUStencilOperation_DecrementWrap = 0x8,
    WGPUStencilOperation_Force32 = 0x7FFFFFFF,
} WGPUStencilOperation;

typedef enum WGPUStorageTextureAccess {
    WGPUStorageTextureAccess_BindingNotUsed = 0x0,
    WGPUStorageTextureAccess_Undefined = 0x1,
    // Write access is the common case. Reading from storage textures depends on the format and on
    // the WGSL language feature named ReadonlyAndReadwriteStorageTextures.
    WGPUStorageTextureAccess_WriteOnly = 0x2,
    WGPUStorageTextureAccess_ReadOnly = 0x3,
    WGPUStorageTextureAccess_ReadWrite = 0x4,
    WGPUStorageTextureAccess_Force32 = 0x7FFFFFFF,
} WGPUStorageTextureAccess;

typedef enum WGPUStoreOp {
    WGPUStoreOp_Undefined = 0x0,
    WGPUStoreOp_Store = 0x1,
    // Drops the attachment's contents after the pass, which saves memory traffic for depth and
    // multisampled targets. A resolve still happens, so a multisampled colour target may be
    // discarded and its resolved picture kept.
    WGPUStoreOp_Discard = 0x2,
    WGPUStoreOp_Force32 = 0x7FFFFFFF,
} WGPUStoreOp;

typedef enum WGPUSType {
    // The tag at the head of each chained struct. The library reads it first and takes the bytes
    // behind it as the struct it names, so a tag that does not match the real type makes it read
    // the wrong layout.
    WGPUSType_ShaderSourceSPIRV = 0x1,
    // The tag that belongs with WGPUShaderSourceWGSL; WGPU_SHADER_SOURCE_WGSL_INIT sets it.
    WGPUSType_ShaderSourceWGSL = 0x2,
    WGPUSType_RenderPassMaxDrawCount = 0x3,
    WGPUSType_SurfaceSourceMetalLayer = 0x4,
    WGPUSType_SurfaceSourceWindowsHWND = 0x5,
    WGPUSType_SurfaceSourceXlibWindow = 0x6,
    WGPUSType_SurfaceSourceWaylandSurface = 0x7,
    WGPUSType_SurfaceSourceAndroidNativeWindow = 0x8,
    WGPUSType_SurfaceSourceXCBWindow = 0x9,
    WGPUSType_SurfaceColorManagement = 0xA,
    WGPUSType_RequestAdapterWebXROptions = 0xB,
    // The ranges keep sources apart: small numbers for the common structs, then one block each
    // from 0x20000, 0x40000 and 0x50000.
    WGPUSType_CompatibilityModeLimits = 0x20000,
    WGPUSType_TextureBindingViewDimensionDescriptor = 0x20001,
    WGPUSType_EmscriptenSurfaceSourceCanvasHTMLSelector = 0x40000,
    WGPUSType_SurfaceDescriptorFromWindowsCoreWindow = 0x50000,
    WGPUSType_ExternalTextureBindingEntry = 0x50001,
    WGPUSType_ExternalTextureBindingLayout = 0x50002,
    WGPUSType_SurfaceDescriptorFromWindowsUWPSwapChainPanel = 0x50003,
    WGPUSType_DawnTextureInternalUsageDescriptor = 0x50004,
    WGPUSType_DawnEncoderInternalUsageDescriptor = 0x50005,
    WGPUSType_DawnInstanceDescriptor = 0x50006,
    WGPUSType_DawnCacheDeviceDescriptor = 0x50007,
    WGPUSType_DawnAdapterPropertiesPowerPreference = 0x50008,
    WGPUSType_DawnBufferDescriptorErrorInfoFromWireClient = 0x50009,
    WGPUSType_DawnTogglesDescriptor = 0x5000A,
    WGPUSType_DawnShaderModuleSPIRVOptionsDescriptor = 0x5000B,
    WGPUSType_RequestAdapterOptionsLUID = 0x5000C,
    WGPUSType_RequestAdapterOptionsGetGLProc = 0x5000D,
    WGPUSType_RequestAdapterOptionsD3D11Device = 0x5000E,
    WGPUSType_DawnRenderPassColorAttachmentRenderToSingleSampled = 0x5000F,
    WGPUSType_RenderPassPixelLocalStorage = 0x50010,
    WGPUSType_PipelineLayoutPixelLocalStorage = 0x50011,
    WGPUSType_BufferHostMappedPointer = 0x50012,
    WGPUSType_AdapterPropertiesMemoryHeaps = 0x50013,
    WGPUSType_AdapterPropertiesD3D = 0x50014,
    WGPUSType_AdapterPropertiesVk = 0x50015,
    WGPUSType_DawnWireWGSLControl = 0x50016,
    WGPUSType_DawnWGSLBlocklist = 0x50017,
    WGPUSType_DawnDrmFormatCapabilities = 0x50018,
    WGPUSType_ShaderModuleCompilationOptions = 0x50019,
    WGPUSType_ColorTargetStateExpandResolveTextureDawn = 0x5001A,
    WGPUSType_RenderPassDescriptorExpandResolveRect = 0x5001B,
    WGPUSType_SharedTextureMemoryVkDedicatedAllocationDescriptor = 0x5001C,
    WGPUSType_SharedTextureMemoryAHardwareBufferDescriptor = 0x5001D,
    WGPUSType_SharedTextureMemoryDmaBufDescriptor = 0x5001E,
    WGPUSType_SharedTextureMemoryOpaqueFDDescriptor = 0x5001F,
    WGPUSType_SharedTextureMemoryZirconHandleDescriptor = 0x50020,
    WGPUSType_SharedTextureMemoryDXGISharedHandleDescriptor = 0x50021,
    WGPUSType_SharedTextureMemoryD3D11Texture2DDescriptor = 0x50022,
    WGPUSType_SharedTextureMemoryIOSurfaceDescriptor = 0x50023,
    WGPUSType_SharedTextureMemoryEGLImageDescriptor = 0x50024,
    WGPUSType_SharedTextureMemoryInitializedBeginState = 0x50025,
    WGPUSType_SharedTextureMemoryInitializedEndState = 0x50026,
    WGPUSType_SharedTextureMemoryVkImageLayoutBeginState = 0x50027,
    WGPUSType_SharedTextureMemoryVkImageLayoutEndState = 0x50028,
    WGPUSType_SharedTextureMemoryD3DSwapchainBeginState = 0x50029,
    WGPUSType_SharedFenceVkSemaphoreOpaqueFDDescriptor = 0x5002A,
    WGPUSType_SharedFenceVkSemaphoreOpaqueFDExportInfo = 0x5002B,
    WGPUSType_SharedFenceSyncFDDescriptor = 0x5002C,
    WGPUSType_SharedFenceSyncFDExportInfo = 0x5002D,
    WGPUSType_SharedFenceVkSemaphoreZirconHandleDescriptor = 0x5002E,
    WGPUSType_SharedFenceVkSemaphoreZirconHandleExportInfo = 0x5002F,
    WGPUSType_SharedFenceDXGISharedHandleDescriptor = 0x50030,
    WGPUSType_SharedFenceDXGISharedHandleExportInfo = 0x50031,
    WGPUSType_SharedFenceMTLSharedEventDescriptor = 0x50032,
    WGPUSType_SharedFenceMTLSharedEventExportInfo = 0x50033,
    WGPUSType_SharedBufferMemoryD3D12ResourceDescriptor = 0x50034,
    WGPUSType_StaticSamplerBindingLayout = 0x50035,
    WGPUSType_YCbCrVkDescriptor = 0x50036,
    WGPUSType_SharedTextureMemoryAHardwareBufferProperties = 0x50037,
    WGPUSType_AHardwareBufferProperties = 0x50038,
    // The value before this one is 0x50038, so 0x50039 is left out. Filling the gap or dropping
    // the explicit numbers would shift the tags that follow.
    WGPUSType_DawnTexelCopyBufferRowAlignmentLimits = 0x5003A,
    WGPUSType_AdapterPropertiesSubgroupMatrixConfigs = 0x5003B,
    WGPUSType_SharedFenceEGLSyncDescriptor = 0x5003C,
    WGPUSType_SharedFenceEGLSyncExportInfo = 0x5003D,
    WGPUSType_DawnInjectedInvalidSType = 0x5003E,
    WGPUSType_DawnCompilationMessageUtf16 = 0x5003F,
    WGPUSType_DawnFakeBufferOOMForTesting = 0x50040,
    WGPUSType_SurfaceDescriptorFromWindowsWinUISwapChainPanel = 0x50041,
    WGPUSType_DawnDeviceAllocatorControl = 0x50042,
    WGPUSType_DawnHostMappedPointerLimits = 0x50043,
    WGPUSType_RenderPassDescriptorResolveRect = 0x50044,
    WGPUSType_RequestAdapterWebGPUBackendOptions = 0x50045,
    WGPUSType_DawnFakeDeviceInitializeErrorForTesting = 0x50046,
    WGPUSType_Force32 = 0x7FFFFFFF,
} WGPUSType;

typedef enum WGPUSurfaceGetCurrentTextureStatus {
    // The texture fits the surface and can be drawn to and presented. With SuccessSuboptimal it
    // can be used as well, but configuring the surface again would suit it better.
    WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal = 0x1,
    WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal = 0x2,
    WGPUSurfaceGetCurrentTextureStatus_Timeout = 0x3,
    // Usually the window changed size: configure the surface again with the new size and ask for
    // another texture. Lost goes further and needs a new surface.
    WGPUSurfaceGetCurrentTextureStatus_Outdated = 0x4,
    WGPUSurfaceGetCurrentTextureStatus_Lost = 0x5,
    WGPUSurfaceGetCurrentTextureStatus_Error = 0x6,
    WGPUSurfaceGetCurrentTextureStatus_Force32 = 0x7FFFFFFF,
} WGPUSurfaceGetCurrentTextureStatus;

typedef enum WGPUTextureAspect {
    // In views and copies undefined counts as All. For a format holding both depth and stencil, a
    // copy to or from a buffer has to name one of the two aspects.
    WGPUTextureAspect_Undefined = 0x0,
    WGPUTextureAspect_All = 0x1,
    WGPUTextureAspect_StencilOnly = 0x2,
    WGPUTextureAspect_DepthOnly = 0x3,
    // The plane aspects pick one plane of a multi-planar video format, for example brightness in
    // plane 0 and colour difference in plane 1.
    WGPUTextureAspect_Plane0Only = 0x50000,
    WGPUTextureAspect_Plane1Only = 0x50001,
    WGPUTextureAspect_Plane2Only = 0x50002,
    WGPUTextureAspect_Force32 = 0x7FFFFFFF,
} WGPUTextureAspect;

typedef enum WGPUTextureDimension {
    // For a texture undefined counts as 2D, so ordinary images need not set it.
    WGPUTextureDimension_Undefined = 0x0,
    WGPUTextureDimension_1D = 0x1,
    WGPUTextureDimension_2D = 0x2,
    WGPUTextureDimension_3D = 0x3,
    WGPUTextureDimension_Force32 = 0x7FFFFFFF,
} WGPUTextureDimension;

typedef enum WGPUTextureFormat {
    WGPUTextureFormat_Undefined = 0x0,
    // Unorm maps the integer range to 0 to 1, so byte 128 reads as 128 / 255, about 0.502. Snorm
    // maps to -1 to 1, and Uint and Sint reach the shader as whole numbers.
    WGPUTextureFormat_R8Unorm = 0x1,
    WGPUTextureFormat_R8Snorm = 0x2,
    WGPUTextureFormat_R8Uint = 0x3,
    WGPUTextureFormat_R8Sint = 0x4,
    // An integer format cannot be filtered: the shader reads it with textureLoad, and its binding
    // uses the Uint sample type. That suits data such as table indices, where a mixture of two
    // values would mean nothing.
    WGPUTextureFormat_R16Uint = 0x5,
    WGPUTextureFormat_R16Sint = 0x6,
    WGPUTextureFormat_R16Float = 0x7,
    WGPUTextureFormat_RG8Unorm = 0x8,
    WGPUTextureFormat_RG8Snorm = 0x9,
    WGPUTextureFormat_RG8Uint = 0xA,
    WGPUTextureFormat_RG8Sint = 0xB,
    WGPUTextureFormat_R32Float = 0xC,
    WGPUTextureFormat_R32Uint = 0xD,
    WGPUTextureFormat_R32Sint = 0xE,
    WGPUTextureFormat_RG16Uint = 0xF,
    WGPUTextureFormat_RG16Sint = 0x10,
    WGPUTextureFormat_RG16Float = 0x11,
    // Four bytes per texel in the order R, G, B, A. Read as one 32-bit number on a little-endian
    // CPU that is R | G << 8 | B << 16 | A << 24, so opaque red is 0xFF0000FF.
    WGPUTextureFormat_RGBA8Unorm = 0x12,
    // The same bytes as RGBA8Unorm, but the colour channels are turned to linear light when
    // sampled and back when written; byte 128 reads as about 0.216 in place of 0.502. Alpha is not
    // converted.
    WGPUTextureFormat_RGBA8UnormSrgb = 0x13,
    WGPUTextureFormat_RGBA8Snorm = 0x14,
    WGPUTextureFormat_RGBA8Uint = 0x15,
    WGPUTextureFormat_RGBA8Sint = 0x16,
    // Swaps red and blue in memory only; shaders still see the red channel as r. Window surfaces
    // often use this order, so raw bytes copied from one need their channels swapped for RGBA
    // consumers.
    WGPUTextureFormat_BGRA8Unorm = 0x17,
    WGPUTextureFormat_BGRA8UnormSrgb = 0x18,
    WGPUTextureFormat_RGB10A2Uint = 0x19,
    WGPUTextureFormat_RGB10A2Unorm = 0x1A,
    WGPUTextureFormat_RG11B10Ufloat = 0x1B,
    WGPUTextureFormat_RGB9E5Ufloat = 0x1C,
    WGPUTextureFormat_RG32Float = 0x1D,
    WGPUTextureFormat_RG32Uint = 0x1E,
    WGPUTextureFormat_RG32Sint = 0x1F,
    WGPUTextureFormat_RGBA16Uint = 0x20,
    WGPUTextureFormat_RGBA16Sint = 0x21,
    WGPUTextureFormat_RGBA16Float = 0x22,
    WGPUTextureFormat_RGBA32Float = 0x23,
    WGPUTextureFormat_RGBA32Uint = 0x24,
    WGPUTextureFormat_RGBA32Sint = 0x25,
    WGPUTextureFormat_Stencil8 = 0x26,
    WGPUTextureFormat_Depth16Unorm = 0x27,
    // The library chooses the real storage, so the depth values cannot be copied to or from a
    // buffer. Use Depth32Float or Depth16Unorm where they have to be read back.
    WGPUTextureFormat_Depth24Plus = 0x28,
    WGPUTextureFormat_Depth24PlusStencil8 = 0x29,
    WGPUTextureFormat_Depth32Float = 0x2A,
    WGPUTextureFormat_Depth32FloatStencil8 = 0x2B,
    // Block formats store 4x4 texels as a unit, here in 8 bytes: a 64x64 level has 16 * 16 blocks
    // and takes 2048 bytes. The texture's level 0 sides must be multiples of the block size, and
    // strides count rows of blocks.
    WGPUTextureFormat_BC1RGBAUnorm = 0x2C,
    WGPUTextureFormat_BC1RGBAUnormSrgb = 0x2D,
    WGPUTextureFormat_BC2RGBAUnorm = 0x2E,
    WGPUTextureFormat_BC2RGBAUnormSrgb = 0x2F,
    // Takes 16 bytes per block, twice as much as BC1, and stores alpha on its own at finer steps:
    // 64x64 texels need 4096 bytes.
    WGPUTextureFormat_BC3RGBAUnorm = 0x30,
    WGPUTextureFormat_BC3RGBAUnormSrgb = 0x31,
    WGPUTextureFormat_BC4RUnorm = 0x32,
    WGPUTextureFormat_BC4RSnorm = 0x33,
    WGPUTextureFormat_BC5RGUnorm = 0x34,
    WGPUTextureFormat_BC5RGSnorm = 0x35,
    WGPUTextureFormat_BC6HRGBUfloat = 0x36,
    WGPUTextureFormat_BC6HRGBFloat = 0x37,
    WGPUTextureFormat_BC7RGBAUnorm = 0x38,
    WGPUTextureFormat_BC7RGBAUnormSrgb = 0x39,
    WGPUTextureFormat_ETC2RGB8Unorm = 0x3A,
    WGPUTextureFormat_ETC2RGB8UnormSrgb = 0x3B,
    WGPUTextureFormat_ETC2RGB8A1Unorm = 0x3C,
    WGPUTextureFormat_ETC2RGB8A1UnormSrgb = 0x3D,
    WGPUTextureFormat_ETC2RGBA8Unorm = 0x3E,
    WGPUTextureFormat_ETC2RGBA8UnormSrgb = 0x3F,
    WGPUTextureFormat_EACR11Unorm = 0x40,
    WGPUTextureFormat_EACR11Snorm = 0x41,
    WGPUTextureFormat_EACRG11Unorm = 0x42,
    WGPUTextureFormat_EACRG11Snorm = 0x43,
    // An ASTC block is 16 bytes whatever its footprint, so a larger footprint saves memory and
    // loses detail: 4x4 costs 128 / 16 = 8 bits per texel, 8x8 costs 128 / 64 = 2.
    WGPUTextureFormat_ASTC4x4Unorm = 0x44,
    WGPUTextureFormat_ASTC4x4UnormSrgb = 0x45,
    WGPUTextureFormat_ASTC5x4Unorm = 0x46,
    WGPUTextureFormat_ASTC5x4UnormSrgb = 0x47,
    WGPUTextureFormat_ASTC5x5Unorm = 0x48,
    WGPUTextureFormat_ASTC5x5UnormSrgb = 0x49,
    WGPUTextureFormat_ASTC6x5Unorm = 0x4A,
    WGPUTextureFormat_ASTC6x5UnormSrgb = 0x4B,
    WGPUTextureFormat_ASTC6x6Unorm = 0x4C,
    WGPUTextureFormat_ASTC6x6UnormSrgb = 0x4D,
    WGPUTextureFormat_ASTC8x5Unorm = 0x4E,
    WGPUTextureFormat_ASTC8x5UnormSrgb = 0x4F,
    WGPUTextureFormat_ASTC8x6Unorm = 0x50,
    WGPUTextureFormat_ASTC8x6UnormSrgb = 0x51,
    WGPUTextureFormat_ASTC8x8Unorm = 0x52,
    WGPUTextureFormat_ASTC8x8UnormSrgb = 0x53,
    WGPUTextureFormat_ASTC10x5Unorm = 0x54,
    WGPUTextureFormat_ASTC10x5UnormSrgb = 0x55,
    WGPUTextureFormat_ASTC10x6Unorm = 0x56,
    WGPUTextureFormat_ASTC10x6UnormSrgb = 0x57,
    WGPUTextureFormat_ASTC10x8Unorm = 0x58,
    WGPUTextureFormat_ASTC10x8UnormSrgb = 0x59,
    WGPUTextureFormat_ASTC10x10Unorm = 0x5A,
    WGPUTextureFormat_ASTC10x10UnormSrgb = 0x5B,
    WGPUTextureFormat_ASTC12x10Unorm = 0x5C,
    WGPUTextureFormat_ASTC12x10UnormSrgb = 0x5D,
    WGPUTextureFormat_ASTC12x12Unorm = 0x5E,
    WGPUTextureFormat_ASTC12x12UnormSrgb = 0x5F,
    // The library's own formats start here and need their features, for example
    // Unorm16TextureFormats for the first three.
    WGPUTextureFormat_R16Unorm = 0x50000,
    WGPUTextureFormat_RG16Unorm = 0x50001,
    WGPUTextureFormat_RGBA16Unorm = 0x50002,
    WGPUTextureFormat_R16Snorm = 0x50003,
    WGPUTextureFormat_RG16Snorm = 0x50004,
    WGPUTextureFormat_RGBA16Snorm = 0x50005,
    // Brightness at full size in one plane, and two colour-difference values at half width and
    // half height in another. A 1920x1080 image thus has a second plane of 960x540.
    WGPUTextureFormat_R8BG8Biplanar420Unorm = 0x50006,
    WGPUTextureFormat_R10X6BG10X6Biplanar420Unorm = 0x50007,
    WGPUTextureFormat_R8BG8A8Triplanar420Unorm = 0x50008,
    WGPUTextureFormat_R8BG8Biplanar422Unorm = 0x50009,
    WGPUTextureFormat_R8BG8Biplanar444Unorm = 0x5000A,
    WGPUTextureFormat_R10X6BG10X6Biplanar422Unorm = 0x5000B,
    WGPUTextureFormat_R10X6BG10X6Biplanar444Unorm = 0x5000C,
    WGPUTextureFormat_External = 0x5000D,
    WGPUTextureFormat_Force32 = 0x7FFFFFFF,
} WGPUTextureFormat;

typedef enum WGPUTextureSampleType {
    // Zero marks the texture part of a layout entry as unused, the same scheme as for buffers and
    // samplers.
    WGPUTextureSampleType_BindingNotUsed = 0x0,
    WGPUTextureSampleType_Undefined = 0x1,
    WGPUTextureSampleType_Float = 0x2,
    // For float textures that are read without linear filtering. Declaring Float for a format that
    // cannot be filtered makes the bind group invalid, even when the shader only uses textureLoad.
    WGPUTextureSampleType_UnfilterableFloat = 0x3,
    WGPUTextureSampleType_Depth = 0x4,
    WGPUTextureSampleType_Sint = 0x5,
    WGPUTextureSampleType_Uint = 0x6,
    WGPUTextureSampleType_Force32 = 0x7FFFFFFF,
} WGPUTextureSampleType;

typedef enum WGPUTextureViewDimension {
    // In a view undefined is worked out from the texture: a 2D texture of one layer gives a 2D
    // view and one of several layers a 2D array view.
    WGPUTextureViewDimension_Undefined = 0x0,
    WGPUTextureViewDimension_1D = 0x1,
    WGPUTextureViewDimension_2D = 0x2,
    WGPUTextureViewDimension_2DArray = 0x3,
    // A cube view takes exactly six layers with square sides; a cube array takes a multiple of
    // six.
    WGPUTextureViewDimension_Cube = 0x4,
    WGPUTextureViewDimension_CubeArray = 0x5,
    WGPUTextureViewDimension_3D = 0x6,
    WGPUTextureViewDimension_Force32 = 0x7FFFFFFF,
} WGPUTextureViewDimension;

typedef enum WGPUVertexFormat {
    // No value stands for undefined: the numbers begin at 1, while WGPU_VERTEX_ATTRIBUTE_INIT puts
    // in 0, so each attribute has to name its format.
    WGPUVertexFormat_Uint8 = 0x1,
    WGPUVertexFormat_Uint8x2 = 0x2,
    WGPUVertexFormat_Uint8x4 = 0x3,
    WGPUVertexFormat_Sint8 = 0x4,
    WGPUVertexFormat_Sint8x2 = 0x5,
    WGPUVertexFormat_Sint8x4 = 0x6,
    WGPUVertexFormat_Unorm8 = 0x7,
    WGPUVertexFormat_Unorm8x2 = 0x8,
    WGPUVertexFormat_Unorm8x4 = 0x9,
    WGPUVertexFormat_Snorm8 = 0xA,
    WGPUVertexFormat_Snorm8x2 = 0xB,
    // Four signed bytes divided by 127: 127 reads as 1, and both -127 and -128 read as -1.
    WGPUVertexFormat_Snorm8x4 = 0xC,
    WGPUVertexFormat_Uint16 = 0xD,
    WGPUVertexFormat_Uint16x2 = 0xE,
    WGPUVertexFormat_Uint16x4 = 0xF,
    WGPUVertexFormat_Sint16 = 0x10,
    WGPUVertexFormat_Sint16x2 = 0x11,
    WGPUVertexFormat_Sint16x4 = 0x12,
    WGPUVertexFormat_Unorm16 = 0x13,
    WGPUVertexFormat_Unorm16x2 = 0x14,
    WGPUVertexFormat_Unorm16x4 = 0x15,
    WGPUVertexFormat_Snorm16 = 0x16,
    WGPUVertexFormat_Snorm16x2 = 0x17,
    WGPUVertexFormat_Snorm16x4 = 0x18,
    WGPUVertexFormat_Float16 = 0x19,
    WGPUVertexFormat_Float16x2 = 0x1A,
    WGPUVertexFormat_Float16x4 = 0x1B,
    WGPUVertexFormat_Float32 = 0x1C,
    WGPUVertexFormat_Float32x2 = 0x1D,
    WGPUVertexFormat_Float32x3 = 0x1E,
    WGPUVertexFormat_Float32x4 = 0x1F,
    WGPUVertexFormat_Uint32 = 0x20,
    WGPUVertexFormat_Uint32x2 = 0x21,
    WGPUVertexFormat_Uint32x3 = 0x22,
    WGPUVertexFormat_Uint32x4 = 0x23,
    WGPUVertexFormat_Sint32 = 0x24,
    WGPUVertexFormat_Sint32x2 = 0x25,
    WGPUVertexFormat_Sint32x3 = 0x26,
    WGPUVertexFormat_Sint32x4 = 0x27,
    // Three 10-bit channels and a 2-bit one in four bytes, with the first channel in the lowest
    // bits; the last channel can hold only 0, 1/3, 2/3 and 1.
    WGPUVertexFormat_Unorm10_10_10_2 = 0x28,
    // Takes the bytes in the order B, G, R, A and hands them to the shader as r, g, b, a, so
    // colours packed that way need no conversion on the CPU.
    WGPUVertexFormat_Unorm8x4BGRA = 0x29,
    WGPUVertexFormat_Force32 = 0x7FFFFFFF,
} WGPUVertexFormat;

typedef enum WGPUVertexStepMode {
    WGPUVertexStepMode_Undefined = 0x0,
    WGPUVertexStepMode_Vertex = 0x1,
    // The attribute advances once per instance, so the vertices of one instance share its value.
    // Per-object data such as a matrix goes into a buffer of this kind.
    WGPUVertexStepMode_Instance = 0x2,
    WGPUVertexStepMode_Force32 = 0x7FFFFFFF,
} WGPUVertexStepMode;

typedef enum WGPUWaitStatus {
    WGPUWaitStatus_Success = 0x1,
    // The time ran out before any of the futures completed. They stay valid and can be waited on
    // again.
    WGPUWaitStatus_TimedOut = 0x2,
    WGPUWaitStatus_Error = 0x3,
    WGPUWaitStatus_Force32 = 0x7FFFFFFF,
} WGPUWaitStatus;

typedef enum WGPUWGSLLanguageFeatureName {
    // Language features are not requested when a device is made. Ask the instance with
    // wgpuInstanceHasWGSLLanguageFeature and choose the shader text accordingly.
    WGPUWGSLLanguageFeatureName_ReadonlyAndReadwriteStorageTextures = 0x1,
    WGPUWGSLLanguageFeatureName_Packed4x8IntegerDotProduct = 0x2,
    WGPUWGSLLanguageFeatureName_UnrestrictedPointerParameters = 0x3,
    WGPUWGSLLanguageFeatureName_PointerCompositeAccess = 0x4,
    WGPUWGSLLanguageFeatureName_SizedBindingArray = 0x5,
    WGPUWGSLLanguageFeatureName_TexelBuffers = 0x6,
    WGPUWGSLLanguageFeatureName_ChromiumTestingUnimplemented = 0x50000,
    WGPUWGSLLanguageFeatureName_ChromiumTestingUnsafeExperimental = 0x50001,
    WGPUWGSLLanguageFeatureName_ChromiumTestingExperimental = 0x50002,
    WGPUWGSLLanguageFeatureName_ChromiumTestingShippedWithKillswitch = 0x50003,
    WGPUWGSLLanguageFeatureName_ChromiumTestingShipped = 0x50004,
    WGPUWGSLLanguageFeatureName_Force32 = 0x7FFFFFFF,
} WGPUWGSLLanguageFeatureName;

// ---------------------------------------------------------------- bit flags (64-bit)

typedef WGPUFlags WGPUBufferUsage;
// These are constants with internal linkage, so the header can be included in many source files
// without clashes at link time. Values are joined with |, and an operation whose usage bit was not
// set at creation is refused.
static const WGPUBufferUsage WGPUBufferUsage_None = 0x0000000000000000;
// A buffer the CPU reads may combine this with CopyDst and nothing else, so results are copied
// from the working buffer to a readback buffer first. MapWrite likewise goes with CopySrc alone,
// which makes staging buffers. Extensions can loosen both rules.
static const WGPUBufferUsage WGPUBufferUsage_MapRead = 0x0000000000000001;
static const WGPUBufferUsage WGPUBufferUsage_MapWrite = 0x0000000000000002;
static const WGPUBufferUsage WGPUBufferUsage_CopySrc = 0x0000000000000004;
// Needed for copies into the buffer and also for wgpuQueueWriteBuffer, which counts as one.
static const WGPUBufferUsage WGPUBufferUsage_CopyDst = 0x0000000000000008;
static const WGPUBufferUsage WGPUBufferUsage_Index = 0x0000000000000010;
static const WGPUBufferUsage WGPUBufferUsage_Vertex = 0x0000000000000020;
static const WGPUBufferUsage WGPUBufferUsage_Uniform = 0x0000000000000040;
static const WGPUBufferUsage WGPUBufferUsage_Storage = 0x0000000000000080;
static const WGPUBufferUsage WGPUBufferUsage_Indirect = 0x0000000000000100;
// Lets query results be resolved into the buffer. To read them on the CPU, add CopySrc and copy
// them on to a mappable buffer.
static const WGPUBufferUsage WGPUBufferUsage_QueryResolve = 0x0000000000000200;

typedef WGPUFlags WGPUColorWriteMask;
static const WGPUColorWriteMask WGPUColorWriteMask_None = 0x0000000000000000;
static const WGPUColorWriteMask WGPUColorWriteMask_Red = 0x0000000000000001;
static const WGPUColorWriteMask WGPUColorWriteMask_Green = 0x0000000000000002;
static const WGPUColorWriteMask WGPUColorWriteMask_Blue = 0x0000000000000004;
static const WGPUColorWriteMask WGPUColorWriteMask_Alpha = 0x0000000000000008;
// The four channel bits together: 1 | 2 | 4 | 8 = 15. A zeroed mask is None and writes nothing,
// which shows as a draw without any effect.
static const WGPUColorWriteMask WGPUColorWriteMask_All = 0x000000000000000F;

typedef WGPUFlags WGPUMapMode;
// A map request names Read or Write, not both, and the buffer must have been made with the
// matching Map usage.
static const WGPUMapMode WGPUMapMode_None = 0x0000000000000000;
static const WGPUMapMode WGPUMapMode_Read = 0x0000000000000001;
static const WGPUMapMode WGPUMapMode_Write = 0x0000000000000002;

typedef WGPUFlags WGPUShaderStage;
// The stages that may see a binding are joined with |. Each stage named counts against its own
// per-stage limits, so name just the stages that use the binding.
static const WGPUShaderStage WGPUShaderStage_None = 0x0000000000000000;
static const WGPUShaderStage WGPUShaderStage_Vertex = 0x0000000000000001;
static const WGPUShaderStage WGPUShaderStage_Fragment = 0x0000000000000002;
static const WGPUShaderStage WGPUShaderStage_Compute = 0x0000000000000004;

typedef WGPUFlags WGPUTextureUsage;
static const WGPUTextureUsage WGPUTextureUsage_None = 0x0000000000000000;
static const WGPUTextureUsage WGPUTextureUsage_CopySrc = 0x0000000000000001;
// Needed for copies into the texture and for wgpuQueueWriteTexture. A sampled texture that is
// uploaded needs this together with TextureBinding.
static const WGPUTextureUsage WGPUTextureUsage_CopyDst = 0x0000000000000002;
static const WGPUTextureUsage WGPUTextureUsage_TextureBinding = 0x0000000000000004;
static const WGPUTextureUsage WGPUTextureUsage_StorageBinding = 0x0000000000000008;
static const WGPUTextureUsage WGPUTextureUsage_RenderAttachment = 0x0000000000000010;
// For attachments whose contents do not outlive the pass. The GPU may then keep them in tile
// memory and spend no ordinary memory on them. It goes together with RenderAttachment and needs
// the TransientAttachments feature.
static const WGPUTextureUsage WGPUTextureUsage_TransientAttachment = 0x0000000000000020;
static const WGPUTextureUsage WGPUTextureUsage_StorageAttachment = 0x0000000000000040;

// ---------------------------------------------------------------- structs

typedef struct WGPUStringView WGPUStringView;
// Naming the structs ahead of their definitions lets C code leave out the struct keyword. It also
// lets the callback types below mention WGPUStringView and WGPUCompilationInfo before either is
// defined.
typedef struct WGPUChainedStruct WGPUChainedStruct;
typedef struct WGPUFuture WGPUFuture;
typedef struct WGPUFutureWaitInfo WGPUFutureWaitInfo;
typedef struct WGPUInstanceCapabilities WGPUInstanceCapabilities;
typedef struct WGPUInstanceDescriptor WGPUInstanceDescriptor;
typedef struct WGPURequestAdapterOptions WGPURequestAdapterOptions;
typedef struct WGPURequestAdapterCallbackInfo WGPURequestAdapterCallbackInfo;
typedef struct WGPURequestDeviceCallbackInfo WGPURequestDeviceCallbackInfo;
typedef struct WGPUAdapterInfo WGPUAdapterInfo;
typedef struct WGPULimits WGPULimits;
typedef struct WGPUSupportedFeatures WGPUSupportedFeatures;
typedef struct WGPUSupportedWGSLLanguageFeatures WGPUSupportedWGSLLanguageFeatures;
typedef struct WGPUQueueDescriptor WGPUQueueDescriptor;
typedef struct WGPUDeviceLostCallbackInfo WGPUDeviceLostCallbackInfo;
typedef struct WGPUUncapturedErrorCallbackInfo WGPUUncapturedErrorCallbackInfo;
typedef struct WGPUDeviceDescriptor WGPUDeviceDescriptor;
typedef struct WGPUDawnTogglesDescriptor WGPUDawnTogglesDescriptor;
typedef struct WGPUCompatibilityModeLimits WGPUCompatibilityModeLimits;
typedef struct WGPUDawnCacheDeviceDescriptor WGPUDawnCacheDeviceDescriptor;
typedef struct WGPUPopErrorScopeCallbackInfo WGPUPopErrorScopeCallbackInfo;
typedef struct WGPUQueueWorkDoneCallbackInfo WGPUQueueWorkDoneCallbackInfo;
typedef struct WGPUBufferMapCallbackInfo WGPUBufferMapCallbackInfo;
typedef struct WGPUCompilationInfoCallbackInfo WGPUCompilationInfoCallbackInfo;
typedef struct WGPUCompilationInfo WGPUCompilationInfo;
typedef struct WGPUCompilationMessage WGPUCompilationMessage;
typedef struct WGPUCreateRenderPipelineAsyncCallbackInfo WGPUCreateRenderPipelineAsyncCallbackInfo;
typedef struct WGPUCreateComputePipelineAsyncCallbackInfo WGPUCreateComputePipelineAsyncCallbackInfo;
typedef struct WGPULoggingCallbackInfo WGPULoggingCallbackInfo;
typedef struct WGPUBufferDescriptor WGPUBufferDescriptor;
typedef struct WGPUExtent3D WGPUExtent3D;
typedef struct WGPUOrigin3D WGPUOrigin3D;
typedef struct WGPUTextureDescriptor WGPUTextureDescriptor;
typedef struct WGPUTextureViewDescriptor WGPUTextureViewDescriptor;
typedef struct WGPUSamplerDescriptor WGPUSamplerDescriptor;
typedef struct WGPUBufferBindingLayout WGPUBufferBindingLayout;
typedef struct WGPUSamplerBindingLayout WGPUSamplerBindingLayout;
typedef struct WGPUTextureBindingLayout WGPUTextureBindingLayout;
typedef struct WGPUStorageTextureBindingLayout WGPUStorageTextureBindingLayout;
typedef struct WGPUBindGroupLayoutEntry WGPUBindGroupLayoutEntry;
typedef struct WGPUBindGroupLayoutDescriptor WGPUBindGroupLayoutDescriptor;
typedef struct WGPUBindGroupEntry WGPUBindGroupEntry;
typedef struct WGPUBindGroupDescriptor WGPUBindGroupDescriptor;
typedef struct WGPUPipelineLayoutDescriptor WGPUPipelineLayoutDescriptor;
typedef struct WGPUShaderModuleDescriptor WGPUShaderModuleDescriptor;
typedef struct WGPUShaderSourceWGSL WGPUShaderSourceWGSL;
typedef struct WGPUConstantEntry WGPUConstantEntry;
typedef struct WGPUVertexAttribute WGPUVertexAttribute;
typedef struct WGPUVertexBufferLayout WGPUVertexBufferLayout;
typedef struct WGPUVertexState WGPUVertexState;
typedef struct WGPUPrimitiveState WGPUPrimitiveState;
typedef struct WGPUStencilFaceState WGPUStencilFaceState;
typedef struct WGPUDepthStencilState WGPUDepthStencilState;
typedef struct WGPUMultisampleState WGPUMultisampleState;
typedef struct WGPUBlendComponent WGPUBlendComponent;
typedef struct WGPUBlendState WGPUBlendState;
typedef struct WGPUColorTargetState WGPUColorTargetState;
typedef struct WGPUFragmentState WGPUFragmentState;
typedef struct WGPURenderPipelineDescriptor WGPURenderPipelineDescriptor;
typedef struct WGPUComputeState WGPUComputeState;
typedef struct WGPUComputePipelineDescriptor WGPUComputePipelineDescriptor;
typedef struct WGPUCommandEncoderDescriptor WGPUCommandEncoderDescriptor;
typedef struct WGPUCommandBufferDescriptor WGPUCommandBufferDescriptor;
typedef struct WGPUColor WGPUColor;
typedef struct WGPURenderPassColorAttachment WGPURenderPassColorAttachment;
typedef struct WGPURenderPassDepthStencilAttachment WGPURenderPassDepthStencilAttachment;
typedef struct WGPUPassTimestampWrites WGPUPassTimestampWrites;
typedef struct WGPURenderPassDescriptor WGPURenderPassDescriptor;
typedef struct WGPUComputePassDescriptor WGPUComputePassDescriptor;
typedef struct WGPUQuerySetDescriptor WGPUQuerySetDescriptor;
typedef struct WGPUTexelCopyBufferLayout WGPUTexelCopyBufferLayout;
typedef struct WGPUTexelCopyBufferInfo WGPUTexelCopyBufferInfo;
typedef struct WGPUTexelCopyTextureInfo WGPUTexelCopyTextureInfo;
typedef struct WGPUSurfaceDescriptor WGPUSurfaceDescriptor;
typedef struct WGPUSurfaceSourceXlibWindow WGPUSurfaceSourceXlibWindow;
typedef struct WGPUSurfaceSourceWaylandSurface WGPUSurfaceSourceWaylandSurface;
typedef struct WGPUSurfaceCapabilities WGPUSurfaceCapabilities;
typedef struct WGPUSurfaceConfiguration WGPUSurfaceConfiguration;
typedef struct WGPUSurfaceTexture WGPUSurfaceTexture;

// ---------------------------------------------------------------- callbacks
// Every *CallbackInfo carries a mode whose zero value is invalid (the callback then fires at
// once with a failure). Asynchronous requests use WaitAnyOnly and wgpuInstanceWaitAny.
// The device-lost and uncaptured-error callbacks receive a pointer to the device handle.
// The blob-cache load function is first called with value NULL to ask for the size (0 = not
// cached), then with a buffer of that size.

typedef size_t (*WGPUDawnLoadCacheDataFunction)(const void* key, size_t keySize, void* value, size_t valueSize, void* userdata);
// Returns nothing, so a cache that cannot store a blob has no way to say so; a later load for that
// key simply reports that it is not cached.
typedef void (*WGPUDawnStoreCacheDataFunction)(const void* key, size_t keySize, const void* value, size_t valueSize, void* userdata);
// A placeholder type. Cast the pointer back to the function's exact type before calling it, since
// a call through this one would have the wrong arguments.
typedef void (*WGPUProc)(void);
// The message belongs to the library and is good during the call; copy it to keep it. The two
// userdata pointers are the ones from the callback info and are passed through untouched, so what
// they point to must live until the callback has run.
typedef void (*WGPUBufferMapCallback)(WGPUMapAsyncStatus status, WGPUStringView message, void* userdata1, void* userdata2);
// The info struct and its message array last as long as the call, so a callback that wants to keep
// them has to copy the texts and not just the pointers.
typedef void (*WGPUCompilationInfoCallback)(WGPUCompilationInfoRequestStatus status, const WGPUCompilationInfo* compilationInfo, void* userdata1, void* userdata2);
// On success the callback receives a reference to the pipeline and has to release it in the end.
// On any other status there is no usable pipeline.
typedef void (*WGPUCreateComputePipelineAsyncCallback)(WGPUCreatePipelineAsyncStatus status, WGPUComputePipeline pipeline, WGPUStringView message, void* userdata1, void* userdata2);
typedef void (*WGPUCreateRenderPipelineAsyncCallback)(WGPUCreatePipelineAsyncStatus status, WGPURenderPipeline pipeline, WGPUStringView message, void* userdata1, void* userdata2);
typedef void (*WGPUDeviceLostCallback)(const WGPUDevice* device, WGPUDeviceLostReason reason, WGPUStringView message, void* userdata1, void* userdata2);
typedef void (*WGPULoggingCallback)(WGPULoggingType type, WGPUStringView message, void* userdata1, void* userdata2);
// Two results have to be read in order: the status tells whether the pop worked, and only then
// does the type tell whether the scope caught an error.
typedef void (*WGPUPopErrorScopeCallback)(WGPUPopErrorScopeStatus status, WGPUErrorType type, WGPUStringView message, void* userdata1, void* userdata2);
typedef void (*WGPUQueueWorkDoneCallback)(WGPUQueueWorkDoneStatus status, WGPUStringView message, void* userdata1, void* userdata2);
// A successful request passes one reference to the adapter, so a callback that merely looks at it
// still has to release it.
typedef void (*WGPURequestAdapterCallback)(WGPURequestAdapterStatus status, WGPUAdapter adapter, WGPUStringView message, void* userdata1, void* userdata2);
typedef void (*WGPURequestDeviceCallback)(WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView message, void* userdata1, void* userdata2);
typedef void (*WGPUUncapturedErrorCallback)(const WGPUDevice* device, WGPUErrorType type, WGPUStringView message, void* userdata1, void* userdata2);

struct WGPUStringView {
    // Views handed out by the library need not end in a null, so print them with their length, as
    // with %.*s, and do not pass the pointer to strlen.
    const char* data;
    // Either a byte count or WGPU_STRLEN. With a null pointer the two differ: length 0 is an empty
    // string, while WGPU_STRLEN means no string was given. A zeroed view is therefore an empty
    // name and not a missing one.
    size_t length;
};

struct WGPUChainedStruct {
    // Links to the next extension struct, or null at the end. A chained struct has this header as
    // its first member, so the address of its chain field is also the address of the whole struct.
    WGPUChainedStruct* next;
    // With 8-byte pointers the header takes 16 bytes, 8 for the link, 4 for the tag and 4 of
    // padding, so pointer-sized fields behind it start at offset 16.
    WGPUSType sType;
};

struct WGPUFuture {
    // Just a number that names a pending operation. It holds no reference and needs no release;
    // copying it into a wait info is enough to wait for it.
    uint64_t id;
};

struct WGPUFutureWaitInfo {
    WGPUFuture future;
    // Written by wgpuInstanceWaitAny for each future that is done. One call may complete several,
    // so check the whole array and not just the first entry.
    WGPUBool completed;
};

// Timed waits (wgpuInstanceWaitAny with a timeout) need timedWaitAnyEnable and
// timedWaitAnyMaxCount (the library allows up to 64) set when the instance is made.
struct WGPUInstanceCapabilities {
    WGPUChainedStruct* nextInChain;
    WGPUBool timedWaitAnyEnable;
    size_t timedWaitAnyMaxCount;
};

struct WGPUInstanceDescriptor {
    WGPUChainedStruct* nextInChain;
    WGPUInstanceCapabilities capabilities;
};

struct WGPURequestAdapterOptions {
    WGPUChainedStruct* nextInChain;
    WGPUFeatureLevel featureLevel;
    WGPUPowerPreference powerPreference;
    // Asks for a software adapter, which is slow but does not depend on the graphics hardware. The
    // request fails when the system has none.
    WGPUBool forceFallbackAdapter;
    WGPUBackendType backendType;
    // Limits the choice to adapters that can present to this surface, so the surface must be made
    // first, from the same instance. Null leaves presentation out of the choice.
    WGPUSurface compatibleSurface;
};

struct WGPURequestAdapterCallbackInfo {
    WGPUChainedStruct* nextInChain;
    // Zero is not a valid mode and is what the initialiser leaves here, so set it whenever a
    // callback is set.
    WGPUCallbackMode mode;
    WGPURequestAdapterCallback callback;
    // Two pointers save allocating a small struct when a callback needs both an object and a place
    // for its result.
    void* userdata1;
    void* userdata2;
};

struct WGPURequestDeviceCallbackInfo {
    WGPUChainedStruct* nextInChain;
    WGPUCallbackMode mode;
    WGPURequestDeviceCallback callback;
    void* userdata1;
    void* userdata2;
};

struct WGPUAdapterInfo {
    WGPUChainedStruct* nextInChain;
    // The four texts are allocated by the library when the info is filled in.
    // wgpuAdapterInfoFreeMembers frees them together, after which the views must not be read.
    WGPUStringView vendor;
    WGPUStringView architecture;
    WGPUStringView device;
    WGPUStringView description;
    WGPUBackendType backendType;
    WGPUAdapterType adapterType;
    uint32_t vendorID;
    uint32_t deviceID;
    // The smallest and largest subgroup sizes that shaders may meet on this adapter. Where they
    // differ, a shader must not be written for one fixed size.
    uint32_t subgroupMinSize;
    uint32_t subgroupMaxSize;
};

struct WGPULimits {
    WGPUChainedStruct* nextInChain;
    // The order and widths below are the layout the library reads. With 8-byte pointers, fourteen
    // 32-bit limits follow the link, so the first 64-bit one lands at 8 + 14 * 4 = 64 without
    // padding.
    uint32_t maxTextureDimension1D;
    uint32_t maxTextureDimension2D;
    uint32_t maxTextureDimension3D;
    uint32_t maxTextureArrayLayers;
    uint32_t maxBindGroups;
    uint32_t maxBindGroupsPlusVertexBuffers;
    uint32_t maxBindingsPerBindGroup;
    uint32_t maxDynamicUniformBuffersPerPipelineLayout;
    uint32_t maxDynamicStorageBuffersPerPipelineLayout;
    uint32_t maxSampledTexturesPerShaderStage;
    uint32_t maxSamplersPerShaderStage;
    uint32_t maxStorageBuffersPerShaderStage;
    uint32_t maxStorageTexturesPerShaderStage;
    uint32_t maxUniformBuffersPerShaderStage;
    uint64_t maxUniformBufferBindingSize;
    uint64_t maxStorageBufferBindingSize;
    // Unlike the maximum limits, a smaller value here is the better one. Offsets of uniform
    // bindings are rounded up to it: with 256, data that would start at 300 must start at 512.
    uint32_t minUniformBufferOffsetAlignment;
    uint32_t minStorageBufferOffsetAlignment;
    uint32_t maxVertexBuffers;
    // Sits at offset 96 with 8-byte alignment, since maxVertexBuffers ends at 92 and four bytes of
    // padding follow. Moving one 32-bit field would change where such padding falls.
    uint64_t maxBufferSize;
    uint32_t maxVertexAttributes;
    uint32_t maxVertexBufferArrayStride;
    uint32_t maxInterStageShaderVariables;
    uint32_t maxColorAttachments;
    uint32_t maxColorAttachmentBytesPerSample;
    uint32_t maxComputeWorkgroupStorageSize;
    uint32_t maxComputeInvocationsPerWorkgroup;
    uint32_t maxComputeWorkgroupSizeX;
    uint32_t maxComputeWorkgroupSizeY;
    uint32_t maxComputeWorkgroupSizeZ;
    uint32_t maxComputeWorkgroupsPerDimension;
    uint32_t maxImmediateSize;
};

struct WGPUSupportedFeatures {
    // The library allocates the array when it fills the struct, and
    // wgpuSupportedFeaturesFreeMembers frees it. Copy out what is needed before that.
    size_t featureCount;
    const WGPUFeatureName* features;
};

struct WGPUSupportedWGSLLanguageFeatures {
    size_t featureCount;
    const WGPUWGSLLanguageFeatureName* features;
};

struct WGPUQueueDescriptor {
    WGPUChainedStruct* nextInChain;
    WGPUStringView label;
};

struct WGPUDeviceLostCallbackInfo {
    WGPUChainedStruct* nextInChain;
    WGPUCallbackMode mode;
    WGPUDeviceLostCallback callback;
    void* userdata1;
    void* userdata2;
};

struct WGPUUncapturedErrorCallbackInfo {
    WGPUChainedStruct* nextInChain;
    // There is no mode field, unlike in the other callback infos with a request behind them:
    // uncaptured errors belong to no future and can be reported at various times while the device
    // lives.
    WGPUUncapturedErrorCallback callback;
    void* userdata1;
    void* userdata2;
};

struct WGPUDeviceDescriptor {
    WGPUChainedStruct* nextInChain;
    WGPUStringView label;
    // A device gets just the features listed, even when the adapter has more. Listing one that the
    // adapter lacks makes the request fail, so check with wgpuAdapterHasFeature first.
    size_t requiredFeatureCount;
    const WGPUFeatureName* requiredFeatures;
    // Null gives the default limits, which may lie well below what the adapter can do. Larger
    // textures or buffers need the adapter's limits read and passed on here.
    const WGPULimits* requiredLimits;
    WGPUQueueDescriptor defaultQueue;
    // Has to be supplied before the device exists, because a device can be lost at any time from
    // its creation on, even when creation itself fails.
    WGPUDeviceLostCallbackInfo deviceLostCallbackInfo;
    WGPUUncapturedErrorCallbackInfo uncapturedErrorCallbackInfo;
};

// Chained into the instance, adapter options or device descriptor.
struct WGPUCompatibilityModeLimits {
    // A struct by value and not a pointer, as this struct is itself the link. Its sType must be
    // the compatibility tag, which the initialiser sets.
    WGPUChainedStruct chain;
    uint32_t maxStorageBuffersInVertexStage;
    uint32_t maxStorageTexturesInVertexStage;
    uint32_t maxStorageBuffersInFragmentStage;
    uint32_t maxStorageTexturesInFragmentStage;
};

struct WGPUDawnTogglesDescriptor {
    WGPUChainedStruct chain;
    size_t enabledToggleCount;
    // An array of pointers to names, with its length in the count before it. The names are looked
    // up by text, so spelling matters.
    const char* const* enabledToggles;
    size_t disabledToggleCount;
    const char* const* disabledToggles;
};

// Chained into the device descriptor; one userdata for both functions.
struct WGPUDawnCacheDeviceDescriptor {
    WGPUChainedStruct chain;
    // Separates cached data of different origins: blobs stored under one key are not offered under
    // another, even for the same shader.
    WGPUStringView isolationKey;
    WGPUDawnLoadCacheDataFunction loadDataFunction;
    WGPUDawnStoreCacheDataFunction storeDataFunction;
    void* functionUserdata;
};

struct WGPUPopErrorScopeCallbackInfo {
    WGPUChainedStruct* nextInChain;
    WGPUCallbackMode mode;
    WGPUPopErrorScopeCallback callback;
    void* userdata1;
    void* userdata2;
};

struct WGPUQueueWorkDoneCallbackInfo {
    WGPUChainedStruct* nextInChain;
    WGPUCallbackMode mode;
    WGPUQueueWorkDoneCallback callback;
    void* userdata1;
    void* userdata2;
};

struct WGPUBufferMapCallbackInfo {
    WGPUChainedStruct* nextInChain;
    WGPUCallbackMode mode;
    WGPUBufferMapCallback callback;
    void* userdata1;
    void* userdata2;
};

struct WGPUCompilationInfoCallbackInfo {
    WGPUChainedStruct* nextInChain;
    WGPUCallbackMode mode;
    WGPUCompilationInfoCallback callback;
    void* userdata1;
    void* userdata2;
};

struct WGPUCompilationInfo {
    WGPUChainedStruct* nextInChain;
    size_t messageCount;
    const WGPUCompilationMessage* messages;
};

struct WGPUCompilationMessage {
    WGPUChainedStruct* nextInChain;
    WGPUStringView message;
    WGPUCompilationMessageType type;
    // Counts lines from 1, and 0 means that the message points to no place in the source. The
    // offset and length give the same spot as a position and extent in the text, which helps to
    // print the piece of code concerned.
    uint64_t lineNum;
    uint64_t linePos;
    uint64_t offset;
    uint64_t length;
};

struct WGPUCreateRenderPipelineAsyncCallbackInfo {
    WGPUChainedStruct* nextInChain;
    WGPUCallbackMode mode;
    WGPUCreateRenderPipelineAsyncCallback callback;
    void* userdata1;
    void* userdata2;
};

struct WGPUCreateComputePipelineAsyncCallbackInfo {
    WGPUChainedStruct* nextInChain;
    WGPUCallbackMode mode;
    WGPUCreateComputePipelineAsyncCallback callback;
    void* userdata1;
    void* userdata2;
};

struct WGPULoggingCallbackInfo {
    WGPUChainedStruct* nextInChain;
    WGPULoggingCallback callback;
    void* userdata1;
    void* userdata2;
};

struct WGPUBufferDescriptor {
    WGPUChainedStruct* nextInChain;
    WGPUStringView label;
    WGPUBufferUsage usage;
    uint64_t size;
    // Lets the CPU fill the buffer before its first use, even one without MapWrite. The size must
    // then be a multiple of 4, and the buffer must be unmapped before the GPU can use it.
    WGPUBool mappedAtCreation;
};

struct WGPUExtent3D {
    uint32_t width;
    uint32_t height;
    // Depth for a 3D texture and number of layers otherwise, so a plain 2D image has 1 here; 0
    // makes the extent empty.
    uint32_t depthOrArrayLayers;
};

struct WGPUOrigin3D {
    uint32_t x;
    uint32_t y;
    // The first layer of an array texture or the first slice of a 3D one; for a plain 2D texture
    // it is 0.
    uint32_t z;
};

struct WGPUTextureDescriptor {
    WGPUChainedStruct* nextInChain;
    WGPUStringView label;
    WGPUTextureUsage usage;
    WGPUTextureDimension dimension;
    WGPUExtent3D size;
    WGPUTextureFormat format;
    // At most the whole chain down to 1x1, which is floor(log2(longer side)) + 1. For 640x480 that
    // is 9 + 1 = 10 levels, since 512 is the largest power of two within 640.
    uint32_t mipLevelCount;
    // One, or 4 for multisampling. A multisampled texture has a single level and cannot be filled
    // by copies from a buffer, so it is drawn to and then resolved.
    uint32_t sampleCount;
    // Lists formats other than the texture's own in which views may be made, in practice the same
    // format with or without Srgb. A view in a format missing from the list is refused.
    size_t viewFormatCount;
    const WGPUTextureFormat* viewFormats;
};

struct WGPUTextureViewDescriptor {
    WGPUChainedStruct* nextInChain;
    WGPUStringView label;
    WGPUTextureFormat format;
    WGPUTextureViewDimension dimension;
    // A view used as an attachment must cover one level and one layer, so rendering a mip chain
    // takes one view per level, each with its own base level.
    uint32_t baseMipLevel;
    uint32_t mipLevelCount;
    uint32_t baseArrayLayer;
    uint32_t arrayLayerCount;
    WGPUTextureAspect aspect;
    // None takes over the usages of the texture. A narrower set helps when the view's format does
    // not support all of them, for example an Srgb view of a storage texture.
    WGPUTextureUsage usage;
};

struct WGPUSamplerDescriptor {
    WGPUChainedStruct* nextInChain;
    WGPUStringView label;
    WGPUAddressMode addressModeU;
    WGPUAddressMode addressModeV;
    WGPUAddressMode addressModeW;
    WGPUFilterMode magFilter;
    WGPUFilterMode minFilter;
    WGPUMipmapFilterMode mipmapFilter;
    // The range to which the computed level is held, counted from the view's base level. Setting
    // both to 0 keeps sampling on the largest level of the view.
    float lodMinClamp;
    float lodMaxClamp;
    WGPUCompareFunction compare;
    // A 16-bit field, behind which padding follows. Values above 1 require linear filtering for
    // magnification, minification and mipmaps alike.
    uint16_t maxAnisotropy;
};

struct WGPUBufferBindingLayout {
    WGPUChainedStruct* nextInChain;
    WGPUBufferBindingType type;
    // The final offset is then given with each SetBindGroup call, so one bind group can serve many
    // objects whose data lie in one large buffer.
    WGPUBool hasDynamicOffset;
    // Zero postpones the size check to each draw or dispatch; giving the size the shader needs
    // moves it to the creation of the bind group, where it runs once.
    uint64_t minBindingSize;
};

struct WGPUSamplerBindingLayout {
    WGPUChainedStruct* nextInChain;
    WGPUSamplerBindingType type;
};

struct WGPUTextureBindingLayout {
    WGPUChainedStruct* nextInChain;
    WGPUTextureSampleType sampleType;
    WGPUTextureViewDimension viewDimension;
    // Must agree with the texture's sample count. Multisampled textures are read sample by sample
    // with textureLoad, so they are bound as 2D views and without filtering.
    WGPUBool multisampled;
};

struct WGPUStorageTextureBindingLayout {
    WGPUChainedStruct* nextInChain;
    WGPUStorageTextureAccess access;
    WGPUTextureFormat format;
    WGPUTextureViewDimension viewDimension;
};

// Members left zero mean "binding not used"; Undefined (1), the default of the member
// structs on their own, is refused here.
struct WGPUBindGroupLayoutEntry {
    WGPUChainedStruct* nextInChain;
    // The number after @binding in the shader. Numbers may have gaps but must differ within one
    // layout.
    uint32_t binding;
    WGPUShaderStage visibility;
    uint32_t bindingArraySize;
    // Of this and the next three members exactly one is filled in, which decides what kind of
    // resource the binding takes.
    WGPUBufferBindingLayout buffer;
    WGPUSamplerBindingLayout sampler;
    WGPUTextureBindingLayout texture;
    WGPUStorageTextureBindingLayout storageTexture;
};

struct WGPUBindGroupLayoutDescriptor {
    WGPUChainedStruct* nextInChain;
    WGPUStringView label;
    size_t entryCount;
    const WGPUBindGroupLayoutEntry* entries;
};

struct WGPUBindGroupEntry {
    WGPUChainedStruct* nextInChain;
    // Ties the resource to the layout entry with the same number, so the order of the entries in
    // the array does not matter.
    uint32_t binding;
    // Fill in the buffer, the sampler or the texture view, whichever the layout asks for; offset
    // and size concern buffers and are ignored otherwise.
    WGPUBuffer buffer;
    uint64_t offset;
    // Zero is refused, so a whole buffer needs WGPU_WHOLE_SIZE. With a dynamic offset, give the
    // size of one element: the offset added later must keep the range inside the buffer.
    uint64_t size;
    WGPUSampler sampler;
    WGPUTextureView textureView;
};

struct WGPUBindGroupDescriptor {
    WGPUChainedStruct* nextInChain;
    WGPUStringView label;
    WGPUBindGroupLayout layout;
    size_t entryCount;
    const WGPUBindGroupEntry* entries;
};

struct WGPUPipelineLayoutDescriptor {
    WGPUChainedStruct* nextInChain;
    WGPUStringView label;
    size_t bindGroupLayoutCount;
    // The position in the array is the number after @group in the shader. Two pipelines that share
    // their first layouts can keep those groups bound when switching between them.
    const WGPUBindGroupLayout* bindGroupLayouts;
    uint32_t immediateSize;
};

struct WGPUShaderModuleDescriptor {
    // Carries the source: the descriptor itself has no field for code, so a WGPUShaderSourceWGSL
    // or another source struct must be chained here.
    WGPUChainedStruct* nextInChain;
    WGPUStringView label;
};

struct WGPUShaderSourceWGSL {
    WGPUChainedStruct chain;
    WGPUStringView code;
};

struct WGPUConstantEntry {
    WGPUChainedStruct* nextInChain;
    // The name of an override constant, or its number as text when the shader gives it an @id.
    WGPUStringView key;
    // A double for each type of constant, converted to the declared one; for a bool any value but
    // 0 is true.
    double value;
};

struct WGPUVertexAttribute {
    WGPUChainedStruct* nextInChain;
    WGPUVertexFormat format;
    // Counted from the start of one element. With a Float32x3 position followed by an Unorm8x4
    // colour, the offsets are 0 and 12 and the stride is 16.
    uint64_t offset;
    uint32_t shaderLocation;
};

struct WGPUVertexBufferLayout {
    WGPUChainedStruct* nextInChain;
    WGPUVertexStepMode stepMode;
    // The distance between elements, a multiple of 4. Zero makes the vertices share one element, a
    // way to feed a constant to a shader that expects an attribute.
    uint64_t arrayStride;
    size_t attributeCount;
    const WGPUVertexAttribute* attributes;
};

struct WGPUVertexState {
    WGPUChainedStruct* nextInChain;
    WGPUShaderModule module;
    // When no name is given, the module must have a single entry point for the stage, and that one
    // is used. An empty name is not the same thing and matches nothing.
    WGPUStringView entryPoint;
    size_t constantCount;
    const WGPUConstantEntry* constants;
    size_t bufferCount;
    // The position in this array is the slot number later passed to
    // wgpuRenderPassEncoderSetVertexBuffer.
    const WGPUVertexBufferLayout* buffers;
};

struct WGPUPrimitiveState {
    WGPUChainedStruct* nextInChain;
    WGPUPrimitiveTopology topology;
    WGPUIndexFormat stripIndexFormat;
    WGPUFrontFace frontFace;
    WGPUCullMode cullMode;
    // When set, fragments beyond the near and far planes are kept instead of being cut away, which
    // shadow volumes and shadow maps rely on. Needs the DepthClipControl feature.
    WGPUBool unclippedDepth;
};

struct WGPUStencilFaceState {
    WGPUCompareFunction compare;
    // Three outcomes, one operation each: the stencil test fails, it passes but the depth test
    // fails, or both pass. Without a depth test the third applies after a passed stencil test.
    WGPUStencilOperation failOp;
    WGPUStencilOperation depthFailOp;
    WGPUStencilOperation passOp;
};

// depthWriteEnabled must be True or False when the format has depth.
struct WGPUDepthStencilState {
    WGPUChainedStruct* nextInChain;
    WGPUTextureFormat format;
    WGPUOptionalBool depthWriteEnabled;
    WGPUCompareFunction depthCompare;
    WGPUStencilFaceState stencilFront;
    WGPUStencilFaceState stencilBack;
    // Applied to the reference and to the stored value before they are compared: with mask 0x0F,
    // 0x12 and 0x32 count as equal.
    uint32_t stencilReadMask;
    uint32_t stencilWriteMask;
    // A constant offset in units of the smallest step the depth format can show. The slope part is
    // added in proportion to the steepness of the triangle, and the clamp bounds the sum; 0 leaves
    // it unbounded.
    int32_t depthBias;
    float depthBiasSlopeScale;
    float depthBiasClamp;
};

struct WGPUMultisampleState {
    WGPUChainedStruct* nextInChain;
    // Must equal the sample count of the attachments in each pass that uses the pipeline, so
    // switching multisampling on or off needs new pipelines.
    uint32_t count;
    uint32_t mask;
    WGPUBool alphaToCoverageEnabled;
};

struct WGPUBlendComponent {
    // Result = src * srcFactor op dst * dstFactor. For ordinary transparency with source 0.8,
    // alpha 0.25 and destination 0.4 that is 0.8 * 0.25 + 0.4 * 0.75 = 0.5.
    WGPUBlendOperation operation;
    WGPUBlendFactor srcFactor;
    WGPUBlendFactor dstFactor;
};

struct WGPUBlendState {
    WGPUBlendComponent color;
    // Alpha has its own equation, so colours can be blended while the target's alpha is kept or
    // added up in another way.
    WGPUBlendComponent alpha;
};

struct WGPUColorTargetState {
    WGPUChainedStruct* nextInChain;
    WGPUTextureFormat format;
    // Null switches blending off and lets the source replace the target. The pointed-to state is
    // read during pipeline creation and must live until then.
    const WGPUBlendState* blend;
    WGPUColorWriteMask writeMask;
};

struct WGPUFragmentState {
    WGPUChainedStruct* nextInChain;
    WGPUShaderModule module;
    WGPUStringView entryPoint;
    size_t constantCount;
    const WGPUConstantEntry* constants;
    size_t targetCount;
    // The position in the array is the @location of the fragment output and also the number of the
    // colour attachment, so formats must match those of the pass one by one.
    const WGPUColorTargetState* targets;
};

struct WGPURenderPipelineDescriptor {
    WGPUChainedStruct* nextInChain;
    WGPUStringView label;
    // Null has the layout worked out from the shaders. Bind groups for such a pipeline need the
    // layout from wgpuRenderPipelineGetBindGroupLayout and do not fit other pipelines.
    WGPUPipelineLayout layout;
    WGPUVertexState vertex;
    WGPUPrimitiveState primitive;
    // Must be null exactly when the pass has no depth or stencil attachment. To ignore depth in a
    // pass that has one, keep the state with comparison Always and writing off.
    const WGPUDepthStencilState* depthStencil;
    WGPUMultisampleState multisample;
    // Null leaves out fragment shading and colour output, which is enough for a pass that only
    // fills a depth buffer.
    const WGPUFragmentState* fragment;
};

struct WGPUComputeState {
    WGPUChainedStruct* nextInChain;
    WGPUShaderModule module;
    WGPUStringView entryPoint;
    size_t constantCount;
    const WGPUConstantEntry* constants;
};

struct WGPUComputePipelineDescriptor {
    WGPUChainedStruct* nextInChain;
    WGPUStringView label;
    WGPUPipelineLayout layout;
    WGPUComputeState compute;
};

struct WGPUCommandEncoderDescriptor {
    WGPUChainedStruct* nextInChain;
    WGPUStringView label;
};

struct WGPUCommandBufferDescriptor {
    WGPUChainedStruct* nextInChain;
    WGPUStringView label;
};

struct WGPUColor {
    // Doubles, since the same struct clears float and integer formats: they hold each 32-bit
    // integer exactly. Integer formats take the plain number and not a fraction of 1.
    double r;
    double g;
    double b;
    double a;
};

struct WGPURenderPassColorAttachment {
    WGPUChainedStruct* nextInChain;
    WGPUTextureView view;
    uint32_t depthSlice;
    // A single-sampled view of the same format into which the samples are averaged when the pass
    // ends. It is given only when the attachment itself is multisampled.
    WGPUTextureView resolveTarget;
    WGPULoadOp loadOp;
    WGPUStoreOp storeOp;
    WGPUColor clearValue;
};

struct WGPURenderPassDepthStencilAttachment {
    WGPUChainedStruct* nextInChain;
    WGPUTextureView view;
    // Load and store operations come in pairs: set both for an aspect that the format has and that
    // is writable, and leave both undefined for a missing or read-only one.
    WGPULoadOp depthLoadOp;
    WGPUStoreOp depthStoreOp;
    float depthClearValue;
    // Promises not to write depth in this pass, which allows the same texture to be sampled by its
    // shaders. Pipelines that write depth are then refused.
    WGPUBool depthReadOnly;
    WGPULoadOp stencilLoadOp;
    WGPUStoreOp stencilStoreOp;
    uint32_t stencilClearValue;
    WGPUBool stencilReadOnly;
};

struct WGPUPassTimestampWrites {
    WGPUChainedStruct* nextInChain;
    WGPUQuerySet querySet;
    // Index of the query written when the pass starts; the other takes the end. The two must
    // differ, and a pass may give just one.
    uint32_t beginningOfPassWriteIndex;
    uint32_t endOfPassWriteIndex;
};

struct WGPURenderPassDescriptor {
    WGPUChainedStruct* nextInChain;
    WGPUStringView label;
    size_t colorAttachmentCount;
    const WGPURenderPassColorAttachment* colorAttachments;
    const WGPURenderPassDepthStencilAttachment* depthStencilAttachment;
    // Must be supplied before the pass begins if occlusion queries are used inside it, since the
    // begin call names a query by index only.
    WGPUQuerySet occlusionQuerySet;
    const WGPUPassTimestampWrites* timestampWrites;
};

struct WGPUComputePassDescriptor {
    WGPUChainedStruct* nextInChain;
    WGPUStringView label;
    const WGPUPassTimestampWrites* timestampWrites;
};

struct WGPUQuerySetDescriptor {
    WGPUChainedStruct* nextInChain;
    WGPUStringView label;
    WGPUQueryType type;
    uint32_t count;
};

struct WGPUTexelCopyBufferLayout {
    uint64_t offset;
    // For copies between a buffer and a texture it must be a multiple of 256: a row of 100 RGBA8
    // texels holds 400 bytes and takes 512. The last row needs no padding, so 50 such rows take 49
    // * 512 + 400 = 25488 bytes. wgpuQueueWriteTexture does not need this alignment.
    uint32_t bytesPerRow;
    // Counts rows of blocks between the starts of two images, which matters for layers and 3D
    // slices; for block formats one row covers four or more rows of texels.
    uint32_t rowsPerImage;
};

struct WGPUTexelCopyBufferInfo {
    WGPUTexelCopyBufferLayout layout;
    WGPUBuffer buffer;
};

struct WGPUTexelCopyTextureInfo {
    WGPUTexture texture;
    // The copy size is measured at this level and not at level 0, so the extent has to be halved
    // for each step down the chain.
    uint32_t mipLevel;
    WGPUOrigin3D origin;
    WGPUTextureAspect aspect;
};

struct WGPUSurfaceDescriptor {
    // Without a chained platform struct, such as the Xlib or Wayland one below, the library does
    // not know which window is meant and cannot make a surface.
    WGPUChainedStruct* nextInChain;
    WGPUStringView label;
};

struct WGPUSurfaceSourceXlibWindow {
    WGPUChainedStruct chain;
    void* display;
    // The window is a number in X11 and is widened to 64 bits, whereas Wayland below uses
    // pointers. The connection and the window must stay open until the surface has been released.
    uint64_t window;
};

struct WGPUSurfaceSourceWaylandSurface {
    WGPUChainedStruct chain;
    void* display;
    void* surface;
};

// The surface offers its sRGB format first: choose the format deliberately.
struct WGPUSurfaceCapabilities {
    WGPUChainedStruct* nextInChain;
    WGPUTextureUsage usages;
    size_t formatCount;
    // Formats come in order of preference, but first is not the same as fitting. The three arrays
    // belong to the library and are freed with wgpuSurfaceCapabilitiesFreeMembers.
    const WGPUTextureFormat* formats;
    size_t presentModeCount;
    const WGPUPresentMode* presentModes;
    size_t alphaModeCount;
    const WGPUCompositeAlphaMode* alphaModes;
};

struct WGPUSurfaceConfiguration {
    WGPUChainedStruct* nextInChain;
    WGPUDevice device;
    WGPUTextureFormat format;
    WGPUTextureUsage usage;
    // In physical pixels. A surface does not follow its window on its own: after a change of size
    // it has to be configured again with the new numbers.
    uint32_t width;
    uint32_t height;
    size_t viewFormatCount;
    const WGPUTextureFormat* viewFormats;
    WGPUCompositeAlphaMode alphaMode;
    WGPUPresentMode presentMode;
};

struct WGPUSurfaceTexture {
    WGPUChainedStruct* nextInChain;
    WGPUTexture texture;
    // Read this before touching the texture; unless it is one of the two Success values, there is
    // no image to draw to.
    WGPUSurfaceGetCurrentTextureStatus status;
};

// ---------------------------------------------------------------- functions

void wgpuAdapterAddRef(WGPUAdapter adapter);
// Makes the device at once and returns it, without a callback or future, unlike
// wgpuAdapterRequestDevice.
WGPUDevice wgpuAdapterCreateDevice(WGPUAdapter adapter, const WGPUDeviceDescriptor* descriptor);
void wgpuAdapterGetFeatures(WGPUAdapter adapter, WGPUSupportedFeatures* features);
WGPUStatus wgpuAdapterGetInfo(WGPUAdapter adapter, WGPUAdapterInfo* info);
WGPUInstance wgpuAdapterGetInstance(WGPUAdapter adapter);
WGPUStatus wgpuAdapterGetLimits(WGPUAdapter adapter, WGPULimits* limits);
WGPUBool wgpuAdapterHasFeature(WGPUAdapter adapter, WGPUFeatureName feature);
// Takes the struct by value, so the caller's copy keeps its pointers after they were freed; do not
// read or free it again.
void wgpuAdapterInfoFreeMembers(WGPUAdapterInfo adapterInfo);
void wgpuAdapterRelease(WGPUAdapter adapter);
WGPUFuture wgpuAdapterRequestDevice(WGPUAdapter adapter, const WGPUDeviceDescriptor* descriptor, WGPURequestDeviceCallbackInfo callbackInfo);
void wgpuBindGroupAddRef(WGPUBindGroup bindGroup);
void wgpuBindGroupLayoutAddRef(WGPUBindGroupLayout bindGroupLayout);
void wgpuBindGroupLayoutRelease(WGPUBindGroupLayout bindGroupLayout);
void wgpuBindGroupLayoutSetLabel(WGPUBindGroupLayout bindGroupLayout, WGPUStringView label);
void wgpuBindGroupRelease(WGPUBindGroup bindGroup);
void wgpuBindGroupSetLabel(WGPUBindGroup bindGroup, WGPUStringView label);
void wgpuBufferAddRef(WGPUBuffer buffer);
// Gives up the memory at once, even while other references exist, and unmaps the buffer. The
// handle remains and still has to be released; Release alone frees the memory when the last
// reference goes.
void wgpuBufferDestroy(WGPUBuffer buffer);
// The pointer stays good until the buffer is unmapped or destroyed. Use this form for buffers
// mapped for reading, as the other one hands out writable memory. The offset must be a multiple of
// 8 and the size a multiple of 4.
const void* wgpuBufferGetConstMappedRange(WGPUBuffer buffer, size_t offset, size_t size);
WGPUBufferMapState wgpuBufferGetMapState(WGPUBuffer buffer);
void* wgpuBufferGetMappedRange(WGPUBuffer buffer, size_t offset, size_t size);
uint64_t wgpuBufferGetSize(WGPUBuffer buffer);
WGPUBufferUsage wgpuBufferGetUsage(WGPUBuffer buffer);
// Completes after the GPU has finished the submitted work that uses the buffer, so submit the copy
// first and map afterwards. The offset is a multiple of 8 and the size a multiple of 4.
WGPUFuture wgpuBufferMapAsync(WGPUBuffer buffer, WGPUMapMode mode, size_t offset, size_t size, WGPUBufferMapCallbackInfo callbackInfo);
WGPUStatus wgpuBufferReadMappedRange(WGPUBuffer buffer, size_t offset, void* data, size_t size);
void wgpuBufferRelease(WGPUBuffer buffer);
void wgpuBufferSetLabel(WGPUBuffer buffer, WGPUStringView label);
void wgpuBufferUnmap(WGPUBuffer buffer);
WGPUStatus wgpuBufferWriteMappedRange(WGPUBuffer buffer, size_t offset, const void* data, size_t size);
void wgpuCommandBufferAddRef(WGPUCommandBuffer commandBuffer);
void wgpuCommandBufferRelease(WGPUCommandBuffer commandBuffer);
void wgpuCommandBufferSetLabel(WGPUCommandBuffer commandBuffer, WGPUStringView label);
void wgpuCommandEncoderAddRef(WGPUCommandEncoder commandEncoder);
// While a pass is open, the encoder takes no copies and no second pass; end the pass first.
WGPUComputePassEncoder wgpuCommandEncoderBeginComputePass(WGPUCommandEncoder commandEncoder, const WGPUComputePassDescriptor* descriptor);
WGPURenderPassEncoder wgpuCommandEncoderBeginRenderPass(WGPUCommandEncoder commandEncoder, const WGPURenderPassDescriptor* descriptor);
void wgpuCommandEncoderClearBuffer(WGPUCommandEncoder commandEncoder, WGPUBuffer buffer, uint64_t offset, uint64_t size);
// Both offsets and the size are multiples of 4, so odd-sized data are padded before they are
// copied.
void wgpuCommandEncoderCopyBufferToBuffer(WGPUCommandEncoder commandEncoder, WGPUBuffer source, uint64_t sourceOffset, WGPUBuffer destination, uint64_t destinationOffset, uint64_t size);
void wgpuCommandEncoderCopyBufferToTexture(WGPUCommandEncoder commandEncoder, const WGPUTexelCopyBufferInfo* source, const WGPUTexelCopyTextureInfo* destination, const WGPUExtent3D* copySize);
void wgpuCommandEncoderCopyTextureToBuffer(WGPUCommandEncoder commandEncoder, const WGPUTexelCopyTextureInfo* source, const WGPUTexelCopyBufferInfo* destination, const WGPUExtent3D* copySize);
// The formats must be the same apart from Srgb, as bytes are moved and nothing is converted or
// scaled. Drawing a textured rectangle is the way to do either.
void wgpuCommandEncoderCopyTextureToTexture(WGPUCommandEncoder commandEncoder, const WGPUTexelCopyTextureInfo* source, const WGPUTexelCopyTextureInfo* destination, const WGPUExtent3D* copySize);
// Mistakes made while recording are mostly reported here and not at the call that caused them,
// which is where labels and debug groups help.
WGPUCommandBuffer wgpuCommandEncoderFinish(WGPUCommandEncoder commandEncoder, const WGPUCommandBufferDescriptor* descriptor);
void wgpuCommandEncoderInjectValidationError(WGPUCommandEncoder commandEncoder, WGPUStringView message);
void wgpuCommandEncoderInsertDebugMarker(WGPUCommandEncoder commandEncoder, WGPUStringView markerLabel);
void wgpuCommandEncoderPopDebugGroup(WGPUCommandEncoder commandEncoder);
void wgpuCommandEncoderPushDebugGroup(WGPUCommandEncoder commandEncoder, WGPUStringView groupLabel);
void wgpuCommandEncoderRelease(WGPUCommandEncoder commandEncoder);
// Each result takes 8 bytes, so 4 queries fill 32 bytes. The destination offset must be a multiple
// of 256, and the buffer needs the QueryResolve usage.
void wgpuCommandEncoderResolveQuerySet(WGPUCommandEncoder commandEncoder, WGPUQuerySet querySet, uint32_t firstQuery, uint32_t queryCount, WGPUBuffer destination, uint64_t destinationOffset);
void wgpuCommandEncoderSetLabel(WGPUCommandEncoder commandEncoder, WGPUStringView label);
// The write takes its place among the recorded commands, unlike wgpuQueueWriteBuffer, which acts
// before a command buffer that is submitted later.
void wgpuCommandEncoderWriteBuffer(WGPUCommandEncoder commandEncoder, WGPUBuffer buffer, uint64_t bufferOffset, const uint8_t* data, uint64_t size);
void wgpuCommandEncoderWriteTimestamp(WGPUCommandEncoder commandEncoder, WGPUQuerySet querySet, uint32_t queryIndex);
void wgpuComputePassEncoderAddRef(WGPUComputePassEncoder computePassEncoder);
// Counts workgroups, not invocations: 1000 items at a workgroup size of 64 need (1000 + 63) / 64 =
// 16 groups, and the shader has to skip the surplus. Zero in any direction runs nothing.
void wgpuComputePassEncoderDispatchWorkgroups(WGPUComputePassEncoder computePassEncoder, uint32_t workgroupCountX, uint32_t workgroupCountY, uint32_t workgroupCountZ);
// Reads three 32-bit counts, 12 bytes, from the buffer, so an earlier GPU step can decide how much
// work follows.
void wgpuComputePassEncoderDispatchWorkgroupsIndirect(WGPUComputePassEncoder computePassEncoder, WGPUBuffer indirectBuffer, uint64_t indirectOffset);
// Closes the pass but does not drop the reference; the pass encoder still has to be released.
void wgpuComputePassEncoderEnd(WGPUComputePassEncoder computePassEncoder);
void wgpuComputePassEncoderInsertDebugMarker(WGPUComputePassEncoder computePassEncoder, WGPUStringView markerLabel);
void wgpuComputePassEncoderPopDebugGroup(WGPUComputePassEncoder computePassEncoder);
void wgpuComputePassEncoderPushDebugGroup(WGPUComputePassEncoder computePassEncoder, WGPUStringView groupLabel);
void wgpuComputePassEncoderRelease(WGPUComputePassEncoder computePassEncoder);
// The offsets replace nothing but are added to those in the bind group, one for each binding with
// a dynamic offset, in order of binding number.
void wgpuComputePassEncoderSetBindGroup(WGPUComputePassEncoder computePassEncoder, uint32_t groupIndex, WGPUBindGroup group, size_t dynamicOffsetCount, const uint32_t* dynamicOffsets);
void wgpuComputePassEncoderSetImmediateData(WGPUComputePassEncoder computePassEncoder, uint32_t offset, const void* data, size_t size);
void wgpuComputePassEncoderSetLabel(WGPUComputePassEncoder computePassEncoder, WGPUStringView label);
void wgpuComputePassEncoderSetPipeline(WGPUComputePassEncoder computePassEncoder, WGPUComputePipeline pipeline);
void wgpuComputePassEncoderWriteTimestamp(WGPUComputePassEncoder computePassEncoder, WGPUQuerySet querySet, uint32_t queryIndex);
void wgpuComputePipelineAddRef(WGPUComputePipeline computePipeline);
WGPUBindGroupLayout wgpuComputePipelineGetBindGroupLayout(WGPUComputePipeline computePipeline, uint32_t groupIndex);
void wgpuComputePipelineRelease(WGPUComputePipeline computePipeline);
void wgpuComputePipelineSetLabel(WGPUComputePipeline computePipeline, WGPUStringView label);
// The start of the chain: the instance gives adapters and surfaces, an adapter gives a device, and
// the device makes the other objects.
WGPUInstance wgpuCreateInstance(const WGPUInstanceDescriptor* descriptor);
void wgpuDeviceAddRef(WGPUDevice device);
// A bad descriptor does not give null: the create functions return an object marked as invalid and
// report through the error scopes or the uncaptured-error callback, so a null check does not find
// the mistake.
WGPUBindGroup wgpuDeviceCreateBindGroup(WGPUDevice device, const WGPUBindGroupDescriptor* descriptor);
WGPUBindGroupLayout wgpuDeviceCreateBindGroupLayout(WGPUDevice device, const WGPUBindGroupLayoutDescriptor* descriptor);
WGPUBuffer wgpuDeviceCreateBuffer(WGPUDevice device, const WGPUBufferDescriptor* descriptor);
WGPUCommandEncoder wgpuDeviceCreateCommandEncoder(WGPUDevice device, const WGPUCommandEncoderDescriptor* descriptor);
WGPUComputePipeline wgpuDeviceCreateComputePipeline(WGPUDevice device, const WGPUComputePipelineDescriptor* descriptor);
// Compiles without holding up the caller, so pipelines can be prepared ahead of use; the plain
// form may stall the first frame that needs one.
WGPUFuture wgpuDeviceCreateComputePipelineAsync(WGPUDevice device, const WGPUComputePipelineDescriptor* descriptor, WGPUCreateComputePipelineAsyncCallbackInfo callbackInfo);
WGPUPipelineLayout wgpuDeviceCreatePipelineLayout(WGPUDevice device, const WGPUPipelineLayoutDescriptor* descriptor);
WGPUQuerySet wgpuDeviceCreateQuerySet(WGPUDevice device, const WGPUQuerySetDescriptor* descriptor);
WGPURenderPipeline wgpuDeviceCreateRenderPipeline(WGPUDevice device, const WGPURenderPipelineDescriptor* descriptor);
WGPUFuture wgpuDeviceCreateRenderPipelineAsync(WGPUDevice device, const WGPURenderPipelineDescriptor* descriptor, WGPUCreateRenderPipelineAsyncCallbackInfo callbackInfo);
WGPUSampler wgpuDeviceCreateSampler(WGPUDevice device, const WGPUSamplerDescriptor* descriptor);
WGPUShaderModule wgpuDeviceCreateShaderModule(WGPUDevice device, const WGPUShaderModuleDescriptor* descriptor);
WGPUTexture wgpuDeviceCreateTexture(WGPUDevice device, const WGPUTextureDescriptor* descriptor);
// Ends the device and frees its resources at once; pending work is given up and the lost callback
// reports Destroyed. Handles made from it still have to be released.
void wgpuDeviceDestroy(WGPUDevice device);
void wgpuDeviceForceLoss(WGPUDevice device, WGPUDeviceLostReason type, WGPUStringView message);
WGPUAdapter wgpuDeviceGetAdapter(WGPUDevice device);
WGPUStatus wgpuDeviceGetAdapterInfo(WGPUDevice device, WGPUAdapterInfo* adapterInfo);
void wgpuDeviceGetFeatures(WGPUDevice device, WGPUSupportedFeatures* features);
WGPUStatus wgpuDeviceGetLimits(WGPUDevice device, WGPULimits* limits);
WGPUFuture wgpuDeviceGetLostFuture(WGPUDevice device);
// Returns the same queue each time with one more reference, which the caller gives back.
WGPUQueue wgpuDeviceGetQueue(WGPUDevice device);
WGPUBool wgpuDeviceHasFeature(WGPUDevice device, WGPUFeatureName feature);
void wgpuDeviceInjectError(WGPUDevice device, WGPUErrorType type, WGPUStringView message);
// Scopes form a stack, so the pop answers for the most recent push. The result arrives through the
// callback, as the errors may be found later than the calls that caused them.
WGPUFuture wgpuDevicePopErrorScope(WGPUDevice device, WGPUPopErrorScopeCallbackInfo callbackInfo);
void wgpuDevicePushErrorScope(WGPUDevice device, WGPUErrorFilter filter);
void wgpuDeviceRelease(WGPUDevice device);
void wgpuDeviceSetLabel(WGPUDevice device, WGPUStringView label);
void wgpuDeviceSetLoggingCallback(WGPUDevice device, WGPULoggingCallbackInfo callbackInfo);
void wgpuDeviceTick(WGPUDevice device);
WGPUStatus wgpuGetInstanceCapabilities(WGPUInstanceCapabilities* capabilities);
WGPUProc wgpuGetProcAddress(WGPUStringView procName);
void wgpuInstanceAddRef(WGPUInstance instance);
WGPUSurface wgpuInstanceCreateSurface(WGPUInstance instance, const WGPUSurfaceDescriptor* descriptor);
WGPUStatus wgpuInstanceGetWGSLLanguageFeatures(WGPUInstance instance, WGPUSupportedWGSLLanguageFeatures* features);
WGPUBool wgpuInstanceHasWGSLLanguageFeature(WGPUInstance instance, WGPUWGSLLanguageFeatureName feature);
// Runs the callbacks that are ready and allow it; those in WaitAnyOnly mode are left for
// wgpuInstanceWaitAny.
void wgpuInstanceProcessEvents(WGPUInstance instance);
void wgpuInstanceRelease(WGPUInstance instance);
WGPUFuture wgpuInstanceRequestAdapter(WGPUInstance instance, const WGPURequestAdapterOptions* options, WGPURequestAdapterCallbackInfo callbackInfo);
// The timeout is in nanoseconds: 16 ms is 16000000. Zero only looks at the futures and returns at
// once, which works without the timed-wait capability.
WGPUWaitStatus wgpuInstanceWaitAny(WGPUInstance instance, size_t futureCount, WGPUFutureWaitInfo* futures, uint64_t timeoutNS);
void wgpuPipelineLayoutAddRef(WGPUPipelineLayout pipelineLayout);
void wgpuPipelineLayoutRelease(WGPUPipelineLayout pipelineLayout);
void wgpuPipelineLayoutSetLabel(WGPUPipelineLayout pipelineLayout, WGPUStringView label);
void wgpuQuerySetAddRef(WGPUQuerySet querySet);
void wgpuQuerySetDestroy(WGPUQuerySet querySet);
uint32_t wgpuQuerySetGetCount(WGPUQuerySet querySet);
WGPUQueryType wgpuQuerySetGetType(WGPUQuerySet querySet);
void wgpuQuerySetRelease(WGPUQuerySet querySet);
void wgpuQuerySetSetLabel(WGPUQuerySet querySet, WGPUStringView label);
void wgpuQueueAddRef(WGPUQueue queue);
WGPUFuture wgpuQueueOnSubmittedWorkDone(WGPUQueue queue, WGPUQueueWorkDoneCallbackInfo callbackInfo);
void wgpuQueueRelease(WGPUQueue queue);
void wgpuQueueSetLabel(WGPUQueue queue, WGPUStringView label);
// Runs the command buffers in array order and uses them up. Their handles still have to be
// released, which may be done right after this call.
void wgpuQueueSubmit(WGPUQueue queue, size_t commandCount, const WGPUCommandBuffer* commands);
// The data are copied before the call returns, so the caller's memory is free again. The write
// comes before command buffers submitted later, even ones already recorded: two writes to one
// place before a single submit leave just the second visible.
void wgpuQueueWriteBuffer(WGPUQueue queue, WGPUBuffer buffer, uint64_t bufferOffset, const void* data, size_t size);
// Copies the data like the buffer form. The layout's offset counts from the data pointer, and
// dataSize must reach to the end of the last row.
void wgpuQueueWriteTexture(WGPUQueue queue, const WGPUTexelCopyTextureInfo* destination, const void* data, size_t dataSize, const WGPUTexelCopyBufferLayout* dataLayout, const WGPUExtent3D* writeSize);
void wgpuRenderPassEncoderAddRef(WGPURenderPassEncoder renderPassEncoder);
void wgpuRenderPassEncoderBeginOcclusionQuery(WGPURenderPassEncoder renderPassEncoder, uint32_t queryIndex);
void wgpuRenderPassEncoderDraw(WGPURenderPassEncoder renderPassEncoder, uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex, uint32_t firstInstance);
// baseVertex is added to each index after it is read and may be negative: index 5 with base 100
// fetches vertex 105. That lets several meshes with indices from 0 share one vertex buffer.
void wgpuRenderPassEncoderDrawIndexed(WGPURenderPassEncoder renderPassEncoder, uint32_t indexCount, uint32_t instanceCount, uint32_t firstIndex, int32_t baseVertex, uint32_t firstInstance);
// Reads five 32-bit values, 20 bytes: index count, instance count, first index, base vertex and
// first instance. The form without an index buffer reads four, 16 bytes.
void wgpuRenderPassEncoderDrawIndexedIndirect(WGPURenderPassEncoder renderPassEncoder, WGPUBuffer indirectBuffer, uint64_t indirectOffset);
void wgpuRenderPassEncoderDrawIndirect(WGPURenderPassEncoder renderPassEncoder, WGPUBuffer indirectBuffer, uint64_t indirectOffset);
void wgpuRenderPassEncoderEnd(WGPURenderPassEncoder renderPassEncoder);
void wgpuRenderPassEncoderEndOcclusionQuery(WGPURenderPassEncoder renderPassEncoder);
void wgpuRenderPassEncoderInsertDebugMarker(WGPURenderPassEncoder renderPassEncoder, WGPUStringView markerLabel);
// The number of draws comes from the count buffer when one is given, held to maxDrawCount, so the
// argument buffer must have room for that many.
void wgpuRenderPassEncoderMultiDrawIndexedIndirect(WGPURenderPassEncoder renderPassEncoder, WGPUBuffer indirectBuffer, uint64_t indirectOffset, uint32_t maxDrawCount, WGPUBuffer drawCountBuffer, uint64_t drawCountBufferOffset);
void wgpuRenderPassEncoderMultiDrawIndirect(WGPURenderPassEncoder renderPassEncoder, WGPUBuffer indirectBuffer, uint64_t indirectOffset, uint32_t maxDrawCount, WGPUBuffer drawCountBuffer, uint64_t drawCountBufferOffset);
void wgpuRenderPassEncoderPixelLocalStorageBarrier(WGPURenderPassEncoder renderPassEncoder);
void wgpuRenderPassEncoderPopDebugGroup(WGPURenderPassEncoder renderPassEncoder);
void wgpuRenderPassEncoderPushDebugGroup(WGPURenderPassEncoder renderPassEncoder, WGPUStringView groupLabel);
void wgpuRenderPassEncoderRelease(WGPURenderPassEncoder renderPassEncoder);
// The binding stays for later draws in the same pass; a new pass starts with nothing bound. The
// group must suit the layout of the pipeline in use when the draw is made.
void wgpuRenderPassEncoderSetBindGroup(WGPURenderPassEncoder renderPassEncoder, uint32_t groupIndex, WGPUBindGroup group, size_t dynamicOffsetCount, const uint32_t* dynamicOffsets);
// Starts as zero in each pass, so a pipeline with Constant factors needs this call after every
// begin.
void wgpuRenderPassEncoderSetBlendConstant(WGPURenderPassEncoder renderPassEncoder, const WGPUColor* color);
void wgpuRenderPassEncoderSetImmediateData(WGPURenderPassEncoder renderPassEncoder, uint32_t offset, const void* data, size_t size);
void wgpuRenderPassEncoderSetIndexBuffer(WGPURenderPassEncoder renderPassEncoder, WGPUBuffer buffer, WGPUIndexFormat format, uint64_t offset, uint64_t size);
void wgpuRenderPassEncoderSetLabel(WGPURenderPassEncoder renderPassEncoder, WGPUStringView label);
void wgpuRenderPassEncoderSetPipeline(WGPURenderPassEncoder renderPassEncoder, WGPURenderPipeline pipeline);
// Starts as the whole attachment. The rectangle must lie within the attachment, so clip it first;
// a width or height of 0 is allowed and lets nothing through.
void wgpuRenderPassEncoderSetScissorRect(WGPURenderPassEncoder renderPassEncoder, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
void wgpuRenderPassEncoderSetStencilReference(WGPURenderPassEncoder renderPassEncoder, uint32_t reference);
void wgpuRenderPassEncoderSetVertexBuffer(WGPURenderPassEncoder renderPassEncoder, uint32_t slot, WGPUBuffer buffer, uint64_t offset, uint64_t size);
// Coordinates are floats with y pointing down, and the two depths lie between 0 and 1. Unlike the
// scissor rectangle, the viewport does not itself cut off what is cleared or loaded.
void wgpuRenderPassEncoderSetViewport(WGPURenderPassEncoder renderPassEncoder, float x, float y, float width, float height, float minDepth, float maxDepth);
void wgpuRenderPassEncoderWriteTimestamp(WGPURenderPassEncoder renderPassEncoder, WGPUQuerySet querySet, uint32_t queryIndex);
void wgpuRenderPipelineAddRef(WGPURenderPipeline renderPipeline);
WGPUBindGroupLayout wgpuRenderPipelineGetBindGroupLayout(WGPURenderPipeline renderPipeline, uint32_t groupIndex);
void wgpuRenderPipelineRelease(WGPURenderPipeline renderPipeline);
void wgpuRenderPipelineSetLabel(WGPURenderPipeline renderPipeline, WGPUStringView label);
void wgpuSamplerAddRef(WGPUSampler sampler);
void wgpuSamplerRelease(WGPUSampler sampler);
void wgpuSamplerSetLabel(WGPUSampler sampler, WGPUStringView label);
void wgpuShaderModuleAddRef(WGPUShaderModule shaderModule);
// Asks for the compiler's messages with their places in the source; creating the module by itself
// just reports that something went wrong.
WGPUFuture wgpuShaderModuleGetCompilationInfo(WGPUShaderModule shaderModule, WGPUCompilationInfoCallbackInfo callbackInfo);
void wgpuShaderModuleRelease(WGPUShaderModule shaderModule);
void wgpuShaderModuleSetLabel(WGPUShaderModule shaderModule, WGPUStringView label);
void wgpuSupportedFeaturesFreeMembers(WGPUSupportedFeatures supportedFeatures);
void wgpuSupportedWGSLLanguageFeaturesFreeMembers(WGPUSupportedWGSLLanguageFeatures supportedWGSLLanguageFeatures);
void wgpuSurfaceAddRef(WGPUSurface surface);
void wgpuSurfaceCapabilitiesFreeMembers(WGPUSurfaceCapabilities surfaceCapabilities);
// Must come before the first texture is fetched and again after a change of size. It replaces the
// earlier configuration, and a texture fetched under that one can no longer be used.
void wgpuSurfaceConfigure(WGPUSurface surface, const WGPUSurfaceConfiguration* config);
WGPUStatus wgpuSurfaceGetCapabilities(WGPUSurface surface, WGPUAdapter adapter, WGPUSurfaceCapabilities* capabilities);
// Hands over one reference to the texture of the coming image. Views made from it are good for
// this frame alone, so fetch it late and release it after presenting.
void wgpuSurfaceGetCurrentTexture(WGPUSurface surface, WGPUSurfaceTexture* surfaceTexture);
// Shows the current texture, so submit the drawing before this call; work submitted afterwards can
// no longer reach that image.
void wgpuSurfacePresent(WGPUSurface surface);
void wgpuSurfaceRelease(WGPUSurface surface);
void wgpuSurfaceSetLabel(WGPUSurface surface, WGPUStringView label);
void wgpuSurfaceUnconfigure(WGPUSurface surface);
void wgpuTextureAddRef(WGPUTexture texture);
// A null descriptor gives a view of the whole texture in its own format, which is what simple
// sampling needs.
WGPUTextureView wgpuTextureCreateView(WGPUTexture texture, const WGPUTextureViewDescriptor* descriptor);
// Frees the memory even though views and bind groups still refer to the texture; submitting work
// that uses them is an error afterwards.
void wgpuTextureDestroy(WGPUTexture texture);
uint32_t wgpuTextureGetDepthOrArrayLayers(WGPUTexture texture);
WGPUTextureDimension wgpuTextureGetDimension(WGPUTexture texture);
WGPUTextureFormat wgpuTextureGetFormat(WGPUTexture texture);
uint32_t wgpuTextureGetHeight(WGPUTexture texture);
uint32_t wgpuTextureGetMipLevelCount(WGPUTexture texture);
uint32_t wgpuTextureGetSampleCount(WGPUTexture texture);
WGPUTextureUsage wgpuTextureGetUsage(WGPUTexture texture);
uint32_t wgpuTextureGetWidth(WGPUTexture texture);
void wgpuTextureRelease(WGPUTexture texture);
void wgpuTextureSetLabel(WGPUTexture texture, WGPUStringView label);
void wgpuTextureViewAddRef(WGPUTextureView textureView);
void wgpuTextureViewRelease(WGPUTextureView textureView);
void wgpuTextureViewSetLabel(WGPUTextureView textureView, WGPUStringView label);

// ---------------------------------------------------------------- initialisers
// The documented defaults; fields not named here default to zero.

#define WGPU_STRING_VIEW_INIT WGPU_MAKE_INIT_STRUCT(WGPUStringView, { \
    /*.data=*/NULL, \
    /*.length=*/WGPU_STRLEN, \
})

#define WGPU_FUTURE_INIT WGPU_MAKE_INIT_STRUCT(WGPUFuture, { \
    /*.id=*/0, \
})

#define WGPU_FUTURE_WAIT_INFO_INIT WGPU_MAKE_INIT_STRUCT(WGPUFutureWaitInfo, { \
    /*.future=*/WGPU_ZERO_MEMBER_, \
    /*.completed=*/WGPU_FALSE, \
})

// Timed waits are off here, so an instance made from this alone can only poll futures with a
// timeout of 0.
#define WGPU_INSTANCE_CAPABILITIES_INIT WGPU_MAKE_INIT_STRUCT(WGPUInstanceCapabilities, { \
    /*.nextInChain=*/NULL, \
    /*.timedWaitAnyEnable=*/WGPU_FALSE, \
    /*.timedWaitAnyMaxCount=*/0, \
})

#define WGPU_INSTANCE_DESCRIPTOR_INIT WGPU_MAKE_INIT_STRUCT(WGPUInstanceDescriptor, { \
    /*.nextInChain=*/NULL, \
    /*.capabilities=*/WGPU_ZERO_MEMBER_, \
})

#define WGPU_REQUEST_ADAPTER_OPTIONS_INIT WGPU_MAKE_INIT_STRUCT(WGPURequestAdapterOptions, { \
    /*.nextInChain=*/NULL, \
    /*.featureLevel=*/WGPUFeatureLevel_Undefined, \
    /*.powerPreference=*/WGPUPowerPreference_Undefined, \
    /*.forceFallbackAdapter=*/WGPU_FALSE, \
    /*.backendType=*/WGPUBackendType_Undefined, \
    /*.compatibleSurface=*/NULL, \
})

#define WGPU_REQUEST_ADAPTER_CALLBACK_INFO_INIT WGPU_MAKE_INIT_STRUCT(WGPURequestAdapterCallbackInfo, { \
    /*.nextInChain=*/NULL, \
    /*.mode=*/(WGPUCallbackMode)0, \
    /*.callback=*/NULL, \
    /*.userdata1=*/NULL, \
    /*.userdata2=*/NULL, \
})

#define WGPU_REQUEST_DEVICE_CALLBACK_INFO_INIT WGPU_MAKE_INIT_STRUCT(WGPURequestDeviceCallbackInfo, { \
    /*.nextInChain=*/NULL, \
    /*.mode=*/(WGPUCallbackMode)0, \
    /*.callback=*/NULL, \
    /*.userdata1=*/NULL, \
    /*.userdata2=*/NULL, \
})

// A struct to be filled by the library. Its views start as missing strings, so freeing or printing
// an info that was not filled in does not mistake rubbish for text.
#define WGPU_ADAPTER_INFO_INIT WGPU_MAKE_INIT_STRUCT(WGPUAdapterInfo, { \
    /*.nextInChain=*/NULL, \
    /*.vendor=*/WGPU_STRING_VIEW_INIT, \
    /*.architecture=*/WGPU_STRING_VIEW_INIT, \
    /*.device=*/WGPU_STRING_VIEW_INIT, \
    /*.description=*/WGPU_STRING_VIEW_INIT, \
    /*.backendType=*/WGPUBackendType_Undefined, \
    /*.adapterType=*/(WGPUAdapterType)0, \
    /*.vendorID=*/0, \
    /*.deviceID=*/0, \
    /*.subgroupMinSize=*/0, \
    /*.subgroupMaxSize=*/0, \
})

// Each limit starts as not requested, the minimum alignments included. Set the few that the
// program needs and leave the rest; a zeroed struct would ask for a maximum of 0 throughout.
#define WGPU_LIMITS_INIT WGPU_MAKE_INIT_STRUCT(WGPULimits, { \
    /*.nextInChain=*/NULL, \
    /*.maxTextureDimension1D=*/WGPU_LIMIT_U32_UNDEFINED, \
    /*.maxTextureDimension2D=*/WGPU_LIMIT_U32_UNDEFINED, \
    /*.maxTextureDimension3D=*/WGPU_LIMIT_U32_UNDEFINED, \
    /*.maxTextureArrayLayers=*/WGPU_LIMIT_U32_UNDEFINED, \
    /*.maxBindGroups=*/WGPU_LIMIT_U32_UNDEFINED, \
    /*.maxBindGroupsPlusVertexBuffers=*/WGPU_LIMIT_U32_UNDEFINED, \
    /*.maxBindingsPerBindGroup=*/WGPU_LIMIT_U32_UNDEFINED, \
    /*.maxDynamicUniformBuffersPerPipelineLayout=*/WGPU_LIMIT_U32_UNDEFINED, \
    /*.maxDynamicStorageBuffersPerPipelineLayout=*/WGPU_LIMIT_U32_UNDEFINED, \
    /*.maxSampledTexturesPerShaderStage=*/WGPU_LIMIT_U32_UNDEFINED, \
    /*.maxSamplersPerShaderStage=*/WGPU_LIMIT_U32_UNDEFINED, \
    /*.maxStorageBuffersPerShaderStage=*/WGPU_LIMIT_U32_UNDEFINED, \
    /*.maxStorageTexturesPerShaderStage=*/WGPU_LIMIT_U32_UNDEFINED, \
    /*.maxUniformBuffersPerShaderStage=*/WGPU_LIMIT_U32_UNDEFINED, \
    /*.maxUniformBufferBindingSize=*/WGPU_LIMIT_U64_UNDEFINED, \
    /*.maxStorageBufferBindingSize=*/WGPU_LIMIT_U64_UNDEFINED, \
    /*.minUniformBufferOffsetAlignment=*/WGPU_LIMIT_U32_UNDEFINED, \
    /*.minStorageBufferOffsetAlignment=*/WGPU_LIMIT_U32_UNDEFINED, \
    /*.maxVertexBuffers=*/WGPU_LIMIT_U32_UNDEFINED, \
    /*.maxBufferSize=*/WGPU_LIMIT_U64_UNDEFINED, \
    /*.maxVertexAttributes=*/WGPU_LIMIT_U32_UNDEFINED, \
    /*.maxVertexBufferArrayStride=*/WGPU_LIMIT_U32_UNDEFINED, \
    /*.maxInterStageShaderVariables=*/WGPU_LIMIT_U32_UNDEFINED, \
    /*.maxColorAttachments=*/WGPU_LIMIT_U32_UNDEFINED, \
    /*.maxColorAttachmentBytesPerSample=*/WGPU_LIMIT_U32_UNDEFINED, \
    /*.maxComputeWorkgroupStorageSize=*/WGPU_LIMIT_U32_UNDEFINED, \
    /*.maxComputeInvocationsPerWorkgroup=*/WGPU_LIMIT_U32_UNDEFINED, \
    /*.maxComputeWorkgroupSizeX=*/WGPU_LIMIT_U32_UNDEFINED, \
    /*.maxComputeWorkgroupSizeY=*/WGPU_LIMIT_U32_UNDEFINED, \
    /*.maxComputeWorkgroupSizeZ=*/WGPU_LIMIT_U32_UNDEFINED, \
    /*.maxComputeWorkgroupsPerDimension=*/WGPU_LIMIT_U32_UNDEFINED, \
    /*.maxImmediateSize=*/WGPU_LIMIT_U32_UNDEFINED, \
})

#define WGPU_SUPPORTED_FEATURES_INIT WGPU_MAKE_INIT_STRUCT(WGPUSupportedFeatures, { \
    /*.featureCount=*/0, \
    /*.features=*/NULL, \
})

#define WGPU_SUPPORTED_WGSL_LANGUAGE_FEATURES_INIT WGPU_MAKE_INIT_STRUCT(WGPUSupportedWGSLLanguageFeatures, { \
    /*.featureCount=*/0, \
    /*.features=*/NULL, \
})

#define WGPU_QUEUE_DESCRIPTOR_INIT WGPU_MAKE_INIT_STRUCT(WGPUQueueDescriptor, { \
    /*.nextInChain=*/NULL, \
    /*.label=*/WGPU_STRING_VIEW_INIT, \
})

#define WGPU_DEVICE_LOST_CALLBACK_INFO_INIT WGPU_MAKE_INIT_STRUCT(WGPUDeviceLostCallbackInfo, { \
    /*.nextInChain=*/NULL, \
    /*.mode=*/(WGPUCallbackMode)0, \
    /*.callback=*/NULL, \
    /*.userdata1=*/NULL, \
    /*.userdata2=*/NULL, \
})

#define WGPU_UNCAPTURED_ERROR_CALLBACK_INFO_INIT WGPU_MAKE_INIT_STRUCT(WGPUUncapturedErrorCallbackInfo, { \
    /*.nextInChain=*/NULL, \
    /*.callback=*/NULL, \
    /*.userdata1=*/NULL, \
    /*.userdata2=*/NULL, \
})

// The two callback infos start as zero members, without a callback. For the lost callback a mode
// has to be set together with the function.
#define WGPU_DEVICE_DESCRIPTOR_INIT WGPU_MAKE_INIT_STRUCT(WGPUDeviceDescriptor, { \
    /*.nextInChain=*/NULL, \
    /*.label=*/WGPU_STRING_VIEW_INIT, \
    /*.requiredFeatureCount=*/0, \
    /*.requiredFeatures=*/NULL, \
    /*.requiredLimits=*/NULL, \
    /*.defaultQueue=*/WGPU_QUEUE_DESCRIPTOR_INIT, \
    /*.deviceLostCallbackInfo=*/WGPU_ZERO_MEMBER_, \
    /*.uncapturedErrorCallbackInfo=*/WGPU_ZERO_MEMBER_, \
})

// The chain braces set the link to null and the tag to this struct's own, so the user only has to
// point another struct's nextInChain at the chain field.
#define WGPU_COMPATIBILITY_MODE_LIMITS_INIT WGPU_MAKE_INIT_STRUCT(WGPUCompatibilityModeLimits, { \
    /*.chain=*/{NULL, WGPUSType_CompatibilityModeLimits}, \
    /*.maxStorageBuffersInVertexStage=*/WGPU_LIMIT_U32_UNDEFINED, \
    /*.maxStorageTexturesInVertexStage=*/WGPU_LIMIT_U32_UNDEFINED, \
    /*.maxStorageBuffersInFragmentStage=*/WGPU_LIMIT_U32_UNDEFINED, \
    /*.maxStorageTexturesInFragmentStage=*/WGPU_LIMIT_U32_UNDEFINED, \
})

#define WGPU_DAWN_TOGGLES_DESCRIPTOR_INIT WGPU_MAKE_INIT_STRUCT(WGPUDawnTogglesDescriptor, { \
    /*.chain=*/{NULL, WGPUSType_DawnTogglesDescriptor}, \
    /*.enabledToggleCount=*/0, \
    /*.enabledToggles=*/NULL, \
    /*.disabledToggleCount=*/0, \
    /*.disabledToggles=*/NULL, \
})

#define WGPU_DAWN_CACHE_DEVICE_DESCRIPTOR_INIT WGPU_MAKE_INIT_STRUCT(WGPUDawnCacheDeviceDescriptor, { \
    /*.chain=*/{NULL, WGPUSType_DawnCacheDeviceDescriptor}, \
    /*.isolationKey=*/WGPU_STRING_VIEW_INIT, \
    /*.loadDataFunction=*/NULL, \
    /*.storeDataFunction=*/NULL, \
    /*.functionUserdata=*/NULL, \
})

#define WGPU_POP_ERROR_SCOPE_CALLBACK_INFO_INIT WGPU_MAKE_INIT_STRUCT(WGPUPopErrorScopeCallbackInfo, { \
    /*.nextInChain=*/NULL, \
    /*.mode=*/(WGPUCallbackMode)0, \
    /*.callback=*/NULL, \
    /*.userdata1=*/NULL, \
    /*.userdata2=*/NULL, \
})

#define WGPU_QUEUE_WORK_DONE_CALLBACK_INFO_INIT WGPU_MAKE_INIT_STRUCT(WGPUQueueWorkDoneCallbackInfo, { \
    /*.nextInChain=*/NULL, \
    /*.mode=*/(WGPUCallbackMode)0, \
    /*.callback=*/NULL, \
    /*.userdata1=*/NULL, \
    /*.userdata2=*/NULL, \
})

#define WGPU_BUFFER_MAP_CALLBACK_INFO_INIT WGPU_MAKE_INIT_STRUCT(WGPUBufferMapCallbackInfo, { \
    /*.nextInChain=*/NULL, \
    /*.mode=*/(WGPUCallbackMode)0, \
    /*.callback=*/NULL, \
    /*.userdata1=*/NULL, \
    /*.userdata2=*/NULL, \
})

#define WGPU_COMPILATION_INFO_CALLBACK_INFO_INIT WGPU_MAKE_INIT_STRUCT(WGPUCompilationInfoCallbackInfo, { \
    /*.nextInChain=*/NULL, \
    /*.mode=*/(WGPUCallbackMode)0, \
    /*.callback=*/NULL, \
    /*.userdata1=*/NULL, \
    /*.userdata2=*/NULL, \
})

#define WGPU_COMPILATION_INFO_INIT WGPU_MAKE_INIT_STRUCT(WGPUCompilationInfo, { \
    /*.nextInChain=*/NULL, \
    /*.messageCount=*/0, \
    /*.messages=*/NULL, \
})

#define WGPU_COMPILATION_MESSAGE_INIT WGPU_MAKE_INIT_STRUCT(WGPUCompilationMessage, { \
    /*.nextInChain=*/NULL, \
    /*.message=*/WGPU_STRING_VIEW_INIT, \
    /*.type=*/(WGPUCompilationMessageType)0, \
    /*.lineNum=*/0, \
    /*.linePos=*/0, \
    /*.offset=*/0, \
    /*.length=*/0, \
})

#define WGPU_CREATE_RENDER_PIPELINE_ASYNC_CALLBACK_INFO_INIT WGPU_MAKE_INIT_STRUCT(WGPUCreateRenderPipelineAsyncCallbackInfo, { \
    /*.nextInChain=*/NULL, \
    /*.mode=*/(WGPUCallbackMode)0, \
    /*.callback=*/NULL, \
    /*.userdata1=*/NULL, \
    /*.userdata2=*/NULL, \
})

#define WGPU_CREATE_COMPUTE_PIPELINE_ASYNC_CALLBACK_INFO_INIT WGPU_MAKE_INIT_STRUCT(WGPUCreateComputePipelineAsyncCallbackInfo, { \
    /*.nextInChain=*/NULL, \
    /*.mode=*/(WGPUCallbackMode)0, \
    /*.callback=*/NULL, \
    /*.userdata1=*/NULL, \
    /*.userdata2=*/NULL, \
})

#define WGPU_LOGGING_CALLBACK_INFO_INIT WGPU_MAKE_INIT_STRUCT(WGPULoggingCallbackInfo, { \
    /*.nextInChain=*/NULL, \
    /*.callback=*/NULL, \
    /*.userdata1=*/NULL, \
    /*.userdata2=*/NULL, \
})

#define WGPU_BUFFER_DESCRIPTOR_INIT WGPU_MAKE_INIT_STRUCT(WGPUBufferDescriptor, { \
    /*.nextInChain=*/NULL, \
    /*.label=*/WGPU_STRING_VIEW_INIT, \
    /*.usage=*/WGPUBufferUsage_None, \
    /*.size=*/0, \
    /*.mappedAtCreation=*/WGPU_FALSE, \
})

// Height and depth start at 1 and width at 0, so a one-dimensional extent needs just its width,
// and a forgotten width shows up as an empty size.
#define WGPU_EXTENT_3_D_INIT WGPU_MAKE_INIT_STRUCT(WGPUExtent3D, { \
    /*.width=*/0, \
    /*.height=*/1, \
    /*.depthOrArrayLayers=*/1, \
})

#define WGPU_ORIGIN_3_D_INIT WGPU_MAKE_INIT_STRUCT(WGPUOrigin3D, { \
    /*.x=*/0, \
    /*.y=*/0, \
    /*.z=*/0, \
})

// Level and sample counts start at 1, where zero would be refused. Usage, size and format have no
// useful default and must be filled in.
#define WGPU_TEXTURE_DESCRIPTOR_INIT WGPU_MAKE_INIT_STRUCT(WGPUTextureDescriptor, { \
    /*.nextInChain=*/NULL, \
    /*.label=*/WGPU_STRING_VIEW_INIT, \
    /*.usage=*/WGPUTextureUsage_None, \
    /*.dimension=*/WGPUTextureDimension_Undefined, \
    /*.size=*/WGPU_EXTENT_3_D_INIT, \
    /*.format=*/WGPUTextureFormat_Undefined, \
    /*.mipLevelCount=*/1, \
    /*.sampleCount=*/1, \
    /*.viewFormatCount=*/0, \
    /*.viewFormats=*/NULL, \
})

// Format and dimension are taken from the texture, and the two counts run to its end, so the
// struct unchanged describes the full view.
#define WGPU_TEXTURE_VIEW_DESCRIPTOR_INIT WGPU_MAKE_INIT_STRUCT(WGPUTextureViewDescriptor, { \
    /*.nextInChain=*/NULL, \
    /*.label=*/WGPU_STRING_VIEW_INIT, \
    /*.format=*/WGPUTextureFormat_Undefined, \
    /*.dimension=*/WGPUTextureViewDimension_Undefined, \
    /*.baseMipLevel=*/0, \
    /*.mipLevelCount=*/WGPU_MIP_LEVEL_COUNT_UNDEFINED, \
    /*.baseArrayLayer=*/0, \
    /*.arrayLayerCount=*/WGPU_ARRAY_LAYER_COUNT_UNDEFINED, \
    /*.aspect=*/WGPUTextureAspect_Undefined, \
    /*.usage=*/WGPUTextureUsage_None, \
})

// The upper clamp of 32 lies above the last level of any texture with 32-bit sides, so it does not
// limit anything until it is lowered.
#define WGPU_SAMPLER_DESCRIPTOR_INIT WGPU_MAKE_INIT_STRUCT(WGPUSamplerDescriptor, { \
    /*.nextInChain=*/NULL, \
    /*.label=*/WGPU_STRING_VIEW_INIT, \
    /*.addressModeU=*/WGPUAddressMode_Undefined, \
    /*.addressModeV=*/WGPUAddressMode_Undefined, \
    /*.addressModeW=*/WGPUAddressMode_Undefined, \
    /*.magFilter=*/WGPUFilterMode_Undefined, \
    /*.minFilter=*/WGPUFilterMode_Undefined, \
    /*.mipmapFilter=*/WGPUMipmapFilterMode_Undefined, \
    /*.lodMinClamp=*/0.0f, \
    /*.lodMaxClamp=*/32.0f, \
    /*.compare=*/WGPUCompareFunction_Undefined, \
    /*.maxAnisotropy=*/1, \
})

#define WGPU_BUFFER_BINDING_LAYOUT_INIT WGPU_MAKE_INIT_STRUCT(WGPUBufferBindingLayout, { \
    /*.nextInChain=*/NULL, \
    /*.type=*/WGPUBufferBindingType_Undefined, \
    /*.hasDynamicOffset=*/WGPU_FALSE, \
    /*.minBindingSize=*/0, \
})

#define WGPU_SAMPLER_BINDING_LAYOUT_INIT WGPU_MAKE_INIT_STRUCT(WGPUSamplerBindingLayout, { \
    /*.nextInChain=*/NULL, \
    /*.type=*/WGPUSamplerBindingType_Undefined, \
})

#define WGPU_TEXTURE_BINDING_LAYOUT_INIT WGPU_MAKE_INIT_STRUCT(WGPUTextureBindingLayout, { \
    /*.nextInChain=*/NULL, \
    /*.sampleType=*/WGPUTextureSampleType_Undefined, \
    /*.viewDimension=*/WGPUTextureViewDimension_Undefined, \
    /*.multisampled=*/WGPU_FALSE, \
})

#define WGPU_STORAGE_TEXTURE_BINDING_LAYOUT_INIT WGPU_MAKE_INIT_STRUCT(WGPUStorageTextureBindingLayout, { \
    /*.nextInChain=*/NULL, \
    /*.access=*/WGPUStorageTextureAccess_Undefined, \
    /*.format=*/WGPUTextureFormat_Undefined, \
    /*.viewDimension=*/WGPUTextureViewDimension_Undefined, \
})

// The four kinds use the zero member and not their own INIT macros, because those hold Undefined,
// which is a different value from not used. Assign one of those macros to just the member that the
// binding needs, then set its type.
#define WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT WGPU_MAKE_INIT_STRUCT(WGPUBindGroupLayoutEntry, { \
    /*.nextInChain=*/NULL, \
    /*.binding=*/0, \
    /*.visibility=*/WGPUShaderStage_None, \
    /*.bindingArraySize=*/0, \
    /*.buffer=*/WGPU_ZERO_MEMBER_, \
    /*.sampler=*/WGPU_ZERO_MEMBER_, \
    /*.texture=*/WGPU_ZERO_MEMBER_, \
    /*.storageTexture=*/WGPU_ZERO_MEMBER_, \
})

#define WGPU_BIND_GROUP_LAYOUT_DESCRIPTOR_INIT WGPU_MAKE_INIT_STRUCT(WGPUBindGroupLayoutDescriptor, { \
    /*.nextInChain=*/NULL, \
    /*.label=*/WGPU_STRING_VIEW_INIT, \
    /*.entryCount=*/0, \
    /*.entries=*/NULL, \
})

// The size starts as the rest of the buffer, so a buffer entry needs just its binding number and
// handle, and a sampler or view entry can leave the size alone.
#define WGPU_BIND_GROUP_ENTRY_INIT WGPU_MAKE_INIT_STRUCT(WGPUBindGroupEntry, { \
    /*.nextInChain=*/NULL, \
    /*.binding=*/0, \
    /*.buffer=*/NULL, \
    /*.offset=*/0, \
    /*.size=*/WGPU_WHOLE_SIZE, \
    /*.sampler=*/NULL, \
    /*.textureView=*/NULL, \
})

#define WGPU_BIND_GROUP_DESCRIPTOR_INIT WGPU_MAKE_INIT_STRUCT(WGPUBindGroupDescriptor, { \
    /*.nextInChain=*/NULL, \
    /*.label=*/WGPU_STRING_VIEW_INIT, \
    /*.layout=*/NULL, \
    /*.entryCount=*/0, \
    /*.entries=*/NULL, \
})

#define WGPU_PIPELINE_LAYOUT_DESCRIPTOR_INIT WGPU_MAKE_INIT_STRUCT(WGPUPipelineLayoutDescriptor, { \
    /*.nextInChain=*/NULL, \
    /*.label=*/WGPU_STRING_VIEW_INIT, \
    /*.bindGroupLayoutCount=*/0, \
    /*.bindGroupLayouts=*/NULL, \
    /*.immediateSize=*/0, \
})

#define WGPU_SHADER_MODULE_DESCRIPTOR_INIT WGPU_MAKE_INIT_STRUCT(WGPUShaderModuleDescriptor, { \
    /*.nextInChain=*/NULL, \
    /*.label=*/WGPU_STRING_VIEW_INIT, \
})

#define WGPU_SHADER_SOURCE_WGSL_INIT WGPU_MAKE_INIT_STRUCT(WGPUShaderSourceWGSL, { \
    /*.chain=*/{NULL, WGPUSType_ShaderSourceWGSL}, \
    /*.code=*/WGPU_STRING_VIEW_INIT, \
})

#define WGPU_CONSTANT_ENTRY_INIT WGPU_MAKE_INIT_STRUCT(WGPUConstantEntry, { \
    /*.nextInChain=*/NULL, \
    /*.key=*/WGPU_STRING_VIEW_INIT, \
    /*.value=*/0.0, \
})

#define WGPU_VERTEX_ATTRIBUTE_INIT WGPU_MAKE_INIT_STRUCT(WGPUVertexAttribute, { \
    /*.nextInChain=*/NULL, \
    /*.format=*/(WGPUVertexFormat)0, \
    /*.offset=*/0, \
    /*.shaderLocation=*/0, \
})

#define WGPU_VERTEX_BUFFER_LAYOUT_INIT WGPU_MAKE_INIT_STRUCT(WGPUVertexBufferLayout, { \
    /*.nextInChain=*/NULL, \
    /*.stepMode=*/WGPUVertexStepMode_Undefined, \
    /*.arrayStride=*/0, \
    /*.attributeCount=*/0, \
    /*.attributes=*/NULL, \
})

#define WGPU_VERTEX_STATE_INIT WGPU_MAKE_INIT_STRUCT(WGPUVertexState, { \
    /*.nextInChain=*/NULL, \
    /*.module=*/NULL, \
    /*.entryPoint=*/WGPU_STRING_VIEW_INIT, \
    /*.constantCount=*/0, \
    /*.constants=*/NULL, \
    /*.bufferCount=*/0, \
    /*.buffers=*/NULL, \
})

#define WGPU_PRIMITIVE_STATE_INIT WGPU_MAKE_INIT_STRUCT(WGPUPrimitiveState, { \
    /*.nextInChain=*/NULL, \
    /*.topology=*/WGPUPrimitiveTopology_Undefined, \
    /*.stripIndexFormat=*/WGPUIndexFormat_Undefined, \
    /*.frontFace=*/WGPUFrontFace_Undefined, \
    /*.cullMode=*/WGPUCullMode_Undefined, \
    /*.unclippedDepth=*/WGPU_FALSE, \
})

#define WGPU_STENCIL_FACE_STATE_INIT WGPU_MAKE_INIT_STRUCT(WGPUStencilFaceState, { \
    /*.compare=*/WGPUCompareFunction_Undefined, \
    /*.failOp=*/WGPUStencilOperation_Undefined, \
    /*.depthFailOp=*/WGPUStencilOperation_Undefined, \
    /*.passOp=*/WGPUStencilOperation_Undefined, \
})

// Both masks start with all bits set, so stencil values are compared and written whole. Depth
// writing and the comparison start undefined and have to be chosen for a format with depth.
#define WGPU_DEPTH_STENCIL_STATE_INIT WGPU_MAKE_INIT_STRUCT(WGPUDepthStencilState, { \
    /*.nextInChain=*/NULL, \
    /*.format=*/WGPUTextureFormat_Undefined, \
    /*.depthWriteEnabled=*/WGPUOptionalBool_Undefined, \
    /*.depthCompare=*/WGPUCompareFunction_Undefined, \
    /*.stencilFront=*/WGPU_ZERO_MEMBER_, \
    /*.stencilBack=*/WGPU_ZERO_MEMBER_, \
    /*.stencilReadMask=*/0xFFFFFFFF, \
    /*.stencilWriteMask=*/0xFFFFFFFF, \
    /*.depthBias=*/0, \
    /*.depthBiasSlopeScale=*/0.0f, \
    /*.depthBiasClamp=*/0.0f, \
})

// One sample with a full mask. A zero mask would drop each sample, so nothing would be drawn.
#define WGPU_MULTISAMPLE_STATE_INIT WGPU_MAKE_INIT_STRUCT(WGPUMultisampleState, { \
    /*.nextInChain=*/NULL, \
    /*.count=*/1, \
    /*.mask=*/0xFFFFFFFF, \
    /*.alphaToCoverageEnabled=*/WGPU_FALSE, \
})

#define WGPU_BLEND_COMPONENT_INIT WGPU_MAKE_INIT_STRUCT(WGPUBlendComponent, { \
    /*.operation=*/WGPUBlendOperation_Undefined, \
    /*.srcFactor=*/WGPUBlendFactor_Undefined, \
    /*.dstFactor=*/WGPUBlendFactor_Undefined, \
})

#define WGPU_BLEND_STATE_INIT WGPU_MAKE_INIT_STRUCT(WGPUBlendState, { \
    /*.color=*/WGPU_ZERO_MEMBER_, \
    /*.alpha=*/WGPU_ZERO_MEMBER_, \
})

// Starts with no blending and all channels written; only the format has to be added for a plain
// opaque target.
#define WGPU_COLOR_TARGET_STATE_INIT WGPU_MAKE_INIT_STRUCT(WGPUColorTargetState, { \
    /*.nextInChain=*/NULL, \
    /*.format=*/WGPUTextureFormat_Undefined, \
    /*.blend=*/NULL, \
    /*.writeMask=*/WGPUColorWriteMask_All, \
})

#define WGPU_FRAGMENT_STATE_INIT WGPU_MAKE_INIT_STRUCT(WGPUFragmentState, { \
    /*.nextInChain=*/NULL, \
    /*.module=*/NULL, \
    /*.entryPoint=*/WGPU_STRING_VIEW_INIT, \
    /*.constantCount=*/0, \
    /*.constants=*/NULL, \
    /*.targetCount=*/0, \
    /*.targets=*/NULL, \
})

// The primitive part can be a plain zero member, since its undefined enum values are 0 and give
// the same result as its INIT macro. The vertex and multisample parts cannot, because their
// defaults are not zero.
#define WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT WGPU_MAKE_INIT_STRUCT(WGPURenderPipelineDescriptor, { \
    /*.nextInChain=*/NULL, \
    /*.label=*/WGPU_STRING_VIEW_INIT, \
    /*.layout=*/NULL, \
    /*.vertex=*/WGPU_VERTEX_STATE_INIT, \
    /*.primitive=*/WGPU_ZERO_MEMBER_, \
    /*.depthStencil=*/NULL, \
    /*.multisample=*/WGPU_MULTISAMPLE_STATE_INIT, \
    /*.fragment=*/NULL, \
})

#define WGPU_COMPUTE_STATE_INIT WGPU_MAKE_INIT_STRUCT(WGPUComputeState, { \
    /*.nextInChain=*/NULL, \
    /*.module=*/NULL, \
    /*.entryPoint=*/WGPU_STRING_VIEW_INIT, \
    /*.constantCount=*/0, \
    /*.constants=*/NULL, \
})

#define WGPU_COMPUTE_PIPELINE_DESCRIPTOR_INIT WGPU_MAKE_INIT_STRUCT(WGPUComputePipelineDescriptor, { \
    /*.nextInChain=*/NULL, \
    /*.label=*/WGPU_STRING_VIEW_INIT, \
    /*.layout=*/NULL, \
    /*.compute=*/WGPU_COMPUTE_STATE_INIT, \
})

#define WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT WGPU_MAKE_INIT_STRUCT(WGPUCommandEncoderDescriptor, { \
    /*.nextInChain=*/NULL, \
    /*.label=*/WGPU_STRING_VIEW_INIT, \
})

#define WGPU_COMMAND_BUFFER_DESCRIPTOR_INIT WGPU_MAKE_INIT_STRUCT(WGPUCommandBufferDescriptor, { \
    /*.nextInChain=*/NULL, \
    /*.label=*/WGPU_STRING_VIEW_INIT, \
})

#define WGPU_COLOR_INIT WGPU_MAKE_INIT_STRUCT(WGPUColor, { \
    /*.r=*/0.0, \
    /*.g=*/0.0, \
    /*.b=*/0.0, \
    /*.a=*/0.0, \
})

// The depth slice starts as undefined, which is right for 2D views; a zeroed struct would name
// slice 0 and be refused. Load and store operations have to be chosen.
#define WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT WGPU_MAKE_INIT_STRUCT(WGPURenderPassColorAttachment, { \
    /*.nextInChain=*/NULL, \
    /*.view=*/NULL, \
    /*.depthSlice=*/WGPU_DEPTH_SLICE_UNDEFINED, \
    /*.resolveTarget=*/NULL, \
    /*.loadOp=*/WGPULoadOp_Undefined, \
    /*.storeOp=*/WGPUStoreOp_Undefined, \
    /*.clearValue=*/WGPU_ZERO_MEMBER_, \
})

// The depth clear value starts as NaN, so asking for a clear without giving a value is reported as
// an error instead of clearing to 0 unnoticed.
#define WGPU_RENDER_PASS_DEPTH_STENCIL_ATTACHMENT_INIT WGPU_MAKE_INIT_STRUCT(WGPURenderPassDepthStencilAttachment, { \
    /*.nextInChain=*/NULL, \
    /*.view=*/NULL, \
    /*.depthLoadOp=*/WGPULoadOp_Undefined, \
    /*.depthStoreOp=*/WGPUStoreOp_Undefined, \
    /*.depthClearValue=*/WGPU_DEPTH_CLEAR_VALUE_UNDEFINED, \
    /*.depthReadOnly=*/WGPU_FALSE, \
    /*.stencilLoadOp=*/WGPULoadOp_Undefined, \
    /*.stencilStoreOp=*/WGPUStoreOp_Undefined, \
    /*.stencilClearValue=*/0, \
    /*.stencilReadOnly=*/WGPU_FALSE, \
})

// Both indices start as left out; give at least one, or the struct asks for nothing.
#define WGPU_PASS_TIMESTAMP_WRITES_INIT WGPU_MAKE_INIT_STRUCT(WGPUPassTimestampWrites, { \
    /*.nextInChain=*/NULL, \
    /*.querySet=*/NULL, \
    /*.beginningOfPassWriteIndex=*/WGPU_QUERY_SET_INDEX_UNDEFINED, \
    /*.endOfPassWriteIndex=*/WGPU_QUERY_SET_INDEX_UNDEFINED, \
})

#define WGPU_RENDER_PASS_DESCRIPTOR_INIT WGPU_MAKE_INIT_STRUCT(WGPURenderPassDescriptor, { \
    /*.nextInChain=*/NULL, \
    /*.label=*/WGPU_STRING_VIEW_INIT, \
    /*.colorAttachmentCount=*/0, \
    /*.colorAttachments=*/NULL, \
    /*.depthStencilAttachment=*/NULL, \
    /*.occlusionQuerySet=*/NULL, \
    /*.timestampWrites=*/NULL, \
})

#define WGPU_COMPUTE_PASS_DESCRIPTOR_INIT WGPU_MAKE_INIT_STRUCT(WGPUComputePassDescriptor, { \
    /*.nextInChain=*/NULL, \
    /*.label=*/WGPU_STRING_VIEW_INIT, \
    /*.timestampWrites=*/NULL, \
})

#define WGPU_QUERY_SET_DESCRIPTOR_INIT WGPU_MAKE_INIT_STRUCT(WGPUQuerySetDescriptor, { \
    /*.nextInChain=*/NULL, \
    /*.label=*/WGPU_STRING_VIEW_INIT, \
    /*.type=*/(WGPUQueryType)0, \
    /*.count=*/0, \
})

// Both strides start as not given, which covers one row of data; set bytesPerRow for more rows.
#define WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT WGPU_MAKE_INIT_STRUCT(WGPUTexelCopyBufferLayout, { \
    /*.offset=*/0, \
    /*.bytesPerRow=*/WGPU_COPY_STRIDE_UNDEFINED, \
    /*.rowsPerImage=*/WGPU_COPY_STRIDE_UNDEFINED, \
})

#define WGPU_TEXEL_COPY_BUFFER_INFO_INIT WGPU_MAKE_INIT_STRUCT(WGPUTexelCopyBufferInfo, { \
    /*.layout=*/WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT, \
    /*.buffer=*/NULL, \
})

// Points to level 0 and the origin, so a copy to the start of a texture needs just the handle.
#define WGPU_TEXEL_COPY_TEXTURE_INFO_INIT WGPU_MAKE_INIT_STRUCT(WGPUTexelCopyTextureInfo, { \
    /*.texture=*/NULL, \
    /*.mipLevel=*/0, \
    /*.origin=*/WGPU_ZERO_MEMBER_, \
    /*.aspect=*/WGPUTextureAspect_Undefined, \
})

#define WGPU_SURFACE_DESCRIPTOR_INIT WGPU_MAKE_INIT_STRUCT(WGPUSurfaceDescriptor, { \
    /*.nextInChain=*/NULL, \
    /*.label=*/WGPU_STRING_VIEW_INIT, \
})

// The tag is already in place. Fill in the display and window, then set a surface descriptor's
// nextInChain to the address of chain.
#define WGPU_SURFACE_SOURCE_XLIB_WINDOW_INIT WGPU_MAKE_INIT_STRUCT(WGPUSurfaceSourceXlibWindow, { \
    /*.chain=*/{NULL, WGPUSType_SurfaceSourceXlibWindow}, \
    /*.display=*/NULL, \
    /*.window=*/0, \
})

#define WGPU_SURFACE_SOURCE_WAYLAND_SURFACE_INIT WGPU_MAKE_INIT_STRUCT(WGPUSurfaceSourceWaylandSurface, { \
    /*.chain=*/{NULL, WGPUSType_SurfaceSourceWaylandSurface}, \
    /*.display=*/NULL, \
    /*.surface=*/NULL, \
})

#define WGPU_SURFACE_CAPABILITIES_INIT WGPU_MAKE_INIT_STRUCT(WGPUSurfaceCapabilities, { \
    /*.nextInChain=*/NULL, \
    /*.usages=*/WGPUTextureUsage_None, \
    /*.formatCount=*/0, \
    /*.formats=*/NULL, \
    /*.presentModeCount=*/0, \
    /*.presentModes=*/NULL, \
    /*.alphaModeCount=*/0, \
    /*.alphaModes=*/NULL, \
})

// The surface can be drawn to but not copied from; a screenshot needs CopySrc added to the usage,
// if the capabilities list it. Device, format and size have to be set.
#define WGPU_SURFACE_CONFIGURATION_INIT WGPU_MAKE_INIT_STRUCT(WGPUSurfaceConfiguration, { \
    /*.nextInChain=*/NULL, \
    /*.device=*/NULL, \
    /*.format=*/WGPUTextureFormat_Undefined, \
    /*.usage=*/WGPUTextureUsage_RenderAttachment, \
    /*.width=*/0, \
    /*.height=*/0, \
    /*.viewFormatCount=*/0, \
    /*.viewFormats=*/NULL, \
    /*.alphaMode=*/WGPUCompositeAlphaMode_Auto, \
    /*.presentMode=*/WGPUPresentMode_Undefined, \
})

// The status starts as 0, which is none of the named values, so a struct that was not filled in
// does not pass for a success.
#define WGPU_SURFACE_TEXTURE_INIT WGPU_MAKE_INIT_STRUCT(WGPUSurfaceTexture, { \
    /*.nextInChain=*/NULL, \
    /*.texture=*/NULL, \
    /*.status=*/(WGPUSurfaceGetCurrentTextureStatus)0, \
})

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // KESTREL_GFX_WEBGPU_H
