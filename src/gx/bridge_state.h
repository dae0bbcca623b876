#pragma once
// The one bridge: the FIFO front end's sink that rewrites the guest's GX
// commands into self-contained frame streams (host pointers in place of guest
// addresses), and its hand-off slot to the main loop.
//
// Threads: everything but the hand-off slot and `interpolating` belongs to
// the game thread that stores to the write-gather pipe (guest threads run one
// at a time, so it takes no lock). The slot is shared with the main thread
// under slot.mutex; `interpolating` is written by the main thread alone.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "gx/fifo/front_end.h"
#include "gx/frame_meta.h"
#include "gx/game_hooks.h"
#include "runtime/ctx.h"

namespace gxbridge {

using guest::kMem1Size;  // guest ranges are cut here
using guest::kRamMask;
inline constexpr uint32_t kEvictAfterFrames = 600;
inline constexpr uint32_t kNever = 0xFFFFFFFF;
inline constexpr uint32_t kRingGenerations = 3;
inline constexpr uint32_t kTlutSlots = 20;
// A frame this large is not a frame: later draws are dropped until the display
// copy, while state commands still apply; this much further on, only the
// bridge's shadows take them.
inline constexpr size_t kMaxStreamBytes = size_t{256} << 20;
inline constexpr size_t kStateBytesAfterCap = size_t{16} << 20;

struct FreeHostBytes {
  void operator()(uint8_t* bytes) const { std::free(bytes); }
};
using HostBuffer = std::unique_ptr<uint8_t[], FreeHostBytes>;

// `size` zero bytes. calloc hands out large blocks as fresh pages that are
// zero already, so a block is only touched where it is written: an 8 MiB
// palette block holding a few palettes costs a few pages, not 2048 page faults
// in the game's first frame.
inline HostBuffer zeroedHostBuffer(size_t size) {
  HostBuffer buffer(static_cast<uint8_t*>(std::calloc(size, 1)));
  if (!buffer) throw std::bad_alloc();
  return buffer;
}

// Host buffers referenced by handed-off streams live until their generation
// comes round again, two frames later.
struct RingGeneration {
  struct Block {
    HostBuffer data;
    size_t size;
  };
  std::vector<Block> blocks;  // palette copies are carved from these
  size_t block = 0, used = 0;
  std::vector<HostBuffer> retired;
};

// CP vertex arrays 0-11 and the arrays of the indexed XF loads A-D (12-15).
struct CpArray {
  uint32_t base = 0;  // 26-bit guest address
  uint32_t stride = 0;
  uint32_t lastBase = 0, lastSize = 0;  // the load appended this frame
  const uint8_t* lastPointer = nullptr;
};

struct ArrayCopy {
  HostBuffer copy;
  uint32_t size = 0;
  uint32_t verifiedFrame = kNever, verifiedLength = 0;
  uint32_t lastUsedFrame = 0;
  uint32_t sampledFrame = kNever;
};

// An EFB copy to a texture at a guest address.
struct CopyRecord {
  uint32_t byteSize;
  uint64_t ramHash;  // of the destination range at copy time; 0 beyond 24 MiB
  bool large;        // at least 600 x 440
  uint32_t width, height;
};

// Raw BP command words of one texture map.
struct TexSlot {
  uint32_t mode0, mode1, image0, image1, image2, image3, tlut;
  bool dirty;
};

struct TlutLoad {
  uint32_t address, entryCount;
  std::vector<uint8_t> bytes;  // guest byte order
  uint32_t hash;
};

struct TlutCopy {
  const uint8_t* pointer;
  uint32_t offset, hash;
};

struct PreloadEntry {
  uint32_t generation = 0, hash = 0;
  std::vector<uint8_t> bytes;
};

struct TextureCopy {
  HostBuffer buffer;  // byte size + 32
  uint32_t hash = 0, lastUsedFrame = 0;
};

// PSQT_GX_DUMP = "start,count,step": frames start, start + step, ... (count of them).
struct DumpSchedule {
  bool set = false;
  uint32_t start = 0, count = 1, step = 1;
  bool dumps(uint32_t frame) const {
    return set && frame >= start && (frame - start) % step == 0 && (frame - start) / step < count;
  }
};
// Missing fields take start 0, count 1, step 1; count and step below 1 mean 1.
// A number beyond the frame counter is refused: `set` stays false.
DumpSchedule parseDumpSchedule(const char* text);

struct RingFrame {
  uint32_t frame;
  std::vector<uint8_t> stream;
};

struct HazardEntry {
  uint64_t hash;
  uint32_t kind;  // 0-15 arrays, 16 textures, 17 palettes
};

// What one draw command is made of, as the draw handler and its helpers see it.
struct DrawInfo {
  const uint8_t* bytes;
  uint32_t length;
  uint32_t format, primitive, count;
  const gxfifo::VertexLayout* layout;
  uint32_t vertexSize, positionOffset;
};

// The vertex arrays a draw reads: which, and up to which index.
struct DrawArrays {
  bool used[12] = {};
  uint32_t largest[12] = {};
};

// One 2D draw of the frame, for the legacy HUD re-layout.
struct HudDraw {
  uint64_t start, end;  // stream offsets of the draw's bytes
  float x0, x1, y0, y1;  // device coordinates
  uint32_t projection[7];
  float sx, sy;
  uint32_t seqBefore, seqAfter;
  uint32_t drawIndex, count, image0, blend, primitive, format;
  bool after3D, scissored, copiedByEfbCopy, world, moved, attached;
  float barX0, barX1;
};

// A 2D draw of the previous frame, to tell what moved.
struct DrawSignature {
  uint32_t image0, count, primitive;
  float x0, x1, y0, y1;
};

struct HandoffSlot {
  std::mutex mutex;
  std::condition_variable changed;
  FrameStream stream;
  FrameMeta meta;
  bool ready = false;
  bool acked = true;
  bool stop = false;
};

struct Bridge final : gxfifo::Sink {
  Bridge();
  void command(const uint8_t* bytes, size_t length) override;
  void dispatch(const uint8_t* bytes, size_t length);
  void keepShadowsOnly(size_t size);

  // Stream building.
  void append(const uint8_t* bytes, size_t length) { stream.insert(stream.end(), bytes, bytes + length); }
  void emitByte(uint8_t v) { stream.push_back(v); }
  void emitU32(uint32_t v);
  void emitKestrelCommand(uint16_t sub);
  void emitPointer(const void* pointer);
  void emitBpWrite(uint32_t word);

  // Command rewriting (bridge.cpp).
  void cpWrite(const uint8_t* bytes);
  void xfLoad(const uint8_t* bytes, size_t length);
  void indexedXfLoad(const uint8_t* bytes);
  void recordMatrixLoad(uint32_t address, uint32_t count, const uint8_t* words);
  void projectionLoad(const uint8_t* bytes, size_t length, uint32_t address, uint32_t count);
  void emitScaledProjection(float sx, float sy);
  // The guest's projection again when the target drawn to now wants another
  // scale than the stream's projection carries (a small viewport, an
  // offscreen pass begun or ended).
  void rescaleProjection();
  void recordProjectionLoad();

  // BP handling (bridge_bp.cpp).
  void bpWrite(uint32_t word, const uint8_t* bytes, int depth = 0);
  bool textureRegister(uint32_t word);
  void clearColor(uint32_t word, const uint8_t* bytes);
  void efbCopy(uint32_t word, const uint8_t* bytes);
  void copyToTexture(uint32_t word, const uint8_t* bytes);
  void preloadTexture(uint32_t word);
  void loadTlut(uint32_t word);

  // Draw handling (bridge_draw.cpp, bridge_textures.cpp).
  void draw(const uint8_t* bytes, uint32_t length);
  bool formatAcceptable(const DrawInfo& d);
  void measureIndices(DrawInfo& d, DrawArrays& arrays);
  void depthPlane(const DrawInfo& d);
  void loadArrays(const DrawInfo& d, const DrawArrays& arrays);
  void logNormals(const DrawInfo& d, uint32_t largest);
  void appendDraw(const DrawInfo& d, bool fullscreenDraw);
  bool vertexPosition(const DrawInfo& d, uint32_t v, float out[3]);
  bool eyePosition(const DrawInfo& d, uint32_t v, float eye[3]);
  void fitDepthPlane(const DrawInfo& d);
  void logPositions(const DrawInfo& d);
  void paintDraw(const DrawInfo& d);
  void drawWithBpRule(const DrawInfo& d);
  void sendTexture(uint32_t map);
  void unbindTexture(uint32_t map, uint32_t width, uint32_t height, uint32_t format);
  uint32_t paletteSlot(uint32_t map, uint32_t offset);
  const uint8_t* copyPalette(const TlutLoad& load);
  const PreloadEntry& preloadedTexture(uint32_t map, uint32_t size, uint32_t width, uint32_t height,
                                       uint32_t format);
  uint32_t ramContentHash(uint32_t address, uint32_t size);

  // Vertex arrays (bridge_arrays.cpp).
  void uploadArray(uint32_t n, uint32_t needed);
  bool copyStillValid(ArrayCopy& copy, uint32_t n, const uint8_t* guest, uint32_t need, uint32_t available);
  void trackHazard(uint32_t kind, uint32_t address, uint32_t length);
  void retire(HostBuffer buffer);

  // Offscreen passes the game asks for through the host GX extension
  // (bridge_offscreen.cpp): checked here, so nothing in a stream is misuse.
  void beginOffscreen(uint32_t width, uint32_t height);
  void endOffscreen();
  void closeOffscreen();

  // End of frame and hand-off (bridge_frame.cpp).
  void endFrame();
  void handOff();
  void resetFrame();
  void hashMatrixLoads(const DrawInfo& d, bool perVertexMatrix);

  // HUD re-layout and widescreen (hud_layout.cpp, hud_legacy.cpp).
  void projectionScale(uint32_t type, float& sx, float& sy);
  bool hudBeforeDraw(const DrawInfo& d);           // draw-time decisions 1-4: the full-screen draw
  void hudAppendDraw(const DrawInfo& d, bool fullscreenDraw);  // decisions 6-7: appends the draw
  bool screenBounds(const DrawInfo& d, float& x0, float& x1, float& y0, float& y1);
  bool classify2dDraw(const DrawInfo& d);
  bool captureDraw();
  bool splitPicture(const DrawInfo& d);
  void hudContext();
  void emitHudTransform(const float transform[4]);
  bool hudLegacyMode() const;
  void recordHudDraw(const DrawInfo& d, uint64_t start);
  void hudMarkCopied(uint32_t x, uint32_t y, uint32_t w, uint32_t h);
  size_t hudDrawRecords() const { return hudDraws.size(); }
  void relayoutHud();  // the legacy end-of-frame re-layout

  // Frame dumps and reports (frame_dumps.cpp).
  void dumpAndReport();
  void dumpFrame(uint32_t frame);
  bool writeRing(uint32_t frame);
  void reportHazards(uint32_t frame);
  void reportBlends(uint32_t frame);

  HandoffSlot slot;
  std::atomic<bool> interpolating{false};

  FrameStream stream;
  uint32_t lastProjectionType = 0;
  FrameMeta meta;
  int16_t matrixRowLoad[64];
  bool recordLoads = false, interpFallback = false;
  std::vector<uint64_t> projectionInserts;
  size_t maxStreamBytes = kMaxStreamBytes, stateBytesAfterCap = kStateBytesAfterCap;  // lowered by tests
  bool streamFullReported = false;

  // XF shadow, host byte order.
  uint32_t xfMatrices[256] = {};
  uint32_t xfMatrixIndexA = 0;
  uint32_t xfProjection[7] = {};
  bool projectionLoaded = false;  // until then the shadow above is not what XF holds
  float xfViewport[6] = {};

  // Widescreen state read at draw and copy time.
  bool fullscreen2d = false, smallViewport = false, overlayLoaded = false;
  float projScaleX = 1, projScaleY = 1;
  bool hudProjectionActive = false;
  float hudTransform[4] = {};  // horizontal scale and offset, vertical scale and offset
  std::unordered_map<uint32_t, uint8_t> splitParts;         // this frame's bands per texture address
  std::unordered_map<uint32_t, uint32_t> splitPictures;     // texture address -> frame all four were seen
  std::vector<HudDraw> hudDraws;
  std::vector<DrawSignature> signatures;
  uint32_t hudReports = 0;
  bool seen3D = false, captureSeen = false;
  std::string hudLog;
  std::vector<WideScreenPoint> worldPoints, previousWorldPoints;

  uint32_t projectionSeq = 0, drawIndex = 0, frameCounter = 0;
  CpArray cpArrays[16];
  uint64_t uploadedBytes = 0, uploads = 0, invalidations = 0, invalidatedBytes = 0;

  // BP state.
  uint32_t bpShadow[256] = {};
  uint32_t bpMask = 0xFFFFFF;
  uint32_t genMode = 0, scissorTL = 0, scissorBR = 0, lineSize = 0, zMode = 0, blendMode = 0;
  uint32_t constantAlpha = 0, peControl = 0, tevColorEnv0 = 0, tevAlphaEnv0 = 0, alphaCompare = 0;
  uint32_t copySource = 0, copySize = 0, copyDest = 0;
  std::unordered_map<uint32_t, CopyRecord> copyDestinations;
  TexSlot texSlots[8] = {};
  uint32_t preloadSource = 0, preloadEven = 0, preloadOdd = 0, preloadCount = 0;
  HostBuffer tmem;  // 1 MiB copy of TMEM
  uint32_t tlutSource = 0;
  std::unordered_map<uint32_t, TlutLoad> tlutLoads;

  // Draw state.
  std::vector<uint8_t> compactedDraw;
  float zfreezePlane[3] = {0, 0, 1}, emittedPlane[3] = {0, 0, 1};
  uint32_t lastZfreezeFrame = 0;
  uint32_t tlutSlotKeys[kTlutSlots] = {};
  uint32_t tlutSlotNext = 0;
  TlutCopy tlutCopies[kTlutSlots] = {};
  int32_t mapTlutSlot[8];  // palette slot the map's last texture load names; -1 none
  RingGeneration ring[kRingGenerations];
  uint32_t generation = 0;
  std::unordered_map<uint64_t, PreloadEntry> preloadCache;
  std::unordered_map<uint64_t, uint32_t> hashedThisFrame;
  std::unordered_map<uint64_t, TextureCopy> textureCopies;
  std::map<uint64_t, uint32_t> blendCounts;
  bool dumpTexturesThisFrame = false;
  bool offscreenOpen = false;  // the stream's offscreen pass is not ended yet
  // Frame dumps: the PSQT_GX_DUMP schedule once fixed, the PSQT_GX_RING
  // frames, and the folder the files go to ("build" of the current directory).
  DumpSchedule dumpSchedule;
  bool dumpScheduleFixed = false;
  std::deque<RingFrame> gxRing;
  bool ringTriggerStuck = false;  // the trigger could not be tested or removed: no more ring writes
  std::string dumpFolder = "build";

  // Vertex arrays.
  std::unordered_map<uint32_t, ArrayCopy> arrayCopies;
  std::unordered_map<uint64_t, HazardEntry> hazards;
  uint32_t hazardCounts[18] = {};     // changed between uses
  uint32_t hazardAfterCounts[18] = {};  // changed after last use
  std::string arrayLog;

  // Frame timing (PSQT_PERF).
  int64_t lastHandoffEnd = 0;
  double guestMs = 0, handoffMs = 0;
};

// c over the game view aspect when the menu aspect limit is narrower than
// the view, else 1.
float hudScaleFactor();
// One 33-byte XF load of the projection words with the horizontal and
// vertical factor and offset applied (a factor of 1 and an offset of 0 leave
// a word as it was).
void buildProjectionLoad(uint8_t out[33], const uint32_t projection[7], float sx, float offX, float sy, float offY);

Bridge& bridge();
// Tests only: a fresh bridge, the switches left as they are.
void resetBridge();

uint32_t be16(const uint8_t* p);
uint32_t be32(const uint8_t* p);
// Low 32 bits of XXH3-64 with bit 0 set: never 0, so 0 can mean "none".
uint32_t contentHash(const uint8_t* bytes, size_t size);
// Host bytes of guest RAM [address, address + size), whole inside the
// 32 MiB block, or null (the caller logs and drops).
const uint8_t* guestBytes(uint32_t address, uint32_t size);
// Guest RAM [address, address + size) cut at 24 MiB (empty at or beyond it):
// the bytes the bridge copies and hashes.
std::span<const uint8_t> mem1Bytes(uint32_t address, uint32_t size);

}  // namespace gxbridge
