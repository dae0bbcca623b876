// The splitter: gathered bytes cut into whole GX commands for the sink, with
// display-list calls followed into guest RAM and the PE events raised.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>

#include "gx/fifo/front_end_state.h"
#include "platform/thread_platform.h"
#include "runtime/log.h"
#include "runtime/memory.h"

namespace gxfifo {
namespace {

constexpr int kMaxDisplayListDepth = 5;
constexpr uint32_t kMaxDisplayListSize = 0x400000;
constexpr uint32_t kReportedUnknownOpcodes = 3;
// Lists calling lists may process this much plus four times the frame's own
// bytes; a list calling itself at every level would otherwise multiply its
// work by its call count to the fifth power.
constexpr uint64_t kNestedListFloor = 1u << 20;
constexpr uint64_t kNestedListFactor = 4;

std::atomic<bool> g_timeFeeds{false};

// Adds the calling thread's CPU time between its making and its end to
// kStatFeedCpuNs, while timeFeeds is on.
class FeedTimer {
 public:
  FeedTimer() {
    if (!g_timeFeeds.load(std::memory_order_relaxed)) return;
    thread_ = platform::currentThreadHandle();
    startMs_ = platform::threadCpuMs(thread_);
  }
  ~FeedTimer() {
    if (!startMs_) return;
    const std::optional<double> endMs = platform::threadCpuMs(thread_);
    if (endMs) bump(kStatFeedCpuNs, static_cast<uint64_t>(std::max(0.0, *endMs - *startMs_) * 1e6));
  }
  FeedTimer(const FeedTimer&) = delete;
  FeedTimer& operator=(const FeedTimer&) = delete;

 private:
  platform::ThreadHandle thread_;
  std::optional<double> startMs_;
};

uint32_t be16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }
uint32_t be32(const uint8_t* p) { return guest::readBe32(p); }

// Bytes of the command at p: 0 when unknown; `needed` > available when more
// bytes must arrive before its size is known or it is whole.
size_t commandSize(const uint8_t* p, size_t available, size_t& needed) {
  const uint8_t op = p[0];
  if (op >= 0x80 && op <= 0xBF) {
    needed = 3;
    if (available < 3) return 1;
    return needed = 3 + size_t{be16(p + 1)} * vertexSize(op & 7);
  }
  switch (op) {
    case 0x00:
    case 0x44:
    case 0x48: return needed = 1;
    case 0x08: return needed = 6;
    case 0x10:
      needed = 5;
      if (available < 5) return 1;
      return needed = 9 + 4 * size_t{be16(p + 1)};
    case 0x20:
    case 0x28:
    case 0x30:
    case 0x38:
    case 0x61: return needed = 5;
    case 0x40: return needed = 9;
    default: return needed = 0;  // 0x50 included: extension commands never come from the guest
  }
}

size_t nopRun(const uint8_t* p, size_t available) {
  size_t n = 1;
  while (n < available && p[n] == 0x00) ++n;
  return n;
}

void remember(const uint8_t* p, size_t size) {
  FrontEndState& s = g_frontEnd;
  HistoryEntry& h = s.history[s.historyCount++ % 16];
  std::memset(h.bytes, 0, sizeof h.bytes);
  std::memcpy(h.bytes, p, std::min<size_t>(size, sizeof h.bytes));
  h.size = static_cast<uint32_t>(size);
  h.vcdLow = s.vcdLow;
  h.vcdHigh = s.vcdHigh;
  const uint32_t format = (p[0] >= 0x80 && p[0] <= 0xBF) ? p[0] & 7 : 0;
  for (uint32_t i = 0; i < 3; ++i) h.vat[i] = s.vat[i][format];
}

void reportUnknown(const uint8_t* bytes, size_t length, size_t offset, int depth) {
  FrontEndState& s = g_frontEnd;
  if (s.unknownOpcodeCount >= kReportedUnknownOpcodes) return;
  ++s.unknownOpcodeCount;
  logMessage(kLogError, "GX: unknown FIFO opcode %02X at offset %u of %u (depth %d); recent commands:",
             bytes[offset], static_cast<unsigned>(offset), static_cast<unsigned>(length), depth);
  const uint32_t entries = std::min<uint32_t>(s.historyCount, 16);
  for (uint32_t i = s.historyCount - entries; i < s.historyCount; ++i) {
    const HistoryEntry& h = s.history[i % 16];
    logMessage(kLogError,
               "  cmd size %u: %02X %02X %02X %02X %02X %02X %02X %02X %02X  vcd %08X/%08X vat %08X %08X %08X",
               h.size, h.bytes[0], h.bytes[1], h.bytes[2], h.bytes[3], h.bytes[4], h.bytes[5], h.bytes[6],
               h.bytes[7], h.bytes[8], h.vcdLow, h.vcdHigh, h.vat[0], h.vat[1], h.vat[2]);
  }
  char text[193] = {};
  size_t used = 0;
  const size_t first = offset > 40 ? offset - 40 : 0, last = std::min(length, first + 64);
  for (size_t i = first; i < last && used + 3 < sizeof text; ++i)
    used += static_cast<size_t>(std::snprintf(text + used, sizeof text - used, "%02X ", bytes[i]));
  logMessage(kLogError, "  bytes from offset %u: %s", static_cast<unsigned>(first), text);
}

void callDisplayList(const uint8_t* p, int depth) {
  bump(kStatDisplayLists);
  const uint32_t address = be32(p + 1) & 0x1FFFFE0, size = be32(p + 5) & ~31u;
  if (depth >= kMaxDisplayListDepth) {
    logMessage(kLogWarn, "GX: nested display list depth exceeded");
    return;
  }
  if (size > kMaxDisplayListSize || address + size > guest::kMem1Size) {
    logMessage(kLogError, "GX: display list %08X size %X outside MEM1, skipped", address, size);
    return;
  }
  const auto list = guest::hostSpan(address, size);
  if (!list || size == 0) return;
  FrontEndState& s = g_frontEnd;
  if (depth == 0) {
    s.frameOwnBytes += size;
  } else if (s.nestedBudgetSpent ||
             s.frameNestedBytes + size > kNestedListFloor + kNestedListFactor * s.frameOwnBytes) {
    s.nestedBudgetSpent = true;
    if (!s.nestedBudgetReported)
      logMessage(kLogError,
                 "GX: display lists called from display lists processed %llu bytes this frame; further nested "
                 "calls are dropped until the display copy",
                 static_cast<unsigned long long>(s.frameNestedBytes));
    s.nestedBudgetReported = true;
    return;
  } else {
    s.frameNestedBytes += size;
  }
  size_t consumed = 0;
  parse(list->data(), size, consumed, depth + 1);  // a command cut off at the list's end is dropped
}

void peEvent(uint32_t word) {
  FrontEndState& s = g_frontEnd;
  const uint32_t reg = word >> 24, value = word & 0xFFFFFF;
  uint16_t& status = s.pe[0x0A >> 1];
  if (logEnabled(kLogDebug))
    logMessage(kLogDebug, "GX PE event BP %02X value %06X intsr %04X", reg, value, status);
  if (reg == 0x45) {
    if (status & kPeFinishEnable) {
      status |= kPeFinishRaised;
      raise(kIrqPeFinish);
    }
    return;
  }
  s.peToken = static_cast<uint16_t>(value);
  if (reg == 0x47 && (status & kPeTokenEnable)) {
    status |= kPeTokenRaised;
    raise(kIrqPeToken);
  }
}

// Counts the command and gives it the front end's own meaning; false for a
// display-list call, which never reaches the sink.
bool observe(const uint8_t* p, int depth) {
  switch (p[0]) {
    case 0x10: bump(kStatXfLoads); return true;
    case 0x08:
      bump(kStatCpWrites);
      noteCpWrite(p[1], be32(p + 2));
      return true;
    case 0x40: callDisplayList(p, depth); return false;
    case 0x61: {
      bump(kStatBpWrites);
      const uint32_t word = be32(p + 1), reg = word >> 24;
      if (reg == 0x52 && (word & 0x4000)) {
        bump(kStatDisplayCopies);
        // A copy inside a nested list must not renew the budget that bounds
        // the calls replaying it.
        if (depth <= 1) {
          g_frontEnd.frameOwnBytes = g_frontEnd.frameNestedBytes = 0;
          g_frontEnd.nestedBudgetSpent = false;
        }
      }
      if (reg == 0x45 || reg == 0x47 || reg == 0x48) peEvent(word);
      return true;
    }
    default:
      if (p[0] >= 0x80) bump(kStatDraws);
      return true;
  }
}

}  // namespace

void parse(const uint8_t* bytes, size_t length, size_t& consumed, int depth) {
  FrontEndState& s = g_frontEnd;
  size_t offset = 0;
  while (offset < length) {
    const uint8_t* p = bytes + offset;
    size_t needed = 0;
    const size_t size = commandSize(p, length - offset, needed);
    if (size == 0) {
      reportUnknown(bytes, length, offset, depth);
      ++offset;
      continue;
    }
    if (needed > length - offset) break;
    // Padding comes in runs (lists end in it; a damaged list can be megabytes
    // of it): the whole run is one call, so its cost is per run, not per byte.
    const size_t run = p[0] == 0x00 ? nopRun(p, length - offset) : size;
    remember(p, run);
    bump(kStatCommands, p[0] == 0x00 ? run : 1);
    if (observe(p, depth) && s.sink) s.sink->command(p, run);
    offset += run;
  }
  consumed = offset;
}

void feed(const uint8_t* bytes, size_t length) {
  const FeedTimer timer;
  FrontEndState& s = g_frontEnd;
  bump(kStatBytesFed, length);
  s.frameOwnBytes += length;
  if (s.parseBuffer.size() < s.parseFill + length) {
    if (s.parseConsumed > 0) {
      std::memmove(s.parseBuffer.data(), s.parseBuffer.data() + s.parseConsumed, s.parseFill - s.parseConsumed);
      s.parseFill -= s.parseConsumed;
      s.parseConsumed = 0;
    }
    if (s.parseBuffer.size() < s.parseFill + length)
      s.parseBuffer.resize(std::max<size_t>(4096, 2 * (s.parseFill + length)));
  }
  std::memcpy(s.parseBuffer.data() + s.parseFill, bytes, length);
  s.parseFill += length;
  if (s.parseFill - s.parseConsumed < s.stillNeeded) return;

  size_t consumed = 0;
  parse(s.parseBuffer.data() + s.parseConsumed, s.parseFill - s.parseConsumed, consumed, 0);
  s.parseConsumed += consumed;
  const size_t waiting = s.parseFill - s.parseConsumed;
  if (waiting == 0) {
    s.parseConsumed = s.parseFill = 0;
    s.stillNeeded = 0;
    return;
  }
  size_t needed = 1;
  commandSize(s.parseBuffer.data() + s.parseConsumed, waiting, needed);
  s.stillNeeded = static_cast<uint32_t>(std::min<size_t>(needed, UINT32_MAX));
  if (waiting > kMaxWaiting) {
    logMessage(kLogError, "GX: %zu bytes waiting for a complete command (opcode %02X); dropping them", waiting,
               s.parseBuffer[s.parseConsumed]);
    s.parseConsumed = s.parseFill = 0;
    s.stillNeeded = 0;
  }
}

void setSink(Sink* sink) { g_frontEnd.sink = sink; }

void timeFeeds(bool on) { g_timeFeeds.store(on, std::memory_order_relaxed); }

void statistics(uint64_t out[kStatCount]) {
  for (uint32_t i = 0; i < kStatCount; ++i) out[i] = g_frontEnd.counters[i].load(std::memory_order_relaxed);
}

}  // namespace gxfifo
