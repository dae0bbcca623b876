#pragma once
// The recorder's pass and command records. A pass is filled on the recording
// thread until it is sealed; after that only the render worker reads it (the
// executor encodes its attachments, commands, EFB copy and snapshots).
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/gfx/byte_buffer.h"
#include "kestrel/gfx/render_target_layout.h"
#include "kestrel/gfx/wgpu_ref.h"
#include "webgpu/webgpu.h"

namespace kestrel::gfx {

struct TextureRef;

// A palette conversion the executor runs before the pass.
struct PaletteConversion {
  uint8_t variant = 0;
  std::shared_ptr<TextureRef> source;
  std::shared_ptr<TextureRef> destination;
  std::shared_ptr<TextureRef> tlut;
};

// Load ops of attachments: 0 takes the clear flag (Clear when set, else Load).
enum AttachmentLoad : uint32_t {
  AttachmentLoad_FromClearFlag = 0,
  AttachmentLoad_Load = 1,
  AttachmentLoad_Clear = 2,
};
enum AttachmentStore : uint32_t {
  AttachmentStore_Undefined = 0,
  AttachmentStore_Store = 1,
  AttachmentStore_Discard = 2,
};

struct ColorAttachment {
  uint8_t kind = RenderTargetKind_Empty;
  uint32_t format = 0;
  WGPUExtent3D size{0, 1, 1};
  TextureViewRef view;
  TextureViewRef resolveTarget;
  std::array<float, 4> clearColor{};
  uint32_t loadOp = AttachmentLoad_FromClearFlag;
  uint32_t storeOp = AttachmentStore_Store;
  bool clear = true;
};

enum CommandType : uint32_t {
  CommandType_SetViewport = 0,
  CommandType_SetScissor = 1,
  CommandType_Draw = 2,
  CommandType_CustomDraw = 3,
  CommandType_DebugMarker = 4,
};
// "SetViewport" ... "DebugMarker"; "" outside the table.
const char* command_type_name(uint32_t type);

struct RenderPass;

// A Draw command's function, called by the executor with the command's data.
using DrawFunction = void (*)(const uint8_t* data, WGPURenderPassEncoder encoder, const RenderPass& pass);

constexpr uint32_t kDrawDataSize = 128;

struct ViewportCommand {
  float x, y, width, height, near, far;
};
struct ScissorCommand {
  uint32_t x, y, width, height;
};
struct DrawCommand {
  DrawFunction function;
  uint8_t data[kDrawDataSize];
};
struct CustomDrawCommand {
  uint64_t drawType;
  uint32_t payloadSize;
  uint8_t payload[kDrawDataSize];
};

union CommandPayload {
  uint8_t bytes[144];
  ViewportCommand viewport;
  ScissorCommand scissor;
  DrawCommand draw;
  CustomDrawCommand custom;
};

struct Command {
  uint32_t type = CommandType_DebugMarker;
  CommandPayload payload{};
};
static_assert(sizeof(CommandPayload) == 144);
static_assert(sizeof(Command) == 152);

// The data of an EFB clear draw; the clear colour doubles as blend constant.
struct EfbClearData {
  uint64_t pipeline;
  double color[4];
  float depth;
  int32_t x, y, width, height;
};
static_assert(sizeof(EfbClearData) <= kDrawDataSize);

struct RenderPass {
  std::string label;  // "EFB" or "Offscreen"
  std::array<ColorAttachment, 8> colorAttachments;
  uint32_t colorCount = 0;
  TextureViewRef depthView;
  uint32_t depthFormat = 0;
  // Single-sample colour that EFB copies and snapshots read (the resolve
  // texture when the targets are multisampled).
  TextureRefHandle copySourceTexture;
  TextureViewRef copySourceView;
  TextureViewRef depthCopyView;
  TextureRefHandle normalsTexture;
  uint32_t sampleCount = 1;
  std::shared_ptr<TextureRef> copyDestination;  // EFB copy after the pass
  uint32_t copyFormat = 6;                      // GX copy texture format
  uint32_t pixelFormat = 1;                     // EFB pixel format of the copy
  int32_t copyRect[4] = {};                     // x, y, width, height in target pixels
  BufferRange copyUniform;                      // the copy's 32-byte uniform block
  TextureRefHandle passSnapshot;
  TextureViewRef depthSnapshot;
  TextureRefHandle normalSnapshot;
  float depthClearValue = 1.0f;
  uint32_t depthLoadOp = AttachmentLoad_FromClearFlag;  // depth ops apply only with hasDepth
  uint32_t depthStoreOp = AttachmentStore_Store;
  uint32_t stencilLoadOp = 0;  // stencil ops apply only with hasStencil
  uint32_t stencilStoreOp = 0;
  uint32_t stencilClearValue = 0;
  std::vector<Command> commands;
  bool clearDepth = true;
  bool hasDepth = true;
  bool hasStencil = false;
  bool hasDraws = false;  // a Draw or CustomDraw was recorded
  bool skip = false;      // the executor encodes no WebGPU pass for it
  bool sealed = false;    // closed: nothing may be appended any more
  std::vector<PaletteConversion> paletteConversions;  // run before the pass

  // No copy, no snapshot, no draws and no clear of any attachment.
  bool empty() const;
};

// The format signature of the pass's attachments, with its hash.
RenderTargetLayout render_target_layout(const RenderPass& pass);

}  // namespace kestrel::gfx
