// Disc reads through the DVD service, as the game makes them: a 32 KiB or
// 512 KiB "DVDReadAbsAsyncPrio", the worker's read, and the completion copied
// into guest RAM from the interrupt queue. Printed beside the console drive's
// peak rate ("x_console_drive": 1.0 is the drive; the raw disc reader's rate
// is BM_DiscReadGcm).
#include <benchmark/benchmark.h>

#include <string>

#include "bench/run_folder.h"
#include "hle/dvd_service.h"
#include "runtime/disc.h"
#include "runtime/hle_registry.h"
#include "runtime/interrupts.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "tests/support/disc_images.h"

namespace {

constexpr double kConsoleDriveBytesPerSecond = 3.1e6;
constexpr uint32_t kFileSize = 16u << 20;
constexpr uint32_t kBlock = 0x80300000;
constexpr uint32_t kDestination = 0x80400000;

// Empty once the disc is open, else why not. Its image is made once per run,
// in the run's folder.
const std::string& openDisc() {
  static const std::string error = [] {
    std::string why;
    const std::filesystem::path dir = qvbench::runFolder("dvd-service", why);
    if (dir.empty()) return why;
    const qvtest::DiscImages images =
        qvtest::makeDiscImages(dir, {{"data.bin", qvtest::patternBytes(kFileSize, 5)}});
    guest::initMemory();
    hle::initDvd();
    if (images.gcm.empty() || !bootDisc.open(images.gcm.string()) || bootDisc.files.empty())
      return std::string("cannot make or open the disc image");
    return std::string();
  }();
  return error;
}

void BM_DvdServiceRead(benchmark::State& state) {
  setLogLevel(kLogWarn);
  if (const std::string& error = openDisc(); !error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  const auto length = static_cast<uint32_t>(state.range(0));
  const DiscFile& file = bootDisc.files.front();
  const hle::Handler read = hle::findHandler("DVDReadAbsAsyncPrio");
  guest::Ctx ctx{};
  uint32_t position = 0;
  for (auto _ : state) {
    if (position + length > file.length) position = 0;
    ctx.gpr[3] = kBlock, ctx.gpr[4] = kDestination, ctx.gpr[5] = length;
    ctx.gpr[6] = file.offset + position, ctx.gpr[7] = 0;
    read(ctx);
    while (guest::load32(kBlock + hle::kDvdState) == static_cast<uint32_t>(hle::kDvdStateBusy))
      sched::deliverInterrupts(ctx);
    position += length;
  }
  if (guest::load32(kBlock + hle::kDvdState) != 0) state.SkipWithError("a read failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
  state.counters["x_console_drive"] = benchmark::Counter(
      static_cast<double>(length) / kConsoleDriveBytesPerSecond, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DvdServiceRead)->Arg(32 << 10)->Arg(512 << 10)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
