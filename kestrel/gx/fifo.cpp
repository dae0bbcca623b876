/*
 * Buffers the GX command stream and runs it on a processor thread. Writes append to a growing
 * buffer; publish and drain raise the published offset and wake the thread, which passes the bytes
 * up to it to command_processor and advances the processed offset. init must run first, and
 * publish has an effect only between start_frame and finish_frame, while drain publishes
 * regardless, waits for the processor and then reuses the buffer from its start. During a display
 * list, writes go to the caller's buffer, and publish and patch_u32 do nothing.
 */
#include "kestrel/gx/fifo.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <stop_token>
#include <thread>

#include "kestrel/gx/command_processor.h"
#include "kestrel/gx/command_stream.h"
#include "kestrel/gx/gx_log.h"
#include "kestrel/gx/processor_services.h"
#include "kestrel/thread.h"

namespace kestrel::gx::fifo {

namespace detail {
WriteState g_write;
}

namespace {

constexpr uint32_t kInitialCapacity = 65536;
// The length and capacity are 32-bit, so the buffer may not outgrow what they can count.
constexpr uint64_t kMaxCapacity = 0xFFFFFFFFu;

// Stream offsets count every byte written since init and never wrap:
// base <= processed <= published <= base + length. Bytes in
// [processed, published) are the processor's and are never modified.
struct Fifo {
  std::mutex mutex;  // buffer moves, the base move at drain, each processing run
  uint64_t base = 0;
  std::atomic<uint64_t> published{0};
  std::atomic<uint64_t> processed{0};
  std::atomic<uint32_t> generation{0};  // the processor sleeps on it
  bool recording = false;
  uint32_t writesSincePublish = 0;
  uint8_t* captureBuffer = nullptr;
  uint32_t captureCapacity = 0;
  uint32_t captureLength = 0;
  uint64_t captureWanted = 0;  // bytes written during the capture, kept or not
  std::atomic<DrawDoneCallback> drawDone{nullptr};
  NamedThread processorThread;
};

// Never destroyed: shutdown() joins the processor thread, never a static destructor.
Fifo& g_fifo = *new Fifo;
detail::WriteState& w = detail::g_write;

uint32_t length() { return w.length.load(std::memory_order_relaxed); }

uint64_t round_up_32(uint64_t n) { return (n + 31) & ~uint64_t{31}; }

void call_draw_done() {
  if (const DrawDoneCallback fn = g_fifo.drawDone.load()) fn();
}

// Runs the stream up to target, possibly in several steps, as command_processor may stop early.
// The mutex is held for each step because the buffer can move between steps; its address is worked
// out afresh from the stream offset each time.
void process_range(uint64_t target) {
  uint64_t b = g_fifo.processed.load();
  while (b < target) {
    uint64_t result;
    {
      std::lock_guard lock(g_fifo.mutex);
      const uint64_t end = g_fifo.base + length();
      if (b < g_fifo.base || target > end)
        FifoLog.fatal("FIFO processing range [{}, {}) is outside buffered range [{}, {})", b, target,
                      g_fifo.base, end);
      result = command_processor(w.buffer + (b - g_fifo.base), static_cast<uint32_t>(target - b));
    }
    // The low 32 bits are the bytes consumed; the draw-done flag is tested on the full 64-bit
    // result.
    const uint32_t consumed = static_cast<uint32_t>(result);
    if (consumed == 0 || consumed > target - b)
      FifoLog.fatal("FIFO processor made invalid progress: processed {} of {} remaining bytes", consumed,
                    target - b);
    // Called with the mutex released, and before the processed offset moves, so a drain that
    // covers this command returns only after the callback has finished.
    if (result & kDrawDoneBit) call_draw_done();
    b += consumed;
    g_fifo.processed.store(b);
    g_fifo.processed.notify_all();
  }
}

void processor_thread(std::stop_token stop) {
  const std::stop_callback wakeOnStop(stop, [] { wake(); });
  for (;;) {
    // Must be read before the two offsets. A publish or stop that arrives after this load changes
    // the generation, so the wait below returns at once instead of missing it.
    const uint32_t generation = g_fifo.generation.load();
    const uint64_t processed = g_fifo.processed.load();
    const uint64_t published = g_fifo.published.load();
    if (processed != published) {
      process_range(published);
    } else if (stop.stop_requested()) {
      break;
    } else {
      g_fifo.generation.wait(generation);
    }
  }
}

void publish_to(uint64_t target) {
  g_fifo.writesSincePublish = 0;
  // Stored before the wake, so a thread that sees the new generation also sees the new target.
  g_fifo.published.store(target);
  wake();
}

void grow_and_append(const void* bytes, uint32_t n) {
  const uint64_t needed = uint64_t{length()} + n;
  if (needed > kMaxCapacity) FifoLog.fatal("fifo::write_data: buffer size overflow");
  // Doubles, or takes the needed size if that is larger: at capacity 65536, a need of 70000 gives
  // 131072 and a need of 200000 gives 200000.
  const uint64_t newCapacity = std::min(std::max(needed, uint64_t{w.capacity} * 2), kMaxCapacity);
  {
    // realloc may move the bytes the processor is reading, so it has to wait for the current step
    // to end.
    std::lock_guard lock(g_fifo.mutex);
    void* grown = std::realloc(w.buffer, newCapacity);
    if (grown == nullptr) FifoLog.fatal("fifo::write_data: failed to allocate {} bytes", newCapacity);
    w.buffer = static_cast<uint8_t*>(grown);
    w.capacity = static_cast<uint32_t>(newCapacity);
  }
  // Needs no lock: these bytes lie past the published offset, where the processor does not read.
  std::memcpy(w.buffer + length(), bytes, n);
  w.length.store(static_cast<uint32_t>(needed), std::memory_order_relaxed);
}

// A capture keeps whole writes that fit; one that does not is remembered so
// the list is refused at its end.
void capture(const void* bytes, uint32_t n) {
  // Counts the refused writes too. With capacity 64 and 60 bytes kept, a write of 8 is dropped and
  // a later write of 4 still fits, leaving 64 kept but 72 wanted, which end_display_list detects
  // as a gap.
  g_fifo.captureWanted += n;
  if (n > g_fifo.captureCapacity - g_fifo.captureLength) return;
  std::memcpy(g_fifo.captureBuffer + g_fifo.captureLength, bytes, n);
  g_fifo.captureLength += n;
}

}  // namespace

void detail::write_slow(const void* bytes, uint32_t n) {
  if (w.capturing) {
    capture(bytes, n);
  } else {
    grow_and_append(bytes, n);
  }
}

void init() {
  // The old thread must be joined before its buffer is freed and the offsets are reset.
  shutdown();
  std::free(w.buffer);
  w.buffer = static_cast<uint8_t*>(std::malloc(kInitialCapacity));
  if (w.buffer == nullptr) FifoLog.fatal("fifo::init: failed to allocate {} bytes", kInitialCapacity);
  w.length.store(0, std::memory_order_relaxed);
  w.capacity = kInitialCapacity;
  w.capturing = false;
  g_fifo.captureBuffer = nullptr;
  g_fifo.captureCapacity = g_fifo.captureLength = 0;
  g_fifo.captureWanted = 0;
  g_fifo.recording = false;
  g_fifo.writesSincePublish = 0;
  g_fifo.base = 0;
  g_fifo.published.store(0);
  g_fifo.processed.store(0);
  g_fifo.generation.store(0);
  g_fifo.processorThread = spawn_named_thread({"Kestrel FIFO processor", 1, 1}, processor_thread);
}

void shutdown() {
  if (!g_fifo.processorThread.joinable()) return;
  g_fifo.processorThread.request_stop();
  g_fifo.processorThread.join();
}

void publish() {
  if (!g_fifo.recording || w.capturing) return;
  // Turns the buffer length into a stream offset, which stays valid when drain moves the base.
  const uint64_t target = g_fifo.base + length();
  if (target > g_fifo.published.load()) publish_to(target);
}

void publish_throttled() {
  if (!g_fifo.recording || w.capturing) return;
  ++g_fifo.writesSincePublish;
  publish();
}

void wake() {
  g_fifo.generation.fetch_add(1);
  g_fifo.generation.notify_all();
}

void drain() {
  if (length() == 0) return;
  // Without the processor, or on it, the wait below would never end.
  if (!g_fifo.processorThread.joinable()) FifoLog.fatal("fifo::drain: the processor thread is not running");
  if (std::this_thread::get_id() == g_fifo.processorThread.get_id())
    FifoLog.fatal("fifo::drain: called on the FIFO processor thread (a draw-done callback?), which would wait on itself");
  const uint64_t target = g_fifo.base + length();
  publish_to(target);
  // Waits on the value just read, so progress made between the load and the wait is not missed.
  for (uint64_t p = g_fifo.processed.load(); p < target; p = g_fifo.processed.load())
    g_fifo.processed.wait(p);
  {
    std::lock_guard lock(g_fifo.mutex);
    // Base and length change together under the mutex: base 1000 with length 96 becomes base 1096
    // with length 0, so stream offsets carry on while the buffer starts over.
    g_fifo.base = target;
    w.length.store(0, std::memory_order_relaxed);
  }
  g_fifo.writesSincePublish = 0;
}

void start_frame() { g_fifo.recording = true; }

void finish_frame() {
  g_fifo.recording = false;
  processor_services().reset_draw_caches();
}

void begin_display_list(void* buffer, uint32_t capacity) {
  w.capturing = true;
  g_fifo.captureBuffer = static_cast<uint8_t*>(buffer);
  g_fifo.captureCapacity = capacity;
  g_fifo.captureLength = 0;
  g_fifo.captureWanted = 0;
}

// Returns the list size rounded up to 32 bytes, or 0 if it did not fit; an empty list also gives
// 0. With 40 bytes captured, a 64-byte buffer gets 24 zero bytes and 64 is returned, while a
// 50-byte buffer is refused because the padding has no room.
uint32_t end_display_list() {
  w.capturing = false;
  const uint64_t padded = round_up_32(g_fifo.captureLength);
  for (uint64_t i = g_fifo.captureLength; i < padded && i < g_fifo.captureCapacity; ++i)
    g_fifo.captureBuffer[i] = 0;
  const bool fits = g_fifo.captureWanted == g_fifo.captureLength && padded <= g_fifo.captureCapacity;
  const uint64_t wanted = round_up_32(g_fifo.captureWanted);
  const uint32_t capacity = g_fifo.captureCapacity;
  g_fifo.captureBuffer = nullptr;
  g_fifo.captureCapacity = g_fifo.captureLength = 0;
  g_fifo.captureWanted = 0;
  if (!fits) {
    FifoLog.error("display list overflow: {} bytes do not fit in a {}-byte buffer", wanted, capacity);
    return 0;
  }
  return static_cast<uint32_t>(padded);
}

bool in_display_list() { return w.capturing; }

DrawDoneCallback set_draw_done_callback(DrawDoneCallback fn) { return g_fifo.drawDone.exchange(fn); }

// The offset counts from the start of the buffer, not of the stream, and the value is stored
// big-endian. Only unpublished bytes may change, as the processor may already be reading the
// others.
void patch_u32(uint32_t offset, uint32_t value) {
  if (w.capturing) return;
  if (uint64_t{offset} + 4 > length())
    FifoLog.fatal("fifo::patch_u32: invalid patch offset {} (buffer size {})", offset, length());
  if (g_fifo.base + offset < g_fifo.published.load())
    FifoLog.fatal("fifo::patch_u32: offset {} is below the published watermark", offset);
  const uint32_t big = __builtin_bswap32(value);
  std::memcpy(w.buffer + offset, &big, 4);
}

void clear_buffer() {
  if (g_fifo.processed.load() != g_fifo.published.load())
    FifoLog.fatal("fifo::clear_buffer: published commands are still pending");
  std::lock_guard lock(g_fifo.mutex);
  // Anything written but not published is dropped, and the next write takes the stream offset
  // where processing stopped.
  g_fifo.base = g_fifo.processed.load();
  w.length.store(0, std::memory_order_relaxed);
  g_fifo.writesSincePublish = 0;
}

const uint8_t* buffer() { return w.buffer; }
uint32_t size() { return length(); }
uint32_t capacity() { return w.capacity; }

}  // namespace kestrel::gx::fifo
