// Command FIFO throughput: a synthetic frame of 2,000 draws written into the
// FIFO and drained, decoded on the processor thread. Reports MB/s and
// commands/s from write_data to the end of drain (draw recording is not in
// place, so this is the cost of the FIFO and the decoders).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/field_share.h"
#include "kestrel/gx/fifo.h"
#include "tests/support/gx_stream_builder.h"

namespace {

namespace fifo = kestrel::gx::fifo;

struct Frame {
  gxtest::StreamBuilder stream;
  int64_t commands = 0;
};

// Per draw what a game frame typically sends: a TEV register, a position
// matrix, every fourth draw a texture object, and a 24-vertex triangle list.
const Frame& synthetic_frame() {
  static const Frame frame = [] {
    static const std::vector<uint8_t> texels(64 * 64 * 4);
    Frame f;
    f.stream.position_only_format(0).set_pipeline_wait(4).set_viewport(0, 0, 1280, 960, 0, 1);
    f.commands += 6;
    const std::vector<uint8_t> vertices = gxtest::positions(24);
    for (uint32_t i = 0; i < 2000; ++i) {
      f.stream.bp(0xC0, i & 0xFFFF);
      f.stream.xf(0x0000, {0x3F800000, 0, 0, i, 0, 0x3F800000, 0, 0, 0, 0, 0x3F800000, 0});
      f.commands += 2;
      if (i % 4 == 0) {
        f.stream.load_texobj(0, reinterpret_cast<uintptr_t>(texels.data()), 64, 64, 6, 0, 0, i, 1);
        ++f.commands;
      }
      f.stream.draw(0x90, 0, 24, vertices);
      ++f.commands;
    }
    return f;
  }();
  return frame;
}

void BM_FifoFrame(benchmark::State& state) {
  const Frame& frame = synthetic_frame();
  const auto& bytes = frame.stream.bytes;
  fifo::init();
  for (auto _ : state) {
    fifo::start_frame();
    fifo::write_data(bytes.data(), static_cast<uint32_t>(bytes.size()));
    fifo::drain();
    fifo::finish_frame();
  }
  fifo::shutdown();
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
  state.counters["commands/s"] =
      benchmark::Counter(static_cast<double>(frame.commands * state.iterations()), benchmark::Counter::kIsRate);
  state.counters["frame_bytes"] = static_cast<double>(bytes.size());
  benchfield::reportFieldShare(state);
}
BENCHMARK(BM_FifoFrame)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same frame written command by command and published every 64 commands,
// as host GX API encoders do.
void BM_FifoFrameByCommand(benchmark::State& state) {
  const Frame& frame = synthetic_frame();
  const auto& bytes = frame.stream.bytes;
  // Command boundaries: a draw with its vertices is one write.
  std::vector<uint32_t> cuts;
  {
    gxtest::StreamBuilder probe;
    probe.position_only_format(0).set_pipeline_wait(4).set_viewport(0, 0, 1280, 960, 0, 1);
    cuts.push_back(static_cast<uint32_t>(probe.bytes.size()));
    const uint32_t perDraw[] = {5, 5 + 48, 0, 3 + 24 * 12};
    uint32_t at = cuts.back();
    for (uint32_t i = 0; i < 2000; ++i) {
      for (const uint32_t size : perDraw) {
        const uint32_t n = size == 0 ? (i % 4 == 0 ? 37u : 0u) : size;
        if (n == 0) continue;
        at += n;
        cuts.push_back(at);
      }
    }
  }
  if (cuts.back() != bytes.size()) {
    state.SkipWithError("command boundaries do not match the frame");
    return;
  }
  fifo::init();
  for (auto _ : state) {
    fifo::start_frame();
    uint32_t from = 0;
    for (size_t c = 0; c < cuts.size(); ++c) {
      fifo::write_data(bytes.data() + from, cuts[c] - from);
      from = cuts[c];
      if (c % 64 == 63) fifo::publish();
    }
    fifo::drain();
    fifo::finish_frame();
  }
  fifo::shutdown();
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
  state.counters["commands/s"] =
      benchmark::Counter(static_cast<double>(frame.commands * state.iterations()), benchmark::Counter::kIsRate);
  benchfield::reportFieldShare(state);
}
BENCHMARK(BM_FifoFrameByCommand)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
