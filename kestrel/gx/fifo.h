#pragma once
// The command FIFO: the one channel through which GX command bytes reach the
// command processor. Writers append to a growable host buffer and publish; the
// "Kestrel FIFO processor" thread decodes every published range; the main
// thread drains at frame end so the frame packet is complete. The write path
// can be redirected into a caller's buffer to capture a display list.
//
// Threads: one writer at a time (the main thread in this system) for the write,
// publish, drain, frame and display-list calls; the processor thread decodes.
// set_draw_done_callback may be called from any thread.
#include <atomic>
#include <cstdint>
#include <cstring>

namespace kestrel::gx::fifo {

using DrawDoneCallback = void (*)();

namespace detail {
// What the inlined append path needs. Written by the writer thread; the
// buffer moves only under the FIFO mutex; length is read by the processor.
struct WriteState {
  uint8_t* buffer = nullptr;
  std::atomic<uint32_t> length{0};
  uint32_t capacity = 0;
  bool capturing = false;
};
extern WriteState g_write;
void write_slow(const void* bytes, uint32_t n);
}  // namespace detail

// Stops a running processor, starts again from stream offset 0 with an empty
// 65536-byte buffer, and starts the processor thread.
void init();
// Stops and joins the processor thread; bytes not drained are left undecoded.
void shutdown();

// Appends n bytes (to the display list while one is captured). The common case
// is a bounds check and a copy.
inline void write_data(const void* bytes, uint32_t n) {
  if (n == 0) return;  // an empty write may come without data, which memcpy must not see
  detail::WriteState& w = detail::g_write;
  const uint32_t length = w.length.load(std::memory_order_relaxed);
  if (!w.capturing && n <= w.capacity - length) {
    std::memcpy(w.buffer + length, bytes, n);
    w.length.store(length + n, std::memory_order_relaxed);
    return;
  }
  detail::write_slow(bytes, n);
}
// Hands everything written to the processor, while a frame is recorded and no
// display list is captured.
void publish();
// As publish, counting the writes between publishes.
void publish_throttled();
// Wakes the processor thread.
void wake();
// Publishes everything written and waits until the processor consumed it.
// Fatal on the processor thread itself (a draw-done callback must not drain).
void drain();

// Opens and closes the frame during which publishing is allowed.
void start_frame();
void finish_frame();

// Display-list capture into a caller's buffer.
void begin_display_list(void* buffer, uint32_t capacity);
// Pads the list with zeros to a multiple of 32 and returns its size, or 0 when
// the list (with its padding) did not fit: it must not be replayed.
uint32_t end_display_list();
bool in_display_list();

// Called on the processor thread after a BP load of the draw-done register.
DrawDoneCallback set_draw_done_callback(DrawDoneCallback fn);

// Rewrites one unpublished big-endian word of the buffer.
void patch_u32(uint32_t offset, uint32_t value);
// Empties the buffer; nothing published may be pending.
void clear_buffer();
const uint8_t* buffer();
uint32_t size();
uint32_t capacity();

}  // namespace kestrel::gx::fifo
