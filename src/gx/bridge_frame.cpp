// The end of a guest frame: its metadata completed, the stream handed to the
// main loop through the one-slot mailbox (the game thread waits there for the
// previous frame's acknowledgement), the buffer ring advanced and the
// per-frame state reset.
#include <algorithm>
#include <chrono>

#include "app/settings.h"
#include "gx/bridge.h"
#include "gx/bridge_state.h"
#include "gx/bridge_switches.h"
#include "kestrel/gx/command_stream.h"
#include "runtime/diag_threads.h"
#include "runtime/gx_frame_counter.h"
#include "runtime/log.h"
#include "runtime/main_loop_state.h"
#include "runtime/time_base.h"

namespace gxbridge {
namespace {

// One opcode byte, a four-byte XF header and seven four-byte words.
constexpr uint32_t kProjectionLoadSize = 33;
constexpr uint64_t kUploadWarnBytes = 0x600000, kInvalidationWarnBytes = 0x2000000;
constexpr size_t kLargeStream = 0x4000000;
constexpr uint32_t kWarnings = 20;

// Order matters: combining a then b differs from b then a, so callers must keep a fixed sequence.
uint64_t combine(uint64_t h, uint64_t v) { return h ^ (v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2)); }

template <class Table>
void evictUnused(Table& table, uint32_t frame) {
  // The unsigned difference must exceed 600: an entry last used in frame 100 survives frame 700
  // and goes in 701.
  std::erase_if(table, [frame](const auto& entry) { return frame - entry.second.lastUsedFrame > kEvictAfterFrames; });
}

}  // namespace

// Links a draw to the matrix loads it uses. It hashes the draw's stable traits, collects its
// matrix rows as a 64-bit set, and marks the load behind each row through matrixRowLoad.
void Bridge::hashMatrixLoads(const DrawInfo& d, bool perVertexMatrix) {
  uint64_t h = d.bytes[0];
  for (uint64_t v : {uint64_t{d.count}, uint64_t{texSlots[0].image3 & 0xFFFFFF}, uint64_t{texSlots[0].image0 & 0xFFFFFF},
                     uint64_t{(genMode >> 10) & 0xF}, uint64_t{blendMode & 0xFFFF}})
    h = combine(h, v);
  // k1 leaves out the position array's address and k2 includes it, so drawHash2 still matches when
  // only that address changes.
  const uint64_t k1 = h, k2 = combine(k1, cpArrays[0].base);
  uint64_t rows = 0;
  if (!perVertexMatrix) {
    rows = uint64_t{1} << (xfMatrixIndexA & 0x3F);
  } else {
    for (uint32_t v = 0; v < d.count; ++v) rows |= uint64_t{1} << (d.bytes[3 + v * d.vertexSize] & 0x3F);
  }
  const bool perspective = lastProjectionType == 0;
  // The projection the main camera shows is the one its draws are drawn
  // under (a load the bridge widened again before them, not the game's that
  // nothing was drawn under); one a pass draws under is that pass's.
  if (meta.lastProjectionLoad >= 0) {
    ProjectionLoad& projection = meta.projectionLoads[static_cast<size_t>(meta.lastProjectionLoad)];
    if (offscreenOpen) {
      projection.use |= kInOffscreenPass;
    } else if (perspective) {
      projection.use |= kDrawnToMainTarget;
    }
  }
  for (uint32_t row = 0; row < 64; ++row) {
    if (!(rows >> row & 1)) continue;
    const int16_t index = matrixRowLoad[row];
    // resetFrame sets the rows to -1, so a negative index means no load was recorded for the row
    // this frame.
    if (index < 0) {
      if (perspective) ++meta.unkeyedDraws;
      continue;
    }
    MatrixLoad& load = meta.matrixLoads[static_cast<size_t>(index)];
    load.flags |= perspective ? kUsedInPerspective : kUsedInOrthographic;
    if (offscreenOpen) load.flags |= kUsedInOffscreenPass;
    // The first draw to use a load gives it its hashes; later ones only add usage flags. The slot
    // keeps apart several loads used by one draw.
    if (!(load.flags & kDrawHashesSet)) {
      load.flags |= kDrawHashesSet;
      load.drawHash = combine(k2, load.slot);
      load.drawHash2 = combine(k1, load.slot);
    }
  }
}

// Order matters: closing the pass and the HUD re-layout can change the stream, so offsets are
// corrected after them, and dumps run before handOff swaps the stream away.
void Bridge::endFrame() {
  diag::noteFrame();
  closeOffscreen();
  projectionInserts.clear();
  previousWorldPoints.swap(worldPoints);
  takeWideScreenPoints(worldPoints);
  if (hudDrawRecords() > 0) relayoutHud();

  if (recordLoads) {
    std::sort(projectionInserts.begin(), projectionInserts.end());
    const auto shifted = [&](uint32_t offset) {
      // Counts the inserts at or before the offset. With inserts at 40, 100 and 200, offset 100
      // moves by 2 * 33 to 166.
      const auto inserts = std::upper_bound(projectionInserts.begin(), projectionInserts.end(), uint64_t{offset}) -
                           projectionInserts.begin();
      return offset + kProjectionLoadSize * static_cast<uint32_t>(inserts);
    };
    for (MatrixLoad& load : meta.matrixLoads) load.streamOffset = shifted(load.streamOffset);
    for (ProjectionLoad& load : meta.projectionLoads) {
      load.streamOffset = shifted(load.streamOffset);
      // The seven words need 28 bytes; if the stream is shorter, the frame is marked ineligible
      // instead of being read past its end.
      if (stream.size() < load.streamOffset + size_t{28}) {
        interpFallback = true;
        continue;
      }
      for (uint32_t i = 0; i < 7; ++i) load.words[i] = be32(stream.data() + load.streamOffset + 4 * i);
    }
    meta.frameNumber = frameCounter;
    meta.eligible = !interpFallback && overlayLoaded && !fullscreen2d && seen3D && fastForwardSpeed.load() == 1;
  }
  hudLog.clear();

  static uint32_t uploadWarnings = 0, invalidationWarnings = 0;
  // The counter rises only when the limit is exceeded, so normal frames do not use up the 20
  // warnings.
  if (uploadedBytes > kUploadWarnBytes && uploadWarnings++ < kWarnings)
    logMessage(kLogError, "GX: frame uploads %llu MB of vertex arrays in %llu loads",
               static_cast<unsigned long long>(uploadedBytes >> 20), static_cast<unsigned long long>(uploads));
  if (invalidatedBytes > kInvalidationWarnBytes && invalidationWarnings++ < kWarnings)
    logMessage(kLogError, "GX: %llu vertex cache invalidations, %llu MB of arrays to re-upload",
               static_cast<unsigned long long>(invalidations), static_cast<unsigned long long>(invalidatedBytes >> 20));
  uploadedBytes = uploads = invalidations = invalidatedBytes = 0;
  ++frameCounter;
  if (stream.size() > kLargeStream) logMessage(kLogError, "GX: frame stream is %zu bytes", stream.size());
  dumpAndReport();

  gxFrameCount.exchange(frameCounter);
  const int64_t waitStart = guest::steadyNowNs();
  if (lastHandoffEnd != 0) guestMs += (waitStart - lastHandoffEnd) / 1e6;
  // Nonzero only while the game thread is inside handOff; it is set back to 0 below.
  gxHandoffWaitStart.exchange(waitStart);
  handOff();
  lastHandoffEnd = guest::steadyNowNs();
  gxHandoffWaitStart.exchange(0);
  handoffMs += (lastHandoffEnd - waitStart) / 1e6;
  if (switches().perf && frameCounter % 100 == 0) {
    logMessage(kLogInfo, "gx frames: guest %.1f ms, handoff wait %.1f ms per frame", guestMs / 100, handoffMs / 100);
    guestMs = handoffMs = 0;
  }
  hashedThisFrame.clear();

  if (!switches().drawsAsync) {
    // The finished stream is already handed off, so this command opens the next frame's.
    emitKestrelCommand(kestrel::gx::GX_KESTREL_SET_PIPELINE_WAIT);
    emitByte(settingLoad(settings().shader_compile) ? 4 : 1);
  }
  generation = (generation + 1) % kRingGenerations;
  for (uint32_t g = 0; g < kRingGenerations; ++g) {
    // Only the generation about to be refilled is emptied, as streams from the other two may still
    // point into theirs. In lockstep, handOff has already waited for the acknowledgement, so all
    // three can be emptied.
    if (g != generation && !switches().lockstep) continue;
    ring[g].block = ring[g].used = 0;
    ring[g].retired.clear();
  }
  resetFrame();
}

void Bridge::handOff() {
  std::unique_lock lock(slot.mutex);
  const auto acknowledged = [&] { return slot.acked || slot.stop; };
  // acked starts true, so the first frame passes at once. A stop also ends the wait.
  slot.changed.wait(lock, acknowledged);
  // The swap gives the game thread the slot's old buffer, and clearing it keeps its capacity for
  // the next frame.
  stream.swap(slot.stream);
  stream.clear();
  meta.swap(slot.meta);
  slot.ready = true;
  slot.acked = false;
  slot.changed.notify_all();
  // acked was just cleared, so this second wait is for the frame handed over above.
  if (switches().lockstep) slot.changed.wait(lock, acknowledged);
}

void Bridge::resetFrame() {
  meta.clear();
  std::fill(std::begin(matrixRowLoad), std::end(matrixRowLoad), int16_t{-1});
  interpFallback = false;
  // Sampled once per frame, so a whole frame is either recorded or not, even if the main thread
  // changes the setting midway.
  recordLoads = interpolating.load(std::memory_order_relaxed) && !switches().lockstep;
  drawIndex = 0;
  overlayLoaded = isCourseOverlayLoaded();
  // The viewport's first value is half the width, possibly negative.
  const float width = 2 * std::abs(xfViewport[0]);
  smallViewport = overlayLoaded && width > 0 && width < 600;
  const Settings& config = settings();
  fullscreen2d = settingLoad(config.widescreen) && settingLoad(config.stretch_menus) && !overlayLoaded;
  seen3D = captureSeen = false;
  splitParts.clear();
  streamFullReported = false;
  // Forgotten pointers make the next use load again, so a stream does not rely on copies named in
  // an earlier one.
  for (TlutCopy& c : tlutCopies) c.pointer = nullptr;
  for (CpArray& a : cpArrays) {
    a.lastSize = 0;
    a.lastPointer = nullptr;
  }
  evictUnused(arrayCopies, frameCounter);
  evictUnused(textureCopies, frameCounter);
  for (TexSlot& t : texSlots) t.dirty = true;
  rescaleProjection();  // a projection kept from the last frame follows this frame's widening
}

bool takeFrame(FrameStream& stream, FrameMeta* meta, int64_t timeoutMs) {
  HandoffSlot& slot = bridge().slot;
  using Clock = std::chrono::steady_clock;
  const auto now = Clock::now();
  // The clamp keeps now + timeout from overflowing the clock; a negative timeout becomes a single
  // check without waiting.
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now).count();
  const auto deadline = now + std::chrono::milliseconds(std::clamp<int64_t>(timeoutMs, 0, limit));
  std::unique_lock lock(slot.mutex);
  if (!slot.changed.wait_until(lock, deadline, [&] { return slot.ready; })) return false;
  stream.swap(slot.stream);
  if (meta) meta->swap(slot.meta);
  // Only ready is cleared. acked stays false until ackFrame, so the game thread cannot hand over
  // another frame while this one is in use.
  slot.ready = false;
  return true;
}

bool waitFrame(FrameStream& stream, int64_t timeoutMs) { return takeFrame(stream, nullptr, timeoutMs); }

void ackFrame() {
  HandoffSlot& slot = bridge().slot;
  std::lock_guard lock(slot.mutex);
  slot.acked = true;
  slot.changed.notify_all();
}

// Releases a game thread blocked in handOff; with the flag set, later waits there return at once.
void stop() {
  HandoffSlot& slot = bridge().slot;
  std::lock_guard lock(slot.mutex);
  slot.stop = true;
  slot.changed.notify_all();
}

// Relaxed order is enough because no other data is published with the flag; resetFrame picks it up
// for the next frame.
void setInterpolating(bool on) { bridge().interpolating.store(on, std::memory_order_relaxed); }

}  // namespace gxbridge
