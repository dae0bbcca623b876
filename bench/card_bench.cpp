// Time per CARDWrite through the card API, of one block and of a whole
// 16-block save, on the GCI folder and on a 128 Mbit raw image. Each figure
// is printed beside one field period (16.68 ms), the time the game's frame
// has: "of_field" is the share of it one write takes.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "kestrel/card/card_api.h"
#include "kestrel/config.h"
#include "kestrel/log.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace kestrel::card;

constexpr double kFieldSeconds = 16683333e-9;
constexpr uint32_t kBlock = 8192;

void writeSave(benchmark::State& state, int32_t backEnd) {
  const auto blocks = static_cast<uint32_t>(state.range(0));
  qvtest::TempDir dir;
  const std::string base = dir.path().string() + "/";
  kestrel::log_config().logLevel = 3;
  detail::reset_card_library();
  kestrel::library_config().configPath = base.c_str();
  CARDSetBackendKind(backEnd);
  CARDInit("GAME", "01");
  CARDFileInfo info{};
  if (CARDCreate(0, "bench", 16 * kBlock, &info) != 0) {
    state.SkipWithError("cannot create the save");
    return;
  }
  std::vector<uint8_t> data(blocks * kBlock);
  for (auto _ : state) {
    data[0]++;
    if (CARDWrite(&info, data.data(), static_cast<int32_t>(data.size()), 0) != 0) {
      state.SkipWithError("write failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * data.size());
  state.counters["of_field"] =
      benchmark::Counter(kFieldSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  detail::reset_card_library();
  kestrel::library_config().configPath = nullptr;
}

void BM_CardWriteGciFolder(benchmark::State& state) { writeSave(state, kBackendGciFolder); }
void BM_CardWriteRawImage(benchmark::State& state) { writeSave(state, kBackendRawImage); }

}  // namespace

BENCHMARK(BM_CardWriteGciFolder)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CardWriteRawImage)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();
