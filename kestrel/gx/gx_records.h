#pragma once
// Plain records of the decoded GX state. The TEV, channel, texgen, alpha-compare,
// indirect-stage and swap-table records are also copied byte for byte into the
// pipeline configuration, so their sizes and zeroed padding are part of its
// format. Console side of the GX boundary: no WebGPU here.
#include <cstdint>
#include <type_traits>

namespace kestrel::gx {

// A 3x4 position matrix and the 3x3 normal matrix (fourth float of each normal
// row is never written).
struct PnMatrix {
  float pos[3][4]{};
  float nrm[3][4]{};
};

struct Light {
  float pos[4]{};
  float dir[4]{};
  float color[4]{};  // r, g, b, a divided by 255
  float cosAtt[4]{};
  float distAtt[4]{};
};

struct ChannelCtrlConfig {
  uint32_t matSrc = 0;
  uint32_t ambSrc = 0;
  uint32_t diffFn = 0;
  uint32_t attnFn = 2;  // 0 specular, 1 spot, 2 none
  uint8_t lightingEnabled = 0;
  uint8_t pad[3]{};
};

struct ChannelColors {
  float matColor[4]{};
  float ambColor[4]{};
  uint32_t lightMask = 0;  // bit i = light i
};

struct TevOp {
  uint32_t op = 0;  // 0 add, 1 subtract, 8 to 15 compare operations
  uint32_t bias = 0;
  uint32_t scale = 0;
  uint32_t outReg = 0;
  uint8_t clamp = 1;
  uint8_t pad[3]{};
};

struct TevStageConfig {
  uint32_t colorIn[4] = {15, 15, 15, 15};  // a, b, c, d
  uint32_t alphaIn[4] = {7, 7, 7, 7};
  TevOp colorOp;
  TevOp alphaOp;
  uint32_t kcSel = 0;
  uint32_t kaSel = 0;
  uint32_t texCoord = 255;
  uint32_t texMap = 255;
  uint32_t channel = 255;  // a GXChannelID
  uint32_t rasSwap = 0;
  uint32_t texSwap = 0;
  uint32_t indStage = 0;
  uint32_t indFormat = 0;
  uint32_t indBias = 0;
  uint32_t indAlpha = 0;
  uint32_t indMtx = 0;
  uint32_t wrapS = 0;
  uint32_t wrapT = 0;
  uint8_t useOrigLod = 0;
  uint8_t addPrev = 0;
  uint8_t pad[2]{};
};

struct TexGenConfig {
  uint32_t type = 1;
  uint32_t src = 21;
  uint32_t mtx = 60;
  uint32_t postMtx = 125;
  uint8_t normalize = 0;
  uint8_t embossSrc = 0;
  uint8_t pad[2]{};
};

// scaleS and scaleT are the raw register values (size minus 1).
struct TexCoordScale {
  uint16_t scaleS = 0;
  uint16_t scaleT = 0;
  uint8_t biasS = 0;
  uint8_t biasT = 0;
  uint8_t cylWrapS = 0;
  uint8_t cylWrapT = 0;
  uint8_t lineOffset = 0;
  uint8_t pointOffset = 0;
};

struct VtxAttrFmt {
  uint32_t compCnt = 0;   // GXCompCnt
  uint32_t compType = 0;  // GXCompType, or the colour format for colours
  uint8_t frac = 0;
};

struct SwapTable {
  uint32_t red = 0;
  uint32_t green = 0;
  uint32_t blue = 0;
  uint32_t alpha = 0;
};

struct IndStageConfig {
  uint32_t texCoord = 0;
  uint32_t texMap = 0;
  uint32_t scaleS = 0;
  uint32_t scaleT = 0;
};

struct IndMatrix {
  float m[3][2]{};  // three columns of two values
  int8_t scaleExp = 0;  // scaleBits - 17
  uint8_t scaleBits = 0;
};

struct HostArray {
  uint64_t data = 0;  // host address, 0 = unmapped
  uint32_t size = 0;
  uint8_t stride = 0;
  uint8_t littleEndian = 1;  // 1 = host byte order, else big-endian
  uint64_t storageRange = 0;  // this frame's storage-buffer copy, 0 = not copied yet
};

struct AlphaCompareConfig {
  uint32_t comp0 = 7;
  uint32_t ref0 = 0;
  uint32_t op = 0;
  uint32_t comp1 = 7;
  uint32_t ref1 = 0;
};

struct LoadedTexObj {
  uint32_t mode0 = 0;
  uint32_t mode1 = 0;
  uint32_t image0 = 0xFFFFFFFF;  // width - 1 bits 0-9, height - 1 bits 10-19, format bits 20-23
  uint32_t image3 = 0;
  uint64_t data = 0;  // host address of the texels
  uint32_t width = 0;  // 0 = from image0
  uint32_t height = 0;
  int32_t format = -1;  // GXTexFmt, -1 = from image0
  uint32_t tlut = 0;
  uint32_t objectId = 0;
  uint32_t version = 0;
  uint8_t flags = 0;  // bit 0 mipmapped, bit 7 invalidated by the texture side
};

struct LoadedTlut {
  uint32_t loadSource = 0;  // image of BP 0x64 at the last palette load
  uint16_t entryCount = 0;
  uint64_t data = 0;
  uint32_t format = 0;  // GXTlutFmt
  uint32_t objectId = 0;
  uint32_t version = 0;
  uint8_t flags = 0;  // bit 7 invalidated by the texture side
};

// Logical and mapped viewport and scissor (their mapping belongs to the
// viewport and scissor code).
struct Viewport {
  float x = 0, y = 0, width = 640, height = 480, near = 0, far = 1;
};
struct Scissor {
  int32_t x = 0, y = 0, width = 640, height = 480;
};

static_assert(sizeof(TevOp) == 20);
static_assert(sizeof(TevStageConfig) == 132);
static_assert(sizeof(ChannelCtrlConfig) == 20);
static_assert(sizeof(TexGenConfig) == 20);
static_assert(sizeof(AlphaCompareConfig) == 20);
static_assert(sizeof(IndStageConfig) == 16);
static_assert(sizeof(SwapTable) == 16);
static_assert(std::has_unique_object_representations_v<TevStageConfig>);
static_assert(std::has_unique_object_representations_v<ChannelCtrlConfig>);
static_assert(std::has_unique_object_representations_v<TexGenConfig>);

}  // namespace kestrel::gx
