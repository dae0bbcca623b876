// The guest side of the GX road: 4-byte stores to the write-gather pipe, the
// splitter, and the bridge that turns a 2,000-draw guest frame into a frame
// stream. Each figure is printed beside what it is compared with: memcpy of
// the same bytes, and the 16.68 ms field period for a whole frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "bench/field_share.h"
#include "bench/memcpy_rate.h"
#include "gx/bridge.h"
#include "gx/bridge_state.h"
#include "gx/fifo/front_end_state.h"
#include "gx/fifo_hardware.h"
#include "runtime/memory.h"
#include "tests/support/gx_stream_builder.h"

namespace {

constexpr uint32_t kPipe = 0xCC008000;
constexpr uint32_t kPositions = 0x00100000, kTextures = 0x00200000;
using benchfield::kFieldMs;

class CountingSink : public gxfifo::Sink {
 public:
  uint64_t commands = 0;
  void command(const uint8_t*, size_t) override { ++commands; }
};

void setUpPipe() {
  guest::initMemory();
  gxfifo::resetState();
  gxfifo::mapHardware();
  guest::writeSlow(0xCC00300C, 0x00400000, 4);
  guest::writeSlow(0xCC003010, 0x00480000, 4);
  guest::writeSlow(0xCC003014, 0x00400000, 4);
  guest::writeSlow(0xCC000002, 0x11, 2);
}

// A guest frame of 2,000 draws, as a game sends them: per draw a TEV register
// and a position matrix, every fourth draw a texture (four 64x64 RGBA8
// textures in turn), and 24 vertices with a 16-bit position index and a
// direct colour; a display copy ends it.
const std::vector<uint8_t>& guestFrame() {
  static const std::vector<uint8_t> bytes = [] {
    gxtest::StreamBuilder b;
    b.cp(0x50, 3 << 9 | 1 << 13).cp(0x60, 0).cp(0x70, 1 | 4 << 1 | 5 << 14);
    b.cp(0xA0, kPositions).cp(0xB0, 12);
    std::vector<uint8_t> vertices;
    for (uint32_t v = 0; v < 24; ++v) vertices.insert(vertices.end(), {0, uint8_t(v * 3), 0xFF, 0x80, 0x40, 0xFF});
    for (uint32_t i = 0; i < 2000; ++i) {
      b.bp(0xC0, i & 0xFFFF);
      b.xf(0x0000, {0x3F800000, 0, 0, i, 0, 0x3F800000, 0, 0, 0, 0, 0x3F800000, 0});
      if (i % 4 == 0) b.bp(0x88, 63 | 63 << 10 | 6 << 20).bp(0x94, (kTextures + (i / 4 % 4) * 0x4000) >> 5);
      b.draw(0x90, 0, 24, vertices);
    }
    b.bp(0x52, 0x4000);
    return b.bytes;
  }();
  return bytes;
}

void storeWords(const std::vector<uint8_t>& bytes) {
  size_t i = 0;
  for (; i + 4 <= bytes.size(); i += 4) guest::writeSlow(kPipe, guest::readBe32(bytes.data() + i), 4);
  for (; i < bytes.size(); ++i) guest::writeSlow(kPipe, bytes[i], 1);
}

// Nanoseconds per byte of memcpy over `size` bytes, until `moved` bytes went.
double memcpyNsPerByte(size_t size, uint64_t moved) { return 1e9 / qvbench::memcpy_bytes_per_second(size, moved); }

// One 4-byte store of NOPs: gather, burst into guest RAM, split, sink.
void BM_GatherStore(benchmark::State& state) {
  setUpPipe();
  CountingSink sink;
  gxfifo::setSink(&sink);
  for (auto _ : state) guest::writeSlow(kPipe, 0, 4);
  gxfifo::setSink(nullptr);
  state.counters["memcpy_ns_per_4B"] = 4 * memcpyNsPerByte(1 << 20, 4 * uint64_t(state.iterations()));
}
BENCHMARK(BM_GatherStore);

// The 2,000-draw frame through gather, burst and splitter to a sink that
// only counts.
void BM_GatherSplitSink(benchmark::State& state) {
  setUpPipe();
  CountingSink sink;
  gxfifo::setSink(&sink);
  const std::vector<uint8_t>& frame = guestFrame();
  for (auto _ : state) storeWords(frame);
  gxfifo::setSink(nullptr);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
  state.counters["memcpy_MB/s"] = 1e3 / memcpyNsPerByte(frame.size(), state.iterations() * frame.size());
  state.counters["frame_bytes"] = double(frame.size());
}
BENCHMARK(BM_GatherSplitSink)->Unit(benchmark::kMillisecond);

// The same frame through the bridge: arrays and textures checked against
// guest memory, the frame stream built and handed off (nobody waits).
void BM_BridgeFrame(benchmark::State& state) {
  setUpPipe();
  for (uint32_t i = 0; i < 0x10000; ++i) guest::ram[kTextures + i] = static_cast<uint8_t>(i * 7);
  for (uint32_t i = 0; i < 0x1000; ++i) guest::ram[kPositions + i] = static_cast<uint8_t>(i);
  gxbridge::resetBridge();
  gxbridge::install();
  gxbridge::stop();
  const std::vector<uint8_t>& frame = guestFrame();
  storeWords(frame);  // the first frame copies every array and texture
  for (auto _ : state) storeWords(frame);
  gxfifo::setSink(nullptr);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
  state.counters["field_ms"] = kFieldMs;
  state.counters["stream_bytes"] = double(gxbridge::bridge().slot.stream.size());
}
BENCHMARK(BM_BridgeFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
