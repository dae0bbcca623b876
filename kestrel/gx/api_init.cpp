// GXInit with the default register set, the FIFO object calls, host command
// streams, and the console calls that have nothing to do here.
#include "kestrel/gx/api_shadow.h"
#include "kestrel/gx/gx_api.h"

using namespace kestrel::gx;

namespace {

GXFifoObj g_fifoObj{};  // never written; only its address is handed out
// Both pointers are null until GXInit or a setter assigns them. They are only remembered for the
// getters; nothing here reads through them or owns the object.
GXFifoObj* g_cpuFifo = nullptr;
GXFifoObj* g_gpFifo = nullptr;

// Read only by GXInit.
constexpr GXRenderModeObj kDefaultRenderMode = {
    .viTVmode = 0,
    .fbWidth = 640,
    .efbHeight = 480,
    .xfbHeight = 480,
    .viXOrigin = 40,
    .viYOrigin = 0,
    .viWidth = 640,
    .viHeight = 480,
    .xFBmode = 1,
    .field_rendering = 0,
    .aa = 0,
    .sample_pattern = {{6, 6}, {6, 6}, {6, 6}, {6, 6}, {6, 6}, {6, 6},
                       {6, 6}, {6, 6}, {6, 6}, {6, 6}, {6, 6}, {6, 6}},
    .vfilter = {8, 8, 10, 12, 10, 8, 8},
};

constexpr float kIdentity[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
constexpr GXColor kBlack = {0, 0, 0, 0};
constexpr GXColor kWhite = {255, 255, 255, 255};

// The images the defaults below are set into: register numbers only, plus the
// closed indirect mask and the unused TEV stages.
void reset_shadow() {
  // Clearing the whole shadow also drops dirty marks left from earlier use. This has to run before
  // any setter: set_field keeps the bits outside its field, and enc::bp sends an image's top byte
  // as the register number, so an image without its number would load register 0. Nothing is
  // written to the stream here.
  GXRegisterShadow& s = g_gxShadow;
  s = GXRegisterShadow{};
  s.saveAroundDisplayLists = true;
  s.imask = 0x0F000000 | 0xFF;
  s.lpSize = 0x22000000;
  // Colour and alpha registers alternate, so stage 3 gets 0xC6 and 0xC7. A stage map of 0xFF means
  // no texture, which makes the coordinate scale flush skip the stage.
  for (uint32_t n = 0; n < 16; ++n) {
    s.tevc[n] = (0xC0 + 2 * n) << 24;
    s.teva[n] = (0xC1 + 2 * n) << 24;
    s.tevStageMap[n] = 0xFF;
  }
  for (uint32_t n = 0; n < 8; ++n) {
    s.tevKsel[n] = (0xF6 + n) << 24;
    s.tref[n] = (0x28 + n) << 24;
    s.suTs0[n] = (0x30 + 2 * n) << 24;
    s.suTs1[n] = (0x31 + 2 * n) << 24;
  }
  // Of the remaining BP images, genMode needs no seed because its register number is 0, and cpTex
  // receives its number in GXCopyTex.
  s.iref = 0x27000000;
  s.scissorTL = 0x20000000;
  s.scissorBR = 0x21000000;
  s.cmode0 = 0x41000000;
  s.cmode1 = 0x42000000;
  s.zmode = 0x40000000;
  s.peCtrl = 0x43000000;
  s.indTexScale[0] = 0x25000000;
  s.indTexScale[1] = 0x26000000;
}

void init_vertex_and_transform(const GXRenderModeObj& rm) {
  GXRegisterShadow& s = g_gxShadow;
  // The two bits are put into the shadow so that later sends of these images still carry them.
  // Only vatB is sent here; vatA goes out from flush_vertex_formats once the format is marked in
  // dirtyFormats.
  for (uint8_t n = 0; n < 8; ++n) {
    s.vatA[n] |= 1u << 30;
    s.vatB[n] |= 1u << 31;
    enc::cp(static_cast<uint8_t>(0x80 + n), s.vatB[n]);
  }
  // These three registers have no image in the shadow, so their values are written directly.
  enc::xf(0x1000, 0x3F);
  enc::xf(0x1012, 1);
  enc::bp(0x58, 0x00000F);
  GXSetCopyClear({64, 64, 64, 255}, 0xFFFFFF);
  // Coordinate n is generated from texture source n, which is number 4 + n. The matrices it names,
  // 60 and 125, are loaded with the identity further down, before anything is drawn.
  for (uint32_t n = 0; n < 8; ++n) GXSetTexCoordGen2(n, 1, 4 + n, 60, false, 125);
  GXSetNumTexGens(1);
  GXClearVtxDesc();
  GXInvalidateVtxCache();
  GXSetLineWidth(6, 0);
  GXSetPointSize(6, 0);
  for (uint32_t n = 0; n < 8; ++n) GXEnableTexOffsets(n, false, false);
  // Position and normal matrices share slot 0, which GXSetCurrentMtx then selects.
  GXLoadPosMtxImm(kIdentity, 0);
  GXLoadNrmMtxImm(kIdentity, 0);
  GXSetCurrentMtx(0);
  GXLoadTexMtxImm(kIdentity, 60, 0);
  GXLoadTexMtxImm(kIdentity, 125, 0);
  GXSetViewport(0, 0, rm.fbWidth, rm.efbHeight, 0, 1);
  GXSetCoPlanar(false);
  GXSetCullMode(2);
  GXSetClipMode(0);
  GXSetScissor(0, 0, rm.fbWidth, rm.efbHeight);
  GXSetScissorBoxOffset(0, 0);
}

void init_lighting_and_tev() {
  GXSetNumChans(0);
  // Channels 4 and 5 each stand for a colour and alpha pair, so two rounds cover all four control
  // registers. These arguments produce the word 0x401: material from the vertex, lighting off, no
  // attenuation.
  for (uint32_t chan : {4u, 5u}) {
    GXSetChanCtrl(chan, false, 0, 1, 0, 0, 2);
    GXSetChanAmbColor(chan, kBlack);
    GXSetChanMatColor(chan, kWhite);
  }
  GXInvalidateTexAll();
  // Stages 0 to 7 pair coordinate n with map n and the first colour channel; stages 8 to 15 get
  // 0xFF for none. Only one stage is enabled below, so the rest are merely ready for use.
  for (uint32_t n = 0; n < 8; ++n) GXSetTevOrder(n, n, n, 4);
  for (uint32_t n = 8; n < 16; ++n) GXSetTevOrder(n, 0xFF, 0xFF, 0xFF);
  GXSetNumTevStages(1);
  GXSetTevOp(0, 3);
  // Comparison 7 always passes, so both halves of the alpha test succeed and no pixel is rejected.
  GXSetAlphaCompare(7, 0, 0, 7, 0);
  GXSetZTexture(0, 17, 0);
  for (uint32_t n = 0; n < 16; ++n) {
    GXSetTevKColorSel(n, 6);
    GXSetTevKAlphaSel(n, 0);
    GXSetTevSwapMode(n, 0, 0);
  }
  // Table 0 leaves the channels in order. Tables 1, 2 and 3 copy red, green or blue into all three
  // colour channels and keep alpha.
  GXSetTevSwapModeTable(0, 0, 1, 2, 3);
  GXSetTevSwapModeTable(1, 0, 0, 0, 3);
  GXSetTevSwapModeTable(2, 1, 1, 1, 3);
  GXSetTevSwapModeTable(3, 2, 2, 2, 3);
  for (uint32_t n = 0; n < 16; ++n) GXSetTevDirect(n);
  GXSetNumIndStages(0);
  for (uint32_t n = 0; n < 4; ++n) GXSetIndTexCoordScale(n, 0, 0);
}

void init_pixel_engine(const GXRenderModeObj& rm) {
  GXSetFog(0, 0, 1, 0.1f, 1, kBlack);
  GXSetFogRangeAdj(false, 0, nullptr);
  // This call and the colour, alpha and dither calls below edit one shared image, which ends as
  // 0x410004BC.
  GXSetBlendMode(0, 4, 5, 0);
  GXSetColorUpdate(true);
  GXSetAlphaUpdate(true);
  GXSetZMode(true, 3, true);
  GXSetZCompLoc(true);
  GXSetDither(true);
  GXSetDstAlpha(false, 0);
  // Format 0 with depth format 0 matches the image left by GXSetZCompLoc, 0x43000040, so this call
  // sends nothing.
  GXSetPixelFmt(0, 0);
  GXSetFieldMask(true, true);
  GXSetFieldMode(rm.field_rendering != 0, rm.viHeight == 2 * rm.xfbHeight);
  GXSetDispCopySrc(0, 0, rm.fbWidth, rm.efbHeight);
  GXSetDispCopyDst(rm.fbWidth, rm.efbHeight);
  GXSetDispCopyYScale(static_cast<float>(rm.xfbHeight) / static_cast<float>(rm.efbHeight));
  GXSetCopyFilter(rm.aa != 0, rm.sample_pattern, true, rm.vfilter);
  GXSetDispCopyGamma(0);
  GXPokeAlphaRead(1);
}

}  // namespace

// The caller's buffer is left untouched, since GXInitFifoBase ignores its arguments. The register
// defaults need reset_shadow to have run. Groups the setters only marked, such as genMode, stay
// pending for the next flush_dirty_state.
GXFifoObj* GXInit(void* fifoBase, uint32_t fifoSize) {
  reset_shadow();
  GXInitFifoBase(&g_fifoObj, fifoBase, fifoSize);
  GXSetCPUFifo(&g_fifoObj);
  GXSetGPFifo(&g_fifoObj);
  init_vertex_and_transform(kDefaultRenderMode);
  init_lighting_and_tev();
  init_pixel_engine(kDefaultRenderMode);
  return &g_fifoObj;
}

// The bytes must already be in stream format, with big-endian values. Marked state is flushed
// ahead of them so that they run after earlier setters. The shadow does not learn what they
// change, so later setters still build on the images held before.
void GXKestrelWriteCommands(const void* bytes, uint32_t length) {
  flush_dirty_state();
  fifo::write_data(bytes, length);
  fifo::publish();
}

void GXInitFifoBase(GXFifoObj*, void*, uint32_t) {}
void GXSetCPUFifo(GXFifoObj* fifo) { g_cpuFifo = fifo; }
void GXSetGPFifo(GXFifoObj* fifo) { g_gpFifo = fifo; }
GXFifoObj* GXGetCPUFifo() { return g_cpuFifo; }
GXFifoObj* GXGetGPFifo() { return g_gpFifo; }

void GXGetFifoPtrs(GXFifoObj*, void** readPtr, void** writePtr) {
  *readPtr = nullptr;
  *writePtr = nullptr;
}

// The answer is constant: the read side reports idle, so a loop waiting for that ends at once. All
// five pointers are written without a null check.
void GXGetGPStatus(uint8_t* overhi, uint8_t* underlow, uint8_t* readIdle, uint8_t* cmdIdle,
                   uint8_t* breakpoint) {
  *overhi = 0;
  *underlow = 0;
  *readIdle = 1;
  *cmdIdle = 0;
  *breakpoint = 0;
}

// Sends the current image again without changing it.
void GXPixModeSync() { enc::bp(g_gxShadow.peCtrl); }
void GXTexModeSync() { enc::bp(0x63, 0); }

void GXSetDispCopySrc(uint16_t, uint16_t, uint16_t, uint16_t) {}
void GXSetDispCopyDst(uint16_t, uint16_t) {}
uint32_t GXSetDispCopyYScale(float) { return 0; }
void GXSetCopyFilter(bool, const uint8_t[12][2], bool, const uint8_t[7]) {}
void GXSetDispCopyGamma(uint32_t) {}
void GXInvalidateTexAll() {}
void GXSetZTexture(uint32_t, uint32_t, uint32_t) {}
