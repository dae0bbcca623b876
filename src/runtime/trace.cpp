#include "runtime/trace.h"

#include <atomic>
#include <cstdio>

#include "runtime/log.h"

namespace diag {

namespace {

std::atomic<TraceRingSource> g_source{nullptr};
thread_local TraceRing t_hostRing{};

constexpr size_t kLineBuffer = 704;
constexpr size_t kLineLimit = 692;  // an entry is appended only while the line is shorter

void printRing(const char* name, const TraceRing& ring) {
  char line[kLineBuffer];
  int len = std::snprintf(line, sizeof line, "trace %s (loop %08X; oldest first):", name,
                          ring.loopMarker);
  const uint32_t count = ring.count;
  const uint32_t first = count > 64 ? count - 64 : 0;
  for (uint32_t i = first; i < count && static_cast<size_t>(len) < kLineLimit; ++i)
    len += std::snprintf(line + len, sizeof line - len, " %08X", ring.entries[i % 64]);
  logMessage(kLogError, "%s", line);
}

}  // namespace

void setTraceRingSource(TraceRingSource source) { g_source.store(source); }

TraceRing* currentTraceRing() {
  const TraceRingSource source = g_source.load(std::memory_order_acquire);
  return source ? source() : &t_hostRing;
}

void printCurrentTrace() { printRing("current", *currentTraceRing()); }

}  // namespace diag
