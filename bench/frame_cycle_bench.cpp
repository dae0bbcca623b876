// The frame cycle on a real device (lavapipe here): bytes appended per second
// into a frame's mapped staging windows beside a plain memcpy into the same
// mapping, and the cost of one begin/end pair with a little data.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_teardown.h"
#include "bench/field_share.h"
#include "bench/frame_cycle_core.h"
#include "kestrel/gfx/frame_cycle.h"
#include "kestrel/gfx/frame_packet.h"
#include "kestrel/gfx/gpu.h"
#include "kestrel/gfx/recorder.h"
#include "kestrel/gfx/render_worker.h"
#include "kestrel/log.h"
#include "tests/support/webgpu_test_device.h"

namespace {

namespace gfx = kestrel::gfx;

using qvbench::Core;

using PushFn = gfx::BufferRange (*)(const void*, uint64_t);

gfx::BufferRange push_verts4(const void* data, uint64_t size) { return gfx::push_verts(data, size, 4); }
gfx::BufferRange push_storage(const void* data, uint64_t size) { return gfx::push_storage(data, size); }

// Appends `range(0)`-byte chunks until the window is full, then turns the frame
// (outside the timing) and goes on.
void append_into_window(benchmark::State& state, PushFn push, gfx::ByteBuffer gfx::detail::FramePacket::*window) {
  Core* core = Core::get();
  if (!core) {
    state.SkipWithError("no WebGPU device (set PSQT_CPU_GPU on a machine without a GPU)");
    return;
  }
  const auto chunk = uint64_t(state.range(0));
  const std::vector<uint8_t> bytes(chunk, 0x5A);
  if (!gfx::begin_frame()) {
    state.SkipWithError("begin_frame failed");
    return;
  }
  for (auto _ : state) {
    const gfx::ByteBuffer& w = gfx::get_current_packet()->*window;
    if (w.size() + 2 * (chunk + 256) > w.capacity()) {  // room for the chunk and its padding
      state.PauseTiming();
      core->end_frame();
      if (!gfx::begin_frame()) {
        state.SkipWithError("begin_frame failed");
        return;
      }
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(push(bytes.data(), chunk));
  }
  core->end_frame();
  gfx::render_worker::flush();
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(chunk));
}

void BM_AppendVertexWindow(benchmark::State& state) {
  append_into_window(state, push_verts4, &gfx::detail::FramePacket::vertices);
}
BENCHMARK(BM_AppendVertexWindow)->Arg(64)->Arg(4096)->Arg(65536);

void BM_AppendStorageWindow(benchmark::State& state) {
  append_into_window(state, push_storage, &gfx::detail::FramePacket::storage);
}
BENCHMARK(BM_AppendStorageWindow)->Arg(64)->Arg(4096)->Arg(65536);

// The ceiling: memcpy into the same mapped window with no bookkeeping.
void BM_MemcpyIntoMappedWindow(benchmark::State& state) {
  Core* core = Core::get();
  if (!core || !gfx::begin_frame()) {
    state.SkipWithError("no WebGPU device");
    return;
  }
  const auto chunk = uint64_t(state.range(0));
  const std::vector<uint8_t> bytes(chunk, 0x5A);
  gfx::ByteBuffer& w = gfx::get_current_packet()->storage;
  uint64_t at = 0;
  for (auto _ : state) {
    if (at + chunk > w.capacity()) at = 0;
    std::memcpy(w.data() + at, bytes.data(), chunk);
    benchmark::ClobberMemory();
    at += chunk;
  }
  core->end_frame();
  gfx::render_worker::flush();
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(chunk));
}
BENCHMARK(BM_MemcpyIntoMappedWindow)->Arg(64)->Arg(4096)->Arg(65536);

// One frame: begin, 1 KiB of vertices and a uniform block, finish, end (the
// worker copies and submits in parallel; waits show up when it falls behind).
void BM_FrameBeginEnd(benchmark::State& state) {
  Core* core = Core::get();
  if (!core) {
    state.SkipWithError("no WebGPU device");
    return;
  }
  const std::vector<uint8_t> bytes(1024, 1);
  for (auto _ : state) {
    if (!gfx::begin_frame()) {
      state.SkipWithError("begin_frame failed");
      break;
    }
    gfx::push_verts(bytes.data(), bytes.size(), 4);
    gfx::push_uniform(bytes.data(), 256);
    core->end_frame();
  }
  gfx::render_worker::flush();
  state.SetItemsProcessed(int64_t(state.iterations()));
  benchfield::reportFieldShare(state);
}
BENCHMARK(BM_FrameBeginEnd)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

void qvbench::releaseFrameCycleCore() { Core::instance().reset(); }
