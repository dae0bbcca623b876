#include "runtime/diag_threads.h"

#include <elf.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/capture_log.h"
#include "runtime/diag_spikes.h"
#include "runtime/trace.h"
#include "tests/src/runtime/guest_scenario.h"
#include "tests/support/text_files.h"
#include "tests/support/wait_until.h"

namespace {

constexpr int64_t kMs = 1'000'000;

using qvtest::countOf;

// Catches a default that does not apply (a zero threshold reports every
// frame) and a lost duration.
TEST(DiagSettings, EnvironmentValues) {
  const diag::ProfileWindow now = *diag::parseProfileWindow("0");
  EXPECT_EQ(now.delay, 0);
  EXPECT_EQ(now.duration, 10);
  const diag::ProfileWindow later = *diag::parseProfileWindow("2.5,4");
  EXPECT_EQ(later.delay, 2.5);
  EXPECT_EQ(later.duration, 4);
  for (const char* text : {"0", "-3", "", "fast"}) {
    EXPECT_EQ(diag::parseSpikeThreshold(text), 25) << text;
    EXPECT_EQ(diag::parseWatchdogPeriod(text), 3) << text;
  }
  EXPECT_EQ(diag::parseSpikeThreshold("12.5"), 12.5);
  EXPECT_EQ(diag::parseWatchdogPeriod("0.5"), 0.5);
}

// Catches a period or delay too long to count in nanoseconds being converted
// anyway: it wrapped to no sleep at all (a watchdog report as fast as the log
// could take them, a profiler delay that started at once). Such a switch is
// refused with one warning and its thread not started.
TEST(DiagSettings, PeriodsBeyondTheClockAreRefused) {
  const struct {
    const char* name;
    const char* text;
    bool (*refused)(const char*);
  } cases[] = {
      {"PSQT_WATCHDOG", "1e300", [](const char* t) { return !diag::parseWatchdogPeriod(t); }},
      {"PSQT_WATCHDOG", "9223372037", [](const char* t) { return !diag::parseWatchdogPeriod(t); }},
      {"PSQT_WATCHDOG", "inf", [](const char* t) { return !diag::parseWatchdogPeriod(t); }},
      {"PSQT_PROFILE", "1e300", [](const char* t) { return !diag::parseProfileWindow(t); }},
      {"PSQT_PROFILE", "0,1e19", [](const char* t) { return !diag::parseProfileWindow(t); }},
      {"PSQT_SPIKES", "inf", [](const char* t) { return !diag::parseSpikeThreshold(t); }},
  };
  for (const auto& c : cases) {
    bool refused = false;
    const std::string log = qvtest::captureLog([&] { refused = c.refused(c.text); });
    EXPECT_TRUE(refused) << c.name << "=" << c.text;
    EXPECT_EQ(countOf(log, std::string(c.name) + ": "), 1u) << log;
  }
  // The longest period that can be counted is kept as it is.
  EXPECT_EQ(diag::parseWatchdogPeriod("9223372036"), 9223372036.0);
}

TEST(DiagSettings, EmptyPeekListGivesBareLine) {
  EXPECT_EQ(diag::peekLine(""), "peek:");
  EXPECT_EQ(diag::peekLine(" , ,"), "peek:");
}

// Catches a peek line dropped when the list is empty (the watchdog's sign of
// life for a reader who set it) and a missing GX line.
TEST(DiagWatchdog, ReportWithEmptyPeekList) {
  setenv("PSQT_PEEK", "", 1);
  const std::string log = qvtest::captureLog([] { diag::watchdogReport(); });
  unsetenv("PSQT_PEEK");
  EXPECT_EQ(countOf(log, "] peek:\n"), 1u) << log;
  EXPECT_EQ(countOf(log, " cmds, "), 1u) << log;
  EXPECT_EQ(countOf(log, "] gx: "), 1u) << log;
}

diag::SpikeSample at(int64_t time, uint32_t main, uint32_t other = 0) {
  diag::SpikeSample sample;
  sample.time = time;
  sample.main = main;
  sample.other = other;
  return sample;
}

// One pass per millisecond from `from` to `to`, frame count unchanged.
void passes(diag::SpikeDetector& detector, int64_t from, int64_t to, uint32_t main, uint64_t frames,
            int64_t frameTime, uint32_t other = 0) {
  for (int64_t t = from; t < to; t += kMs) detector.pass(at(t, main, other), frames, frameTime);
}

// Catches samples from before the frame leaking into its report, a report
// for a frame under the threshold, and a missing report for one over it.
TEST(SpikeDetector, ReportsOnlyTheSlowFrameFromItsOwnSamples) {
  const int64_t start = 1000 * kMs;
  int dumps = 0;
  diag::SpikeDetector detector(25, false, start, 7, [&] { ++dumps; });
  const std::string log = qvtest::captureLog([&] {
    // A 20 ms frame: no report. The pass that sees a frame end samples what
    // runs after it.
    passes(detector, start, start + 20 * kMs, 0x80001000, 7, start);
    detector.pass(at(start + 20 * kMs + kMs / 2, 0x80002000, 0x80005000), 8, start + 20 * kMs);
    // A 40 ms frame, spent at another guest address.
    passes(detector, start + 21 * kMs, start + 60 * kMs, 0x80002000, 8, start + 20 * kMs, 0x80005000);
    detector.pass(at(start + 60 * kMs + kMs / 2, 0x80003000), 9, start + 60 * kMs);
  });
  EXPECT_EQ(detector.reports(), 1);
  EXPECT_EQ(countOf(log, "spike 40.0 ms (40 samples): guest 80002000 100%\n"), 1u) << log;
  EXPECT_EQ(countOf(log, "80001000"), 0u) << log;
  EXPECT_EQ(countOf(log, "80003000"), 0u) << log;
  EXPECT_EQ(countOf(log, "spike other threads: 80005000 100%"), 1u) << log;
  EXPECT_EQ(countOf(log, "spike native:"), 1u) << log;
  EXPECT_EQ(countOf(log, "spike inclusive"), 0u) << log;
  EXPECT_EQ(dumps, 0);
}

// Catches a missing-frame report (and its dump) repeated on every pass of
// one stall, and one not repeated for the next stall.
TEST(SpikeDetector, OneMissingFrameReportPerStall) {
  const int64_t start = 1000 * kMs;
  int dumps = 0;
  diag::SpikeDetector detector(25, false, start, 3, [&] { ++dumps; });
  const std::string log = qvtest::captureLog([&] {
    passes(detector, start, start + 500 * kMs, 0x80001000, 3, start);
    detector.pass(at(start + 500 * kMs, 0x80001000), 4, start + 500 * kMs);
  });
  EXPECT_EQ(countOf(log, "spike: no frame for 80 ms, guest threads:"), 1u) << log;
  EXPECT_EQ(dumps, 1);
  EXPECT_EQ(countOf(log, "spike 500.0 ms"), 1u) << log;  // the stalled frame is also a slow one

  const std::string again = qvtest::captureLog([&] {
    passes(detector, start + 501 * kMs, start + 700 * kMs, 0x80001000, 4, start + 500 * kMs);
  });
  EXPECT_EQ(countOf(again, "spike: no frame for 80 ms"), 1u) << again;
  EXPECT_EQ(dumps, 2);
}

// Catches a report that divides by its sample count when there were none.
TEST(SpikeDetector, SlowFrameWithoutSamples) {
  diag::SpikeDetector detector(25, true, 1000 * kMs, 1, nullptr);
  const std::string log = qvtest::captureLog([&] { detector.pass(at(900 * kMs, 0), 2, 1050 * kMs); });
  EXPECT_EQ(countOf(log, "spike 50.0 ms (0 samples): guest\n"), 1u) << log;
  EXPECT_EQ(countOf(log, "spike inclusive:"), 1u) << log;
}

TEST(DiagSymbols, NamesNativeAddresses) {
  EXPECT_EQ(diag::symbolName(0), "?");
  EXPECT_NE(diag::symbolName(reinterpret_cast<uint64_t>(&pthread_create)).find("pthread_create"), std::string::npos);
}

// The fake main thread's own frame, named in what the samplers report: a
// function no symbol table of the dynamic linker holds. It says when it
// spins, so no sample lands on the way in; the flags are read with builtins,
// since an unoptimised build calls std::atomic's members.
__attribute__((noinline)) void spinAsMainThread(bool* spinning, const bool* stop) {
  __atomic_store_n(spinning, true, __ATOMIC_RELEASE);
  while (!__atomic_load_n(stop, __ATOMIC_RELAXED)) {
  }
}

// A thread that registers as "main" and stays at one guest address.
class FakeMainThread {
 public:
  FakeMainThread() : thread_([this] { run(); }) {
    while (!__atomic_load_n(&spinning_, __ATOMIC_ACQUIRE)) std::this_thread::yield();
  }
  ~FakeMainThread() {
    __atomic_store_n(&stop_, true, __ATOMIC_RELAXED);
    thread_.join();
  }

 private:
  __attribute__((noinline)) void run() {
    TraceRing* ring = diag::currentTraceRing();
    __atomic_store_n(&ring->loopMarker, 0x80000100u, __ATOMIC_RELAXED);
    __atomic_store_n(&ring->entries[0], 0x80001230u, __ATOMIC_RELAXED);
    __atomic_store_n(&ring->count, 1u, __ATOMIC_RELAXED);
    diag::registerTraceThread("main");
    spinAsMainThread(&spinning_, &stop_);
    diag::unregisterTraceThread();
    __atomic_store_n(&ring->count, 0u, __ATOMIC_RELAXED);
  }

  bool spinning_ = false, stop_ = false;
  std::thread thread_;
};

constexpr const char* kSpinName = "(anonymous namespace)::spinAsMainThread(bool*, bool const*)";

// The log's lines that hold `head`, each with its line end.
std::string linesWith(const std::string& log, const std::string& head) {
  std::string lines;
  for (size_t at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
    const size_t start = log.rfind('\n', at) + 1;  // npos + 1: the first line
    lines += log.substr(start, log.find('\n', at) + 1 - start);
  }
  return lines;
}

// Whether this test program carries a line table (a build with debug
// information), read from its own section headers.
bool programHasLineTable() {
  const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  Elf64_Ehdr header{};
  std::vector<Elf64_Shdr> sections;
  std::string names;
  bool ok = pread(fd, &header, sizeof header, 0) == sizeof header && header.e_shentsize == sizeof(Elf64_Shdr) &&
            header.e_shstrndx < header.e_shnum;
  if (ok) {
    sections.resize(header.e_shnum);
    const auto bytes = static_cast<ssize_t>(sections.size() * sizeof(Elf64_Shdr));
    ok = pread(fd, sections.data(), bytes, static_cast<off_t>(header.e_shoff)) == bytes;
  }
  if (ok) {
    const Elf64_Shdr& table = sections[header.e_shstrndx];
    names.resize(table.sh_size);
    ok = pread(fd, names.data(), names.size(), static_cast<off_t>(table.sh_offset)) ==
         static_cast<ssize_t>(names.size());
  }
  close(fd);
  for (const Elf64_Shdr& section : sections)
    if (ok && section.sh_name < names.size() && std::strcmp(names.c_str() + section.sh_name, ".debug_line") == 0)
      return true;
  return false;
}

// Catches a profiler that waits before its first sample, takes none,
// attributes them to the wrong guest address, or names native code only
// where the dynamic symbol table does (a local function shows as "?"), and
// a line table that shows no source lines where the build has them, or
// loses the symbol where it has none (a release build).
TEST(DiagProfiler, SamplesAtOnceForItsWindow) {
  FakeMainThread main;
  setenv("PSQT_PROFILE_LINES", "spinAsMainThread", 1);
  // A loaded machine may keep the thread off the processor for longer than a
  // sample waits for it, and for the whole window: profile again then.
  std::string log;
  qvtest::waitUntil([&] {
    log = qvtest::captureLog([] { diag::profilerThread(0, 0.3); });
    return countOf(log, "profile native ") != 0;
  });
  unsetenv("PSQT_PROFILE_LINES");
  unsigned samples = 0;
  const size_t line = log.find("profile: ");
  ASSERT_NE(line, std::string::npos) << log;
  ASSERT_EQ(std::sscanf(log.c_str() + line, "profile: %u samples", &samples), 1);
  EXPECT_GT(samples, 0u);
  EXPECT_EQ(countOf(log, "profile fn 80001230 100.0%"), 1u) << log;
  EXPECT_EQ(countOf(log, "profile loop 80000100 100.0%"), 1u) << log;
  EXPECT_GE(countOf(log, "profile native "), 1u) << log;  // the spinning thread was interrupted
#if !defined(__SANITIZE_THREAD__)  // there the thread spins mostly inside the race detector's atomics
  EXPECT_THAT(log, testing::HasSubstr(std::string("% ") + kSpinName + "\n"));
  if (programHasLineTable())
    EXPECT_THAT(log, testing::ContainsRegex("profile line +[0-9.]+% diag_threads_test\\.cpp:[0-9]+\n"));
  else
    EXPECT_THAT(log, testing::HasSubstr(std::string("% ") + kSpinName + "+?\n"));
#endif
}

// Catches a walk that stops after the first frame or skips the leaf's caller.
TEST(DiagProfiler, MainStackWalk) {
  FakeMainThread main;
  uint64_t frames[8];
  // A sample the thread does not answer in time is lost: sample again.
  EXPECT_TRUE(qvtest::waitUntil([&] {
    diag::walkMainThreadStack(frames, 8);
    return frames[0] != 0;
  }));
  EXPECT_TRUE(qvtest::waitUntil([] { return diag::mainThreadIp() != 0; }));
#if !defined(__SANITIZE_THREAD__)
  EXPECT_EQ(diag::symbolName(frames[0]), kSpinName);
  EXPECT_THAT(diag::symbolName(frames[1]), testing::HasSubstr("FakeMainThread::run()"));
  EXPECT_NE(frames[2], 0u);  // and on to the thread's start
#endif
}

// Catches spike and watchdog threads that do not start from their switches,
// never report, or report without names: started as the game thread starts
// them, with 40 ms frames against a 25 ms threshold, each reports.
TEST(DiagThreads, SpikeDetectorAndWatchdogReport) {
  const qvtest::ChildResult child = qvtest::runInChild([] {
    unsetenv("PSQT_PROFILE");
    setenv("PSQT_SPIKES", "25", 1);
    setenv("PSQT_SPIKES_DEEP", "1", 1);
    setenv("PSQT_WATCHDOG", "0.05", 1);
    FakeMainThread main;
    diag::startThreads();
    // A report with a sample taken and a watchdog pass. The first slow frame
    // may pass before the detector's first sample, and under load a frame's
    // samples may all be lost (the thread did not answer in time): "? 100%".
    const auto reported = [] {
      std::string log = qvtest::readText("/proc/self/fd/2");
      log.resize(log.rfind('\n') + 1);  // whole lines: the detector may be writing one
      return countOf(log, "spike native: ") > countOf(log, "spike native: ? 100%;\n") &&
             log.find("] gx: ") != std::string::npos;
    };
    bool done = false;
    for (int frame = 0; frame < 750 && !(done = reported()); ++frame) {  // 30 s at most
      diag::noteFrame();
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    diag::stopThreads();
    return std::string(done ? "reported" : "no report");
  });
  ASSERT_TRUE(child.finished) << child.log;
  EXPECT_EQ(child.output, "reported") << child.log;
  EXPECT_THAT(child.log, testing::ContainsRegex("spike [0-9.]+ ms \\([1-9][0-9]* samples\\): guest 80001230 100%"));
  EXPECT_THAT(child.log, testing::HasSubstr("trace main (loop 80000100; oldest first): 80001230\n"));
#if !defined(__SANITIZE_THREAD__)
  EXPECT_THAT(linesWith(child.log, "spike native:"), testing::HasSubstr(std::string(" ") + kSpinName + " "))
      << child.log;
  EXPECT_THAT(child.log, testing::ContainsRegex("spike inclusive:[^\n]*::FakeMainThread::r"));  // cut at 40 characters
#endif
}

}  // namespace
