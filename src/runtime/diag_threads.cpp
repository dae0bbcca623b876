/*
 * Starts the optional diagnostic threads that the environment asks for and holds the helpers
 * behind their reports. startThreads parses each switch and spawns one detached thread per
 * accepted setting. Nothing joins these threads, so shutdown reaches them through two shared
 * atomics: stopThreads raises g_stopping, which ends diagSleepNs and refuses new DiagGates, then
 * waits for g_open to drain. The game thread's frame note passes through another pair of atomics,
 * where the order of writes and reads matters.
 */
#include "runtime/diag_threads.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>
#include <mutex>
#include <thread>

#include "kestrel/thread.h"
#include "platform/crash_platform.h"
#include "platform/debug_info.h"
#include "platform/thread_sampler.h"
#include "runtime/diag_gate.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/number_switches.h"
#include "runtime/time_base.h"
#include "runtime/trace.h"

namespace diag {

namespace {

std::atomic<int64_t> g_frameTime{0};
std::atomic<uint64_t> g_frameCount{0};

// A pass announces itself before it looks at the flag, and stopThreads sets
// the flag before it counts: one of them always sees the other.
std::atomic<bool> g_stopping{false};
std::atomic<int> g_open{0};

// The stop token is ignored because the thread is detached; it ends through g_stopping instead. A
// thread that cannot start is logged and otherwise skipped, so the caller carries on without that
// diagnostic.
void spawn(const char* name, std::function<void()> body) {
  try {
    kestrel::spawn_named_thread({name, 1, 0}, [body = std::move(body)](std::stop_token) { body(); }).detach();
  } catch (const std::exception& error) {
    logMessage(kLogError, "%s thread could not start: %s", name, error.what());
  }
}

}  // namespace

// Counting first matters: if the flag were checked first, stopThreads could see g_open at 0
// between the two steps and return while this pass went on to run. A refused gate takes its count
// back here and clears open_, so the destructor does not subtract a second time.
DiagGate::DiagGate() : open_(true) {
  g_open.fetch_add(1);
  if (g_stopping.load()) {
    g_open.fetch_sub(1);
    open_ = false;
  }
}

DiagGate::~DiagGate() {
  if (open_) g_open.fetch_sub(1);
}

// Counts the time slept rather than adding `ns` to now: a period as long as
// the clock can count must not wrap into the past.
bool diagSleepNs(long long ns) {
  const auto start = std::chrono::steady_clock::now();
  const std::chrono::nanoseconds length(ns);
  while (!g_stopping.load()) {
    const auto slept = std::chrono::steady_clock::now() - start;
    if (slept >= length) return true;
    // Slices of at most 50 ms let a thread with a long period notice g_stopping soon instead of
    // after the whole period.
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(length - slept, std::chrono::milliseconds(50)));
  }
  return false;
}

void stopThreads() {
  g_stopping.store(true);
  // A scheduler dump may wait a second for its mutex; a report that takes
  // longer than this is left behind rather than holding up the exit.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (g_open.load() > 0 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The time is stored before the count's release increment, and frameCount loads with acquire. A
// reader that sees count n therefore also sees the time of frame n or a later one; with the two
// steps swapped it could pair a new count with an old time.
void noteFrame() {
  g_frameTime.store(guest::steadyNowNs(), std::memory_order_relaxed);
  g_frameCount.fetch_add(1, std::memory_order_release);
}

uint64_t frameCount() { return g_frameCount.load(std::memory_order_acquire); }
int64_t lastFrameTime() { return g_frameTime.load(std::memory_order_relaxed); }

// One refused number drops the whole window. A lone first field of 5 gives delay 5 and keeps the
// default duration of 10, while a second field that is there but yields no value gives duration 0.
std::optional<ProfileWindow> parseProfileWindow(const char* text) {
  constexpr double kLowest = std::numeric_limits<double>::lowest();
  const std::vector<std::string_view> fields = switchFields(text);
  const SwitchNumber<double> delay = readSwitchDecimal("PSQT_PROFILE", fields[0], kLowest, kMaxSwitchSeconds);
  SwitchNumber<double> duration;
  if (fields.size() > 1) duration = readSwitchDecimal("PSQT_PROFILE", fields[1], kLowest, kMaxSwitchSeconds);
  if (delay.refused || duration.refused) return std::nullopt;
  ProfileWindow window;
  window.delay = delay.value.value_or(0);
  if (fields.size() > 1) window.duration = duration.value.value_or(0);
  return window;
}

namespace {

// A positive number, else `fallback`; none when refused.
std::optional<double> positiveOr(const char* name, const char* text, double max, double fallback) {
  // The range starts at the lowest double so that zero and negative numbers reach the test below
  // and become the fallback: -1 gives 25 for the spike threshold and 3 for the watchdog period.
  const SwitchNumber<double> n = readSwitchDecimal(name, text, std::numeric_limits<double>::lowest(), max);
  if (n.refused) return std::nullopt;
  return n.value.value_or(0) > 0 ? *n.value : fallback;
}

}  // namespace

std::optional<double> parseSpikeThreshold(const char* text) {
  return positiveOr("PSQT_SPIKES", text, std::numeric_limits<double>::max(), 25);
}

std::optional<double> parseWatchdogPeriod(const char* text) {
  return positiveOr("PSQT_WATCHDOG", text, kMaxSwitchSeconds, 3);
}

void startThreads() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (const char* text = std::getenv("PSQT_PROFILE")) {
      if (const std::optional<ProfileWindow> window = parseProfileWindow(text))
        spawn("Profiler", [window = *window] { profilerThread(window.delay, window.duration); });
    }
    if (const char* text = std::getenv("PSQT_SPIKES")) {
      if (const std::optional<double> threshold = parseSpikeThreshold(text))
        spawn("Spikes", [threshold = *threshold] { spikeThread(threshold); });
    }
    if (const char* text = std::getenv("PSQT_WATCHDOG")) {
      if (const std::optional<double> period = parseWatchdogPeriod(text))
        spawn("Watchdog", [period = *period] { watchdogThread(period); });
    }
  });
}

std::string symbolName(uint64_t address) {
  std::string symbol;
  if (address == 0 || !platform::codeSymbol(address, &symbol)) return "?";
  char readable[512];
  return platform::demangle(symbol.c_str(), readable, sizeof readable) ? readable : symbol;
}

// References to unordered_map values survive later insertions, so a returned name stays valid as
// long as this object. Failed lookups are kept as "?" too. There is no lock, so an object should
// stay with one thread.
const std::string& SymbolNames::operator()(uint64_t address) {
  auto found = known_.find(address);
  if (found == known_.end()) found = known_.emplace(address, symbolName(address)).first;
  return found->second;
}

void walkMainThreadStack(uint64_t* out, int n) {
  // Clearing first gives the zeros promised for a failed sample or a short stack. A negative n
  // counts as 0, since the cast would otherwise turn it into a huge size.
  std::memset(out, 0, sizeof(uint64_t) * static_cast<size_t>(n > 0 ? n : 0));
  platform::NativeSample sample;
  if (!platform::sampleThread(mainSampledThread(), n, &sample)) return;
  for (int i = 0; i < sample.frameCount && i < n; ++i) out[i] = sample.frames[i];
}

uint64_t mainThreadIp() {
  platform::NativeSample sample;
  return platform::sampleThread(mainSampledThread(), 1, &sample) ? sample.ip : 0;
}

// An entry takes 18 characters, so one started at length 999 ends at 1017 and still fits the
// 1024-byte buffer with its terminator.
std::string peekLine(const char* list) {
  char line[1024] = "peek:";
  size_t length = std::strlen(line);
  const char* at = list;
  while (*at && length < 1000) {
    if (*at == ',' || *at == ' ' || *at == '\t') {
      ++at;
      continue;
    }
    char* end = nullptr;
    const unsigned long long address = std::strtoull(at, &end, 16);
    // strtoull does not move past text without hexadecimal digits, so without this skip the loop
    // would never end. For "12xyz" it reads 12 first, and "xyz" is then skipped here.
    if (end == at) {  // not hexadecimal: skip the word
      while (*at && *at != ',' && *at != ' ' && *at != '\t') ++at;
      continue;
    }
    at = end;
    // peek32 answers the register window from its shadow: looking must not
    // take a mail or acknowledge an interrupt.
    const auto guestAddress = static_cast<uint32_t>(address);
    length += static_cast<size_t>(std::snprintf(line + length, sizeof line - length, " %08X=%08X", guestAddress,
                                                guest::peek32(guestAddress)));
  }
  return line;
}

}  // namespace diag
