/*
 * Overrides the ProcessorServices hooks so that they turn their arguments into text and pass it to
 * note(), which appends it under mutex_; the list therefore keeps the order of the calls. The EFB
 * capture and the copy readback get a Reader instead of finished arguments and take their operands
 * from it field by field, in the order StreamBuilder writes them. A test takes a copy with
 * events() and starts a new phase with clear().
 */
#pragma once
// Recording double of the command processor's neighbours: every call becomes
// one line of text, so tests compare what reached the recorder, the texture
// side and draw recording. Written on the FIFO processor thread and read by
// the test after a drain.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "kestrel/gx/processor_services.h"

namespace gxtest {

class RecordingServices : public kestrel::gx::ProcessorServices {
 public:
  // Returns a copy, so the caller can walk it without the lock while further calls are still being
  // noted.
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  // The text is built before the lock is taken, so the lock covers just the append. std::mutex is
  // not recursive: a caller must not hold mutex_ here.
  void note(std::string line) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(line));
  }

  void record_viewport(const kestrel::gx::Viewport& v) override {
    note(fmt::format("viewport {} {} {} {} {} {}", v.x, v.y, v.width, v.height, v.near, v.far));
  }
  void record_scissor(const kestrel::gx::Scissor& s) override {
    note(fmt::format("scissor {} {} {} {}", s.x, s.y, s.width, s.height));
  }
  void begin_offscreen(uint32_t w, uint32_t h) override { note(fmt::format("begin_offscreen {} {}", w, h)); }
  void end_offscreen() override { note("end_offscreen"); }
  void push_debug_group(std::string_view label) override { note(fmt::format("push_debug_group '{}'", label)); }
  void pop_debug_group() override { note("pop_debug_group"); }
  void insert_debug_marker(std::string_view label) override {
    note(fmt::format("insert_debug_marker '{}'", label));
  }
  void execute_efb_capture(kestrel::gx::Reader& r) override {
    // Declarators in one declaration are initialised left to right, so handle takes the first
    // eight bytes and seq the next eight.
    const uint64_t handle = r.read_u64(), seq = r.read_u64();
    const uint32_t count = r.read_u32();
    std::string line = fmt::format("efb_capture {} {} alpha={}", handle, seq, r.read_u8());
    for (uint32_t i = 0; i < count; ++i) {
      const uint64_t key = r.read_u64();
      const uint8_t kind = r.read_u8();
      // x is read in its own statement because C++ does not fix the order in which function
      // arguments are evaluated; two reads inside the format call could swap x and y.
      const uint16_t x = r.read_u16();
      line += fmt::format(" ({} {} {} {})", key, kind, x, r.read_u16());
    }
    note(line);
  }
  void execute_copy_readback(kestrel::gx::Reader& r) override {
    const uint64_t handle = r.read_u64(), seq = r.read_u64();
    const uint32_t count = r.read_u32();
    std::string line = fmt::format("copy_readback {} {}", handle, seq);
    for (uint32_t i = 0; i < count; ++i) {
      const uint64_t key = r.read_u64();
      line += fmt::format(" ({} {:#x})", key, r.read_u64());
    }
    note(line);
  }
  void mark_textures_dirty() override { note("mark_textures_dirty"); }
  void invalidate_texture_object(uint32_t id) override { note(fmt::format("invalidate_texture_object {}", id)); }
  void invalidate_tlut_object(uint32_t id) override { note(fmt::format("invalidate_tlut_object {}", id)); }
  void invalidate_copy_destination(uint64_t a) override {
    note(fmt::format("invalidate_copy_destination {:#x}", a));
  }
  void push_draw_vertices(uint8_t primitive, uint8_t format, uint16_t count,
                          kestrel::gx::ByteSpan vertices) override {
    note(fmt::format("draw {:#04x} fmt={} n={} bytes={}", primitive, format, count, hex(vertices)));
  }
  void record_indexed_draw(uint8_t format, uint16_t vertexCount, kestrel::gx::ByteSpan vertices,
                           kestrel::gx::ByteSpan indices, uint32_t indexCount) override {
    note(fmt::format("indexed_draw fmt={} n={} bytes={} indices={} idx={}", format, vertexCount,
                     hex(vertices), indexCount, hex(indices)));
  }
  void reset_draw_caches() override { note("reset_draw_caches"); }
  void record_efb_copy(std::shared_ptr<kestrel::gfx::TextureRef> texture, const kestrel::gx::Scissor& r,
                       bool clearColor, bool clearAlpha, bool clearDepth, const float color[4], float depth,
                       uint32_t copyFormat, uint32_t efbFormat) override {
    // The texture shows just as true or false, since a pointer would differ between runs. The int
    // casts turn the clear flags into digits: colour and depth without alpha give "clear 101".
    // color must point to four floats.
    note(fmt::format("efb_copy texture={} rect {} {} {} {} clear {}{}{} color {} {} {} {} depth {} fmt {} efb {}",
                     texture != nullptr, r.x, r.y, r.width, r.height, int(clearColor), int(clearAlpha),
                     int(clearDepth), color[0], color[1], color[2], color[3], depth, copyFormat, efbFormat));
  }

  static std::string hex(kestrel::gx::ByteSpan s) {
    std::string out;
    // Two digits a byte keep the text unambiguous: 0x0a 0xff gives 0aff. An empty span gives an
    // empty string.
    for (uint64_t i = 0; i < s.size; ++i) out += fmt::format("{:02x}", s.data[i]);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

}  // namespace gxtest
