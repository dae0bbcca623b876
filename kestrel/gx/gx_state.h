#pragma once
// The graphics library's one copy of the console GPU state, decoded from the
// command stream by the BP, XF and CP register decoders.
//
// Threads: written and read on the FIFO processor thread while it decodes
// (under the FIFO mutex), and by the main thread only while the FIFO is drained.
// It has no lock of its own. Console side of the GX boundary: no WebGPU here.
#include <bitset>
#include <cstdint>

#include "kestrel/gx/bound_texture.h"
#include "kestrel/gx/gx_records.h"

namespace kestrel::gx {

// Dirty bits: what the next draw must redo. Any of them also stops that draw
// from being merged into the previous one.
enum : uint8_t {
  kDirtyPipeline = 1,
  kDirtyTextures = 2,
  kDirtyUniforms = 4,
  kDirtyDrawData = 8,  // array bases, vertex cache, current matrix index
  kDirtyAll = 0x0F,
};

struct GXState {
  PnMatrix pnMatrices[10];
  uint32_t currentPnMtx = 0;
  float projection[4][4]{};
  uint32_t projectionType = 0;  // 0 perspective, 1 orthographic
  uint32_t fogType = 0;         // fog function, plus 8 when orthographic
  float fogA = 0, fogB = 0.5f, fogC = 0;
  float fogColor[4]{};
  uint16_t fogRangeK[10]{};
  int16_t fogRangeCenter = 0;
  uint8_t fogRangeEnabled = 0;
  uint32_t fogParam0 = 0, fogBMagnitude = 0, fogBShift = 0;
  uint32_t cullMode = 2;
  uint8_t zFreeze = 0;
  float screenPlane[3] = {0, 0, 1};
  uint8_t lineWidth = 0, pointSize = 0;
  uint32_t lineTexOffset = 0, pointTexOffset = 0;
  uint8_t lineHalfAspect = 0;
  uint32_t blendMode = 0;  // 0 none, 1 blend, 2 logic, 3 subtract
  uint32_t blendSrcFactor = 4, blendDstFactor = 5, logicOp = 0;
  uint32_t depthFunc = 3;
  float clearColor[4] = {0, 0, 0, 1};
  uint32_t clearDepth = 0xFFFFFF;
  uint32_t efbPixelFormat = 0;  // the SDK's pixel-format value
  uint32_t zFormat = 0;
  uint8_t zCompLoc = 0;
  int32_t dstAlpha = 0;  // 0 to 255, or -1 when off
  AlphaCompareConfig alphaCompare;
  float tevRegs[4][4]{};
  float kColors[4][4]{};
  ChannelCtrlConfig channels[4];  // COLOR0, COLOR1, ALPHA0, ALPHA1
  ChannelColors channelColors[4];
  Light lights[8];
  TevStageConfig tevStages[16];
  LoadedTexObj texObjs[8];
  LoadedTlut tluts[20];
  float texMatrices[10][3][4]{};
  float postTexMatrices[20][3][4]{};
  TexGenConfig texGens[8];
  TexCoordScale texCoordScales[8];
  uint32_t vtxDesc[26]{};  // GXAttrType per GXAttr
  VtxAttrFmt vtxFmts[8][26];
  SwapTable swapTables[4] = {{0, 1, 2, 3}, {0, 0, 0, 3}, {1, 1, 1, 3}, {2, 2, 2, 3}};
  IndStageConfig indStages[4];
  IndMatrix indMatrices[3];
  HostArray arrays[26];
  uint8_t depthTest = 1, depthUpdate = 1;
  uint8_t colorUpdate = 1, alphaUpdate = 1;
  uint8_t numChans = 0;
  uint8_t numIndStages = 0;
  uint8_t numTevStages = 0;
  uint8_t numTexGens = 0;
  float depthBias[5]{};  // bias, slope of pair 0; bias, slope of pair 1; clamp
  int32_t viewportMode = 0;
  Viewport viewport, scaledViewport;
  Scissor scissor, scaledScissor;
  uint32_t copySrc[4]{};
  uint32_t copyDstFormat = 0, copyDstWidth = 0, copyDstHeight = 0;
  uint64_t copyTarget = 0;
  uint8_t pipelineWaitBlocking = 0;
  uint8_t pipelineWaitBudget = 0;
  BoundTexture textureBindings[8];
  uint16_t cachedVertexSize = 0;
  bool cachedVertexReserved = false;  // a direct attribute of the cached format has a reserved type
  uint32_t cachedVertexFormat = 8;  // 8 = none cached
  uint8_t dirty = kDirtyAll;
  uint32_t bpRegs[256] = {};  // bpRegs[0xFE] is the BP write mask
  std::bitset<256> bpWritten;
  uint32_t cpRegs[256] = {};
  std::bitset<256> cpWritten;
  uint32_t xfRegs[88] = {};  // XF registers 0x1000-0x1057
  std::bitset<88> xfWritten;

  constexpr GXState() { bpRegs[0xFE] = 0xFFFFFF; }  // mask open
};

// The process-wide state; constant-initialised to the defaults above.
extern constinit GXState g_gxState;

}  // namespace kestrel::gx
