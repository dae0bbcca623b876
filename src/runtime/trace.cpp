#include "runtime/trace.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/thread_platform.h"
#include "runtime/log.h"

namespace diag {

namespace {

std::atomic<TraceRingSource> g_source{nullptr};
thread_local TraceRing t_hostRing{};

// The registry: a fixed table a crash report can read without the mutex (the
// crashed thread may hold it) and without allocating. A slot is free while
// its ring is null; `order` keeps registration order across reused slots.
// Guest host threads register when they start and unregister when they end.
struct Slot {
  std::atomic<TraceRing*> ring{nullptr};
  std::atomic<const char*> name{nullptr};
  std::atomic<uint64_t> order{0};
};
constexpr int kMaxRegistered = 256;
std::mutex g_registryMutex;  // serialises writers and printAllTraces
Slot g_slots[kMaxRegistered];
uint64_t g_nextOrder = 1;
// The game thread, which registers as "main"; under the registry mutex.
platform::ThreadHandle g_mainThread;
platform::SampledThread g_mainSampled;

constexpr std::size_t kLineLimit = 692;  // an entry is appended only while the line is shorter

void logRing(const char* name, const TraceRing& ring) {
  FixedLine line;
  formatTraceRing(line, name, ring);
  logMessage(kLogError, "%s", line.c_str());
}

}  // namespace

void formatTraceRing(FixedLine& line, const char* name, const TraceRing& ring) {
  line.text("trace ").text(name).text(" (loop ").hex(ring.loopMarker, 8).text("; oldest first):");
  const uint32_t count = ring.count;
  for (uint32_t i = count > 64 ? count - 64 : 0; i < count && line.length() < kLineLimit; ++i)
    line.text(" ").hex(ring.entries[i % 64], 8);
}

void setTraceRingSource(TraceRingSource source) { g_source.store(source); }

TraceRing* currentTraceRing() {
  const TraceRingSource source = g_source.load(std::memory_order_acquire);
  return source ? source() : &t_hostRing;
}

void printCurrentTrace() { logRing("current", *currentTraceRing()); }

// The ring is looked up now, so the module's getter must be installed first.
void registerTraceThread(const char* name) {
  TraceRing* ring = currentTraceRing();
  const bool main = std::strcmp(name, "main") == 0;
  const platform::ThreadHandle self = main ? platform::currentThreadHandle() : platform::ThreadHandle{};
  const platform::SampledThread sampled = main ? platform::currentSampledThread() : platform::SampledThread{};
  std::lock_guard lock(g_registryMutex);
  if (main) {
    g_mainThread = self;
    g_mainSampled = sampled;
  }
  for (Slot& slot : g_slots) {
    if (slot.ring.load(std::memory_order_relaxed)) continue;
    slot.name.store(name, std::memory_order_relaxed);
    slot.order.store(g_nextOrder++, std::memory_order_relaxed);
    slot.ring.store(ring, std::memory_order_release);
    return;
  }
  logMessage(kLogWarn, "trace registry full (%d threads): %s is not registered", kMaxRegistered, name);
}

void unregisterTraceThread() {
  TraceRing* ring = currentTraceRing();
  std::lock_guard lock(g_registryMutex);
  Slot* first = nullptr;
  for (Slot& slot : g_slots)
    if (slot.ring.load(std::memory_order_relaxed) == ring &&
        (!first || slot.order.load(std::memory_order_relaxed) < first->order.load(std::memory_order_relaxed)))
      first = &slot;
  if (first) first->ring.store(nullptr, std::memory_order_release);
}

void forEachRegisteredRing(RingVisitor visit) {
  struct Entry {
    uint64_t order;
    const char* name;
    const TraceRing* ring;
  };
  Entry entries[kMaxRegistered];
  int count = 0;
  for (const Slot& slot : g_slots) {
    const TraceRing* ring = slot.ring.load(std::memory_order_acquire);
    if (!ring) continue;
    Entry entry{slot.order.load(std::memory_order_relaxed), slot.name.load(std::memory_order_relaxed), ring};
    int at = count++;
    for (; at > 0 && entries[at - 1].order > entry.order; --at) entries[at] = entries[at - 1];
    entries[at] = entry;
  }
  for (int i = 0; i < count; ++i) visit(entries[i].name, *entries[i].ring);
}

void printAllTraces() {
  std::lock_guard lock(g_registryMutex);
  forEachRegisteredRing(logRing);
}

const TraceRing* findRegisteredRing(const char* name) {
  std::lock_guard lock(g_registryMutex);
  const Slot* first = nullptr;
  for (const Slot& slot : g_slots) {
    const char* slotName = slot.name.load(std::memory_order_relaxed);
    if (!slot.ring.load(std::memory_order_relaxed) || !slotName || std::strcmp(slotName, name) != 0) continue;
    if (!first || slot.order.load(std::memory_order_relaxed) < first->order.load(std::memory_order_relaxed))
      first = &slot;
  }
  return first ? first->ring.load(std::memory_order_relaxed) : nullptr;
}

uint32_t otherRingEntry(uint64_t turn, const TraceRing* skip) {
  std::lock_guard lock(g_registryMutex);
  const TraceRing* others[kMaxRegistered];
  uint64_t order[kMaxRegistered];
  int count = 0;
  for (const Slot& slot : g_slots) {
    const TraceRing* ring = slot.ring.load(std::memory_order_relaxed);
    if (!ring || ring == skip) continue;
    // Registration order, so the turns go round the threads in a fixed order.
    int at = count++;
    const uint64_t mine = slot.order.load(std::memory_order_relaxed);
    for (; at > 0 && order[at - 1] > mine; --at) {
      others[at] = others[at - 1];
      order[at] = order[at - 1];
    }
    others[at] = ring;
    order[at] = mine;
  }
  if (count == 0) return 0;
  const TraceRing& ring = *others[turn % static_cast<uint64_t>(count)];
  const uint32_t entries = __atomic_load_n(&ring.count, __ATOMIC_RELAXED);
  return entries == 0 ? 0 : __atomic_load_n(&ring.entries[(entries - 1) % 64], __ATOMIC_RELAXED);
}

platform::SampledThread mainSampledThread() {
  std::lock_guard lock(g_registryMutex);
  return g_mainSampled;
}

double mainThreadCpuMs() {
  platform::ThreadHandle main;
  {
    std::lock_guard lock(g_registryMutex);
    main = g_mainThread;
  }
  return platform::threadCpuMs(main).value_or(0.0);
}

}  // namespace diag
