#include "hle/dvd_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "runtime/disc.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "sample/disc_layout.h"
#include "sample/layout.h"
#include "tests/src/runtime/guest_scenario.h"
#include "tests/support/disc_images.h"

namespace {

using qvtest::call;
using qvtest::runInChild;

TEST(DvdLatency, DurationAndSwitch) {
  EXPECT_EQ(hle::dvdLatencyNs(0), 300'000);
  EXPECT_EQ(hle::dvdLatencyNs(65536), 4'396'000);
  EXPECT_EQ(hle::dvdLatencyNs(315199), 19'999'000);
  EXPECT_EQ(hle::dvdLatencyNs(315200), 20'000'000);
  EXPECT_EQ(hle::dvdLatencyNs(0xFFFFFFFF), 20'000'000);
  const struct {
    const char* value;
    bool on;
  } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"00", false}, {"abc", false}, {"1", true},
               {"20ms", true},   {" 7", true}, {"-1", true}, {"0x1", false}};
  for (const auto& c : cases) EXPECT_EQ(hle::dvdLatencyEnabled(c.value), c.on) << (c.value ? c.value : "unset");
}

struct Completion {
  uint32_t block;
  int32_t result;
  uint64_t time;
};

std::vector<Completion> completions() {
  std::vector<Completion> out;
  const uint32_t count = guest::load32(sample::kCompletionLog);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = sample::kCompletionLog + 4 + 16 * i;
    out.push_back({guest::load32(at), static_cast<int32_t>(guest::load32(at + 4)),
                   uint64_t{guest::load32(at + 8)} << 32 | guest::load32(at + 12)});
  }
  return out;
}

std::string describe(const std::vector<Completion>& list) {
  std::string text;
  for (const Completion& c : list) {
    char item[40];
    std::snprintf(item, sizeof item, "%s%X:%d", text.empty() ? "" : " ", c.block - sample::kDiscDataBase, c.result);
    text += item;
  }
  return text;
}

std::vector<uint8_t> sourceFile(uint32_t file) {
  return qvtest::readBytes(std::string(QV_SOURCE_DIR) + "/sample/disc/" + sample::kDiscFilePaths[file]);
}

bool guestHolds(uint32_t address, const std::vector<uint8_t>& bytes) {
  const auto span = guest::hostSpan(address, static_cast<uint32_t>(bytes.size()));
  return span && std::equal(bytes.begin(), bytes.end(), span->begin());
}

bool guestZero(uint32_t address, uint32_t length) {
  const auto span = guest::hostSpan(address, length);
  return span && std::all_of(span->begin(), span->end(), [](uint8_t b) { return b == 0; });
}

// The sample's memory and module with the drive-like latency on (read once,
// in the child).
std::string prepare() {
  setenv("PSQT_DVD_LATENCY", "1", 1);
  hle::initDvd();
  std::string error;
  return qvtest::prepareGuest(&error) ? std::string() : "module: " + error;
}

// Catches reads that arrive out of order, wrong or twice, a canceled read
// that still completes, and a latency the service does not keep: the sample
// loads its three files under the real scheduler, cancelling a fourth read,
// and its callback stamps every completion with the guest time base.
TEST(DvdService, SampleLoadsItsFiles) {
  const qvtest::ChildResult child = runInChild([]() -> std::string {
    if (std::string error = prepare(); !error.empty()) return error;
    qvtest::GameThread game(sample::kDiscLoader);
    // The loader's return orders its memory before the reads below.
    if (!qvtest::waitUntil([&] { return game.returned(); })) return "STUCK";
    guest::Ctx ctx{};
    ctx.gpr[1] = sample::kStackTop;
    if (!qvtest::waitUntil([&] { return call(ctx, "DVDGetDriveStatus", {}) == 0; })) return "drive stays busy";
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // a late completion would have run by now
    std::string r = "found " + std::to_string(guest::load32(sample::kFilesFound)) + " | " + describe(completions());
    const auto log = completions();
    uint64_t earliest = 0;
    for (uint32_t file = 0; file < sample::kDiscFileCount; ++file) {
      const std::vector<uint8_t> bytes = sourceFile(file);
      if (!guestHolds(sample::fileBuffer(file), bytes)) r += " | file " + std::to_string(file) + " differs";
      // One worker: each read ends no sooner than the previous one plus its own latency.
      const uint64_t submitted = uint64_t{guest::load32(sample::kSubmitTimes + 8 * file)} << 32 |
                                 guest::load32(sample::kSubmitTimes + 8 * file + 4);
      earliest = std::max(earliest, submitted) +
                 static_cast<uint64_t>(hle::dvdLatencyNs(static_cast<uint32_t>(bytes.size()))) * 81 / 2000;
      if (file < log.size() && log[file].time < earliest) r += " | file " + std::to_string(file) + " too early";
    }
    r += " | cancel calls " + std::to_string(guest::load32(sample::kCancelCalls)) + " result " +
         std::to_string(guest::load32(sample::kCancelResult)) + " state " +
         std::to_string(guest::load32(sample::kCanceledState)) + "/" +
         std::to_string(guest::load32(sample::kCanceledInfo + hle::kDvdState));
    if (!guestZero(sample::kCanceledBuffer, sample::kFileBufferSize)) r += " | canceled read copied";
    return r;
  });
  ASSERT_TRUE(child.finished) << child.log;
  char expected[160];
  const uint32_t sizes[] = {512, 6400, 40};
  std::snprintf(expected, sizeof expected, "found 3 | 0:%u 40:%u 80:%u | cancel calls 1 result 0 state 10/10",
                sizes[0], sizes[1], sizes[2]);
  EXPECT_EQ(child.output, expected) << child.log;
}

// Catches the command-block rules going wrong: order and drive status,
// cancel of a queued read and of one being read, a canceled block read again
// at once (the old read must never complete the new one), cancel of a
// finished block, zero-length reads, file-relative offsets, and reads that
// are refused (too long, past guest RAM) or fail on the disc.
TEST(DvdService, CommandBlockRules) {
  const qvtest::ChildResult child = runInChild([]() -> std::string {
    if (std::string error = prepare(); !error.empty()) return error;
    guest::Ctx ctx{};
    ctx.gpr[1] = sample::kStackTop;
    const uint32_t b1 = sample::fileInfo(0), b2 = sample::fileInfo(1), b3 = sample::fileInfo(2);
    const uint32_t buf1 = sample::fileBuffer(0), buf2 = sample::fileBuffer(1), buf3 = sample::fileBuffer(2);
    std::vector<DiscFile> files(3);
    for (const DiscFile& f : bootDisc.files)
      for (uint32_t i = 0; i < 3; ++i)
        if (f.path == sample::kDiscFilePaths[i]) files[i] = f;
    const auto read = [&](uint32_t block, uint32_t buffer, uint32_t file, uint32_t offset = 0) {
      guest::store32(block + hle::kDvdFileStart, files[file].offset);
      return call(ctx, "DVDReadAsyncPrio", {block, buffer, files[file].length - offset, offset, sample::kDvdReadDone, 2});
    };
    const auto settle = [&] {
      qvtest::waitUntil([&] { return call(ctx, "DVDGetDriveStatus", {}) == 0; });
      sched::deliverInterrupts(ctx);
      const std::string text = describe(completions());
      guest::store32(sample::kCompletionLog, 0);
      return text;
    };
    const auto state = [&](uint32_t block) { return std::to_string(static_cast<int32_t>(guest::load32(block + hle::kDvdState))); };
    std::string r;

    // Each step's parts are evaluated in order: a step's text is built from
    // values taken one statement at a time.
    std::string t;
    const auto add = [&](const std::string& part) { t += part; };
    const auto num = [](int64_t v) { return std::to_string(v); };
    const auto step = [&](const char* what) {
      r += std::string(what) + " " + t + "; ";
      t.clear();
    };

    // The held worker keeps the drive busy until the step lets it go.
    hle::holdDvdWorker(true);
    add(num(read(b1, buf1, 0)));
    add(num(call(ctx, "DVDGetDriveStatus", {})));
    add(num(read(b3, buf3, 2)));
    hle::holdDvdWorker(false);
    add(" " + settle());
    add(" " + state(b1) + state(b3) + " " + num(guest::load32(b3 + hle::kDvdTransferred)));
    add(guestHolds(buf1, sourceFile(0)) && guestHolds(buf3, sourceFile(2)) ? " exact" : " differs");
    step("order");

    std::memset(guest::ramAt(buf2), 0, sample::kFileBufferSize);
    hle::holdDvdWorker(true);  // it takes b1 at most: b2 stays queued
    read(b1, buf1, 0), read(b2, buf2, 1), read(b3, buf3, 2);
    add(num(call(ctx, "DVDCancel", {b2})));
    add(state(b2));
    hle::holdDvdWorker(false);
    add(" " + settle());
    add(" " + state(b2));
    add(guestZero(buf2, sample::kFileBufferSize) ? " untouched" : " copied");
    step("cancel queued");

    std::memset(guest::ramAt(buf2), 0, sample::kFileBufferSize);
    std::memset(guest::ramAt(buf3), 0, sample::kFileBufferSize);
    hle::holdDvdWorker(true);
    read(b2, buf2, 1);
    // The worker has taken the read: canceled while being read.
    if (!qvtest::waitUntil([] { return hle::dvdWorkerStopped(); })) return r + "worker never took b2";
    call(ctx, "DVDCancelAsync", {b2, sample::kDvdCancelDone});
    read(b2, buf3, 2);
    hle::holdDvdWorker(false);
    add(settle());
    add(" " + state(b2) + " " + num(guest::load32(b2 + hle::kDvdTransferred)));
    add(guestZero(buf2, sample::kFileBufferSize) ? " old-untouched" : " old-copied");
    add(guestHolds(buf3, sourceFile(2)) ? " new-exact" : " new-differs");
    step("read again");

    add(num(call(ctx, "DVDCancelAsync", {b2, sample::kDvdCancelDone})));
    add(state(b2));
    add(" calls " + num(guest::load32(sample::kCancelCalls)) + " ");
    add(num(call(ctx, "DVDCancel", {b2})));
    add(state(b2));
    step("cancel done");

    guest::store32(b1 + hle::kDvdFileStart, 0x10000);
    call(ctx, "DVDReadAsyncPrio", {b1, buf1, 64, 0x20, sample::kDvdReadDone});
    std::vector<uint8_t> expected(64);
    bootDisc.read(0x10020, expected.data(), 64);
    add(settle());
    add(" " + num(guest::load32(b1 + hle::kDvdOffset)));
    add(guestHolds(buf1, expected) ? " exact" : " differs");
    step("relative");

    call(ctx, "DVDReadAbsAsyncPrio", {b1, buf1, 0, 0, sample::kDvdReadDone});
    add(settle());
    add(" " + state(b1));
    step("empty");

    call(ctx, "DVDReadAbsAsyncPrio", {b1, buf1, hle::kMaxDvdReadLength + 1, 0, sample::kDvdReadDone});
    call(ctx, "DVDReadAbsAsyncPrio", {b2, 0x81FFFFF0, 64, 0, sample::kDvdReadDone});
    call(ctx, "DVDReadAbsAsyncPrio",
         {b3, buf3, 64, static_cast<uint32_t>(bootDisc.imageSize), sample::kDvdReadDone});
    add(settle());
    add(" " + state(b1) + state(b2) + state(b3) + " " + num(guest::load32(b1 + hle::kDvdTransferred)));
    step("refused");
    // A block queued again before its read completed: the second is refused
    // and leaves the block's words as the first wrote them; the first
    // completes.
    std::memset(guest::ramAt(buf2), 0, sample::kFileBufferSize);
    hle::holdDvdWorker(true);
    add(num(read(b1, buf1, 0)));
    add(num(read(b1, buf2, 1)));
    const auto words = [&] {
      std::string text;
      for (uint32_t at : {hle::kDvdOffset, hle::kDvdLength, hle::kDvdDestination, hle::kDvdCallback,
                          hle::kDvdFileCallback})
        text += " " + num(guest::load32(b1 + at));
      return text;
    };
    const std::string pending = words();
    add(num(call(ctx, "DVDReadAsyncPrio", {b1, buf2, 64, 0x40, sample::kDvdCancelDone})));
    add(num(call(ctx, "DVDReadAbsAsyncPrio", {b1, buf2, 64, 0x80, sample::kDvdCancelDone})));
    add(words() == pending ? " kept" : " rewritten:" + words() + " instead of" + pending);
    hle::holdDvdWorker(false);
    add(" " + settle());
    add(" " + state(b1));
    add(guestZero(buf2, sample::kFileBufferSize) ? " untouched" : " copied");
    step("twice");

    add(num(call(ctx, "DVDGetDriveStatus", {})) + " " + num(call(ctx, "DVDCheckDisk", {})));
    step("idle");
    return r;
  });
  ASSERT_TRUE(child.finished) << child.log;
  EXPECT_EQ(child.output,
            "order 111 0:512 80:40 00 40 exact; "
            "cancel queued 010 0:512 80:40 10 untouched; "
            "read again 40:40 0 40 old-untouched new-exact; "
            "cancel done 10 calls 2 00; "
            "relative 0:64 32 exact; "
            "empty 0:0 0; "
            "refused 0:-1 40:-1 80:-1 -1-1-1 0; "
            "twice 1000 kept 0:512 0 untouched; "
            "idle 0 1; ")
      << child.log;
  EXPECT_NE(child.log.find("refused: longer than 24 MiB"), std::string::npos) << child.log;
  EXPECT_NE(child.log.find("refused: destination outside guest memory"), std::string::npos);
  EXPECT_NE(child.log.find("DVD read failed: offset"), std::string::npos);
  EXPECT_NE(child.log.find("the block's previous read has not completed"), std::string::npos);
}

}  // namespace
