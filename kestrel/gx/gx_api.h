#pragma once
// The host GX API: console SDK calls (GXInit, GXSetTevOrder, GXLoadTexObj, ...)
// and the library's own GXKestrel calls, encoded into the GX command stream and
// appended to the command FIFO, or to the display list being captured. It is an
// encoder only: the command processor decodes the bytes later, exactly as it
// decodes the guest's own commands; nothing here touches GXState.
//
// Threads: no lock. Every call runs on the thread that owns the FIFO's write
// side (the main thread in this system), except GXProject, the overscan and XFB
// line calls and GXGetTexBufferSize, which are pure. GXSetDrawDoneCallback may
// be called from any thread; its callback runs on the FIFO processor thread.
// Console side of the GX boundary: no WebGPU here.
#include <cstdint>

#include "kestrel/gfx/texture/gx_format.h"
#include "kestrel/gx/readback_requests.h"
#include "kestrel/gx/vertex_attr.h"
#include "kestrel/gx/viewport_mode.h"

// Four bytes r, g, b, a in memory order.
struct GXColor {
  uint8_t r, g, b, a;
};
struct GXColorS10 {
  int16_t r, g, b, a;
};

// Opaque: GXInit hands back the address of the one static object.
struct GXFifoObj {
  uint8_t opaque[128];
};

struct GXRenderModeObj {
  uint32_t viTVmode;
  uint16_t fbWidth, efbHeight, xfbHeight;
  uint16_t viXOrigin, viYOrigin, viWidth, viHeight;
  uint32_t xFBmode;
  uint8_t field_rendering, aa;
  uint8_t sample_pattern[12][2];
  uint8_t vfilter[7];
};

struct GXTexObj {
  uint32_t mode0;   // wrap, filters, LOD bias, anisotropy; register number on load
  uint32_t mode1;   // min LOD byte 0, max LOD byte 1 (1/16 units)
  uint32_t image0;  // width - 1, height - 1, format; top byte 0xFF until loaded
  uint32_t image3;
  uint64_t userData;
  uint64_t data;  // host address of the texels
  uint32_t width, height;
  uint32_t format;  // GXTexFmt
  uint32_t tlutName;
  uint32_t id;  // unique for the process, never 0
  uint32_t version;
  uint8_t flags;  // bit 0 mipmapped, bit 1 not colour-indexed
};

struct GXTlutObj {
  uint32_t loadWord;  // BP 0x64, value 0
  uint16_t entries;
  uint64_t data;    // host address of the entries
  uint32_t format;  // GXTlutFmt
  uint32_t id;
  uint32_t version;
};

struct GXLightObj {
  GXColor color;
  float a0, a1, a2;  // angular attenuation
  float k0, k1, k2;  // distance attenuation
  float px, py, pz;
  float nx, ny, nz;
};

struct GXVtxDescList {
  uint32_t attr;  // GXAttr; 255 ends the list
  uint32_t type;  // 0 none, 1 direct, 2 8-bit index, 3 16-bit index
};

struct GXVtxAttrFmtList {
  uint32_t attr;  // GXAttr; 255 ends the list
  uint32_t cnt;
  uint32_t type;
  uint8_t frac;
};

struct GXFogAdjTable {
  uint16_t r[10];
};

using GXDrawDoneCallback = void (*)();

// --- Initialisation, FIFO objects, host command streams ---------------------

GXFifoObj* GXInit(void* fifoBase, uint32_t fifoSize);
// Hands pre-encoded command bytes (console byte order) to the FIFO whole, after
// the pending derived state; dropped whole when a display list cannot hold them.
void GXKestrelWriteCommands(const void* bytes, uint32_t length);
void GXInitFifoBase(GXFifoObj* fifo, void* base, uint32_t size);
void GXSetCPUFifo(GXFifoObj* fifo);
void GXSetGPFifo(GXFifoObj* fifo);
GXFifoObj* GXGetCPUFifo();
GXFifoObj* GXGetGPFifo();
void GXGetFifoPtrs(GXFifoObj* fifo, void** readPtr, void** writePtr);
void GXGetGPStatus(uint8_t* overhi, uint8_t* underlow, uint8_t* readIdle, uint8_t* cmdIdle,
                   uint8_t* breakpoint);
void GXPixModeSync();
void GXTexModeSync();

// --- Vertex format and arrays ----------------------------------------------

void GXSetVtxDesc(uint32_t attr, uint32_t type);
void GXSetVtxDescv(const GXVtxDescList* list);
void GXClearVtxDesc();
void GXSetVtxAttrFmt(uint32_t fmt, uint32_t attr, uint32_t cnt, uint32_t type, uint8_t frac);
void GXSetVtxAttrFmtv(uint32_t fmt, const GXVtxAttrFmtList* list);
void GXSetArray(uint32_t attr, const void* data, uint32_t size, uint8_t stride, bool littleEndian);
void GXInvalidateVtxCache();

// --- Geometry and transform ------------------------------------------------

void GXSetTexCoordGen2(uint32_t dst, uint32_t func, uint32_t src, uint32_t mtx, bool normalize,
                       uint32_t postMtx);
void GXSetNumTexGens(uint8_t n);
void GXSetLineWidth(uint8_t width, uint32_t texOffsets);
void GXSetPointSize(uint8_t size, uint32_t texOffsets);
void GXEnableTexOffsets(uint32_t coord, bool line, bool point);
void GXSetProjection(const float m[4][4], uint32_t type);
void GXSetProjectionv(const float p[7]);
void GXLoadPosMtxImm(const float m[3][4], uint32_t id);
void GXLoadPosMtxIndx(uint16_t index, uint32_t id);
void GXLoadNrmMtxImm(const float m[3][4], uint32_t id);
void GXLoadNrmMtxIndx3x3(uint16_t index, uint32_t id);
void GXSetCurrentMtx(uint32_t id);
// type 1 (2x4) loads the first two rows.
void GXLoadTexMtxImm(const float m[3][4], uint32_t id, uint32_t type);
void GXSetViewport(float left, float top, float width, float height, float nearZ, float farZ);
void GXSetViewportJitter(float left, float top, float width, float height, float nearZ, float farZ,
                         uint32_t field);
void GXProject(float x, float y, float z, const float m[3][4], const float p[7], const float vp[6],
               float* sx, float* sy, float* sz);
void GXSetScissor(uint32_t left, uint32_t top, uint32_t width, uint32_t height);
void GXSetScissorBoxOffset(int32_t x, int32_t y);
void GXSetCullMode(uint32_t mode);
void GXSetClipMode(uint32_t mode);
void GXSetCoPlanar(bool enable);

// Console calls without effect in this system.
void GXSetDispCopySrc(uint16_t left, uint16_t top, uint16_t width, uint16_t height);
void GXSetDispCopyDst(uint16_t width, uint16_t height);
uint32_t GXSetDispCopyYScale(float yScale);  // 0
void GXSetCopyFilter(bool aa, const uint8_t samplePattern[12][2], bool vf, const uint8_t vfilter[7]);
void GXSetDispCopyGamma(uint32_t gamma);
void GXInvalidateTexAll();
void GXSetZTexture(uint32_t op, uint32_t format, uint32_t bias);

// --- Texture and palette objects -------------------------------------------

void GXInitTexObj(GXTexObj* obj, const void* data, uint16_t width, uint16_t height, uint32_t format,
                  uint32_t wrapS, uint32_t wrapT, bool mipmap);
void GXInitTexObjCI(GXTexObj* obj, const void* data, uint16_t width, uint16_t height,
                    uint32_t format, uint32_t wrapS, uint32_t wrapT, bool mipmap, uint32_t tlutName);
void GXInitTexObjLOD(GXTexObj* obj, uint32_t minFilter, uint32_t magFilter, float minLod,
                     float maxLod, float lodBias, bool biasClamp, bool edgeLod, uint32_t maxAniso);
void GXInitTexObjData(GXTexObj* obj, const void* data);
void GXInitTexObjWrapMode(GXTexObj* obj, uint32_t wrapS, uint32_t wrapT);
void GXInitTexObjFilter(GXTexObj* obj, uint32_t minFilter, uint32_t magFilter);
void GXInitTexObjMinLOD(GXTexObj* obj, float lod);
void GXInitTexObjMaxLOD(GXTexObj* obj, float lod);
void GXInitTexObjLODBias(GXTexObj* obj, float bias);
void GXInitTexObjBiasClamp(GXTexObj* obj, bool on);
void GXInitTexObjEdgeLOD(GXTexObj* obj, bool on);
void GXInitTexObjMaxAniso(GXTexObj* obj, uint32_t aniso);
void GXInitTexObjTlut(GXTexObj* obj, uint32_t tlutName);
void GXInitTexObjUserData(GXTexObj* obj, uint64_t value);
uint64_t GXGetTexObjUserData(const GXTexObj* obj);
uint32_t GXGetTexObjMinFilt(const GXTexObj* obj);
uint32_t GXGetTexObjMagFilt(const GXTexObj* obj);
float GXGetTexObjMinLOD(const GXTexObj* obj);
float GXGetTexObjMaxLOD(const GXTexObj* obj);
float GXGetTexObjLODBias(const GXTexObj* obj);
bool GXGetTexObjBiasClamp(const GXTexObj* obj);
bool GXGetTexObjEdgeLOD(const GXTexObj* obj);
uint32_t GXGetTexObjMaxAniso(const GXTexObj* obj);
void GXGetTexObjLODAll(const GXTexObj* obj, uint32_t* minFilter, uint32_t* magFilter,
                       float* minLod, float* maxLod, float* lodBias, bool* biasClamp,
                       bool* edgeLod, uint32_t* maxAniso);
// map 0 to 7.
void GXLoadTexObj(GXTexObj* obj, uint32_t map);

void GXInitTlutObj(GXTlutObj* obj, const void* data, uint32_t format, uint16_t entries);
void GXInitTlutObjData(GXTlutObj* obj, const void* data);
void GXLoadTlut(const GXTlutObj* obj, uint32_t name);

void GXSetTexCoordScaleManually(uint32_t coord, bool enable, uint16_t ss, uint16_t ts);
void GXSetTexCoordCylWrap(uint32_t coord, bool s, bool t);
void GXSetTexCoordBias(uint32_t coord, bool s, bool t);

// Bytes of the texture in the console's tiled layout; levels never run past
// the full chain of the size. Saturates at UINT32_MAX.
uint32_t GXGetTexBufferSize(uint16_t width, uint16_t height, uint32_t format, bool mipmap,
                            uint8_t maxLod);

// --- Extension calls -------------------------------------------------------

void GXKestrelPushDebugGroup(const char* text);
void GXKestrelPopDebugGroup();
void GXKestrelInsertDebugMarker(const char* text);
// 0 draws never wait for their pipeline, 1 wait without a budget, n >= 2 a
// budget of n ms per frame.
void GXKestrelSetPipelineWait(uint8_t wait);
void GXKestrelSetViewport(float left, float top, float width, float height, float nearZ, float farZ);
void GXKestrelSetScissor(uint32_t left, uint32_t top, uint32_t width, uint32_t height);
void GXKestrelSetProjectionMatrix(const float m[16]);
void GXKestrelSetDepthBias(float bias0, float slope0, float bias1, float slope1, float clamp);
void GXKestrelBeginOffscreen(uint32_t width, uint32_t height);
void GXKestrelEndOffscreen();

void GXSetTexCopySrc(uint16_t left, uint16_t top, uint16_t width, uint16_t height);
void GXSetTexCopyDst(uint16_t width, uint16_t height, uint32_t format, bool mipmap);
// The destination only names the copy texture; nothing is written there.
void GXCopyTex(const void* destination, bool clear);

// Between these two, every encoder write goes into the buffer. Returns the
// list's size padded to 32 bytes, or 0 when it did not fit.
void GXBeginDisplayList(void* buffer, uint32_t capacity);
uint32_t GXEndDisplayList();

// Returns once the processor thread has processed everything.
void GXDrawDone();
void GXSetDrawDone();
GXDrawDoneCallback GXSetDrawDoneCallback(GXDrawDoneCallback callback);
void GXKestrelDrainFifo();

// Taken at the next library update (main thread).
void GXKestrelSetViewportMode(kestrel::gx::ViewportMode mode);
void GXKestrelGetRenderSize(uint32_t* width, uint32_t* height);

uint64_t GXKestrelCreateReadback();
void GXKestrelReleaseReadback(uint64_t handle);
bool GXKestrelPeekEfb(uint64_t handle, const GXKestrelPeekItem* items, uint32_t count);
bool GXKestrelReadbackCopy(uint64_t handle, const GXKestrelCopyItem* items, uint32_t count);
bool GXKestrelReadResults(uint64_t handle, GXKestrelReadItem* items, uint32_t count);

void GXAdjustForOverscan(const GXRenderModeObj* in, GXRenderModeObj* out, uint16_t hor, uint16_t ver);
// Meaningful for y scales in (0.5, 256]. Outside it nothing divides by zero:
// a scale the scaler cannot use counts as 1, a zero height gives a scale of 1
// and no EFB lines give no XFB lines.
float GXGetYScaleFactor(uint16_t efbHeight, uint16_t xfbHeight);
uint32_t GXGetNumXfbLines(uint16_t efbHeight, float yScale);

// --- Lighting and colour channels ------------------------------------------

void GXSetNumChans(uint8_t n);
void GXSetChanCtrl(uint32_t chan, bool enable, uint32_t ambSrc, uint32_t matSrc, uint32_t lightMask,
                   uint32_t diffFn, uint32_t attnFn);
void GXSetChanAmbColor(uint32_t chan, GXColor color);
void GXSetChanMatColor(uint32_t chan, GXColor color);
void GXInitLightAttn(GXLightObj* light, float a0, float a1, float a2, float k0, float k1, float k2);
void GXInitLightAttnA(GXLightObj* light, float a0, float a1, float a2);
void GXInitLightAttnK(GXLightObj* light, float k0, float k1, float k2);
void GXInitLightSpot(GXLightObj* light, float cutoff, uint32_t spotFn);
void GXInitLightDistAttn(GXLightObj* light, float refDist, float refBrightness, uint32_t distFn);
void GXInitLightPos(GXLightObj* light, float x, float y, float z);
void GXInitLightColor(GXLightObj* light, GXColor color);
void GXInitLightDir(GXLightObj* light, float nx, float ny, float nz);
void GXInitSpecularDir(GXLightObj* light, float nx, float ny, float nz);
void GXInitSpecularDirHA(GXLightObj* light, float nx, float ny, float nz, float hx, float hy, float hz);
// id is a light bit (GX_LIGHT0 = 1 ... GX_LIGHT7 = 0x80).
void GXLoadLightObjImm(const GXLightObj* light, uint32_t id);

// --- TEV and indirect texturing --------------------------------------------

void GXSetNumTevStages(uint8_t n);
void GXSetTevOrder(uint32_t stage, uint32_t coord, uint32_t map, uint32_t colorChannel);
void GXSetTevColorIn(uint32_t stage, uint32_t a, uint32_t b, uint32_t c, uint32_t d);
void GXSetTevAlphaIn(uint32_t stage, uint32_t a, uint32_t b, uint32_t c, uint32_t d);
void GXSetTevColorOp(uint32_t stage, uint32_t op, uint32_t bias, uint32_t scale, bool clamp,
                     uint32_t out);
void GXSetTevAlphaOp(uint32_t stage, uint32_t op, uint32_t bias, uint32_t scale, bool clamp,
                     uint32_t out);
void GXSetTevOp(uint32_t stage, uint32_t mode);
void GXSetTevColor(uint32_t id, GXColor color);
void GXSetTevColorS10(uint32_t id, GXColorS10 color);
void GXSetTevKColor(uint32_t id, GXColor color);
void GXSetTevKColorSel(uint32_t stage, uint32_t sel);
void GXSetTevKAlphaSel(uint32_t stage, uint32_t sel);
void GXSetTevSwapMode(uint32_t stage, uint32_t ras, uint32_t tex);
void GXSetTevSwapModeTable(uint32_t table, uint32_t r, uint32_t g, uint32_t b, uint32_t a);
void GXSetAlphaCompare(uint32_t comp0, uint8_t ref0, uint32_t op, uint32_t comp1, uint8_t ref1);
void GXSetNumIndStages(uint8_t n);
void GXSetIndTexOrder(uint32_t stage, uint32_t coord, uint32_t map);
void GXSetIndTexCoordScale(uint32_t stage, uint32_t scaleS, uint32_t scaleT);
void GXSetIndTexMtx(uint32_t id, const float offset[2][3], int8_t scaleExp);
void GXSetTevIndirect(uint32_t tev, uint32_t ind, uint32_t format, uint32_t bias, uint32_t matrix,
                      uint32_t wrapS, uint32_t wrapT, bool addPrev, bool utcLod, uint32_t alphaSel);
void GXSetTevDirect(uint32_t tev);
void GXSetTevIndWarp(uint32_t tev, uint32_t ind, bool signedOffsets, bool replace, uint32_t matrix);
void GXSetTevIndRepeat(uint32_t tev);
void GXSetTevIndBumpXYZ(uint32_t tev, uint32_t ind, uint32_t matrix);
void GXSetTevIndBumpST(uint32_t tev, uint32_t ind, uint32_t matrix);
void GXSetTevIndTile(uint32_t tev, uint32_t ind, uint16_t sizeS, uint16_t sizeT, uint16_t spacingS,
                     uint16_t spacingT, uint32_t format, uint32_t matrix, uint32_t bias,
                     uint32_t alphaSel);

// --- Pixel engine ----------------------------------------------------------

void GXSetFog(uint32_t type, float startZ, float endZ, float nearZ, float farZ, GXColor color);
void GXSetFogColor(GXColor color);
void GXSetFogRangeAdj(bool enable, uint16_t center, const GXFogAdjTable* table);
void GXSetCopyClear(GXColor color, uint32_t z);
void GXSetBlendMode(uint32_t type, uint32_t src, uint32_t dst, uint32_t op);
void GXSetColorUpdate(bool on);
void GXSetAlphaUpdate(bool on);
void GXSetDither(bool on);
void GXSetZMode(bool enable, uint32_t func, bool update);
void GXSetZCompLoc(bool beforeTex);
// A pixel format of 8 or above is fatal.
void GXSetPixelFmt(uint32_t pixFmt, uint32_t zFmt);
void GXSetDstAlpha(bool enable, uint8_t alpha);
void GXSetFieldMask(bool odd, bool even);
void GXSetFieldMode(bool fieldMode, bool halfAspect);
void GXPokeAlphaRead(uint32_t mode);
