// The retrace thread as the sample game sees it (field rate and the error of
// each field's interval, from the guest's own time-base stamps; fields
// dropped while paused or stalled), and the host's memcpy over guest RAM
// beside a plain memcpy.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "runtime/gx_frame_counter.h"
#include "runtime/hle_registry.h"
#include "runtime/hw.h"
#include "runtime/main_loop_state.h"
#include "runtime/time_base.h"
#include "runtime/vi.h"
#include "sample/layout.h"
#include "sample/os_layout.h"
#include "sample_guest.h"

namespace {

using Clock = std::chrono::steady_clock;

// The sample guest with the VI mapped and the retrace thread running.
const std::string& startRetrace() {
  static const std::string error = [] {
    std::string reason = qvbench::startSampleGuest();
    if (!reason.empty()) return reason;
    hw::init();
    hw::startViRetrace();
    return std::string();
  }();
  return error;
}

uint32_t fieldsDelivered() { return guest::load32(sample::kRetraceCount); }

bool fieldsPass(uint32_t n) {
  const uint32_t from = fieldsDelivered();
  return qvbench::waitFor([&] {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    return fieldsDelivered() >= from + n;
  });
}

// The guest's stamp of field n (counted from 1), in time-base ticks.
uint64_t fieldStamp(uint32_t field) {
  const uint32_t slot = sample::kFieldTimes + 8 * ((field - 1) % sample::kFieldRing);
  return uint64_t{guest::load32(slot)} << 32 | guest::load32(slot + 4);
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * (values.size() - 1))];
}

// Fields per second over an interval, beside the field rate at this speed,
// and p50/p99 of |interval - field period| in microseconds, beside the
// period: how far each field strays from its grid as the game sees it.
void BM_RetraceFields(benchmark::State& state) {
  if (!startRetrace().empty()) return state.SkipWithError(startRetrace().c_str());
  const uint32_t speed = static_cast<uint32_t>(state.range(0));
  const uint32_t fields = 120 * speed;  // two seconds of guest time, inside the stamp ring
  fastForwardSpeed = speed;
  if (!fieldsPass(3)) return state.SkipWithError("no retraces");
  const double periodNs = static_cast<double>(hw::kFieldNs / speed);
  std::vector<double> errorsUs;
  double rate = 0;
  for (auto _ : state) {
    const uint32_t first = fieldsDelivered();
    const auto start = Clock::now();
    if (!fieldsPass(fields)) return state.SkipWithError("retraces stopped");
    const uint32_t last = fieldsDelivered();
    rate = (last - first) / std::chrono::duration<double>(Clock::now() - start).count();
    for (uint32_t field = first + 2; field <= last; ++field) {
      const double hostNs = (fieldStamp(field) - fieldStamp(field - 1)) * 2000.0 / 81.0 / speed;
      errorsUs.push_back(std::abs(hostNs - periodNs) / 1000.0);
    }
  }
  fastForwardSpeed = 1;
  state.counters["fields/s"] = rate;
  state.counters["limit fields/s"] = 1e9 / periodNs;
  state.counters["p50 err us"] = percentile(errorsUs, 0.5);
  state.counters["p99 err us"] = percentile(errorsUs, 0.99);
  state.counters["period us"] = periodNs / 1000.0;
}
BENCHMARK(BM_RetraceFields)->Arg(1)->Arg(4)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Fields delivered and dropped over half a second of pause (0) or stall (1),
// beside the fields that half second holds.
void BM_DroppedFields(benchmark::State& state) {
  if (!startRetrace().empty()) return state.SkipWithError(startRetrace().c_str());
  const bool stall = state.range(0) == 1;
  constexpr auto kHold = std::chrono::milliseconds(500);
  uint32_t delivered = 0, dropped = 0;
  for (auto _ : state) {
    const uint32_t delivered0 = fieldsDelivered(), dropped0 = hw::droppedFieldCount();
    if (stall) {
      gxHandoffWaitStart = guest::steadyNowNs() - 21'000'000;
    } else {
      gamePaused = true;
    }
    std::this_thread::sleep_for(kHold);
    gamePaused = false;
    gxHandoffWaitStart = 0;
    delivered = fieldsDelivered() - delivered0;
    dropped = hw::droppedFieldCount() - dropped0;
    fieldsPass(2);
  }
  state.counters["delivered"] = delivered;
  state.counters["dropped"] = dropped;
  state.counters["fields held"] = std::chrono::nanoseconds(kHold).count() / static_cast<double>(hw::kFieldNs);
  state.SetLabel(stall ? "stalled" : "paused");
}
BENCHMARK(BM_DroppedFields)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

constexpr uint32_t kGuestSource = 0x80800000;  // clear of the sample's data
constexpr uint32_t kGuestDestination = 0x80C00000;

// The host's "memcpy" handler within guest RAM (one host move over MEM1).
void BM_GuestMemcpy(benchmark::State& state) {
  guest::initMemory();
  hle::initOsMisc();
  const hle::Handler memcpyHandler = hle::findHandler("memcpy");
  const uint32_t size = static_cast<uint32_t>(state.range(0));
  guest::Ctx ctx{};
  for (auto _ : state) {
    ctx.gpr[3] = kGuestDestination;
    ctx.gpr[4] = kGuestSource;
    ctx.gpr[5] = size;
    memcpyHandler(ctx);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
  state.SetLabel("guest RAM through the handler");
}
BENCHMARK(BM_GuestMemcpy)->Arg(4096)->Arg(1 << 20);

// The limit the handler is measured against: memcpy between host buffers.
void BM_PlainMemcpy(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> source(size, 1), destination(size);
  for (auto _ : state) {
    std::memcpy(destination.data(), source.data(), size);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
  state.SetLabel("plain memcpy");
}
BENCHMARK(BM_PlainMemcpy)->Arg(4096)->Arg(1 << 20);

}  // namespace
