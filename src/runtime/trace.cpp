#include "runtime/trace.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

#include "runtime/log.h"

namespace diag {

namespace {

std::atomic<TraceRingSource> g_source{nullptr};
thread_local TraceRing t_hostRing{};

struct Registered {
  const char* name;
  TraceRing* ring;
};
// Guest host threads register when they start and unregister when they end.
std::mutex g_registryMutex;
std::vector<Registered> g_registry;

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

// The ring is looked up now, so the module's getter must be installed first.
void registerTraceThread(const char* name) {
  TraceRing* ring = currentTraceRing();
  std::lock_guard lock(g_registryMutex);
  g_registry.push_back({name, ring});
}

void unregisterTraceThread() {
  TraceRing* ring = currentTraceRing();
  std::lock_guard lock(g_registryMutex);
  const auto found = std::find_if(g_registry.begin(), g_registry.end(),
                                  [ring](const Registered& entry) { return entry.ring == ring; });
  if (found != g_registry.end()) g_registry.erase(found);
}

void printAllTraces() {
  std::lock_guard lock(g_registryMutex);
  for (const Registered& entry : g_registry) printRing(entry.name, *entry.ring);
}

}  // namespace diag
