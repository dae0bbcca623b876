#include "hle/card_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/card/card_api.h"
#include "kestrel/config.h"
#include "runtime/hle_registry.h"
#include "runtime/hw.h"
#include "runtime/vi.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "sample/layout.h"
#include "sample/save_layout.h"
#include "tests/src/runtime/guest_scenario.h"
#include "tests/support/disc_images.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using qvtest::runInChild;
using qvtest::call;

const fs::path kCardChecker = fs::path(QV_SOURCE_DIR) / "tests/kestrel/card/card_check.py";

// Guest memory, the sample module and the CARD service as boot leaves them
// (the sample disc's header, game "PSQU" and maker "42", at the start of
// RAM), with the card library's configuration path in `data`.
std::string prepare(const fs::path& data, int32_t backEnd) {
  static std::string configPath;
  configPath = data.string() + "/";
  kestrel::library_config().configPath = configPath.c_str();
  kestrel::card::CARDSetBackendKind(backEnd);
  hle::initCard();
  std::string error;
  return qvtest::prepareGuest(&error) ? std::string() : "module: " + error;
}

// The save log as "TAG:result" words.
std::string saveLog() {
  std::string text;
  const uint32_t count = guest::load32(sample::kSaveLog);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t word = guest::load32(sample::kSaveLog + 4 + 4 * i);
    char item[16];
    std::snprintf(item, sizeof item, "%s%c%c:%d", text.empty() ? "" : " ", static_cast<char>(word >> 24),
                  static_cast<char>(word >> 16), static_cast<int16_t>(word & 0xFFFF));
    text += item;
  }
  return text;
}

int runChecker(const fs::path& file) {
  const std::string command = "python3 '" + kCardChecker.string() + "' '" + file.string() + "' >&2";
  return std::system(command.c_str());
}

constexpr const char kStart[] = "PX:0 MT:0 CK:0 SN:0 FB:0";
constexpr const char kRound[] = "CR:0 CB:0 WR:0 CB:0 RD:0 CB:0 VF:0 GS:0 SS:0 CB:0 CL:0 %s OP:0 RS:0 VF:0 CL:0";

// The first round finds no save to move aside; later ones move it aside,
// put the new one in its place and only then delete the old one.
std::string round(bool first) {
  char text[200];
  std::snprintf(text, sizeof text, kRound, first ? "RO:-4 RN:0 CB:0" : "RO:0 CB:0 RN:0 CB:0 DO:0");
  return text;
}

class SampleSaves : public testing::TestWithParam<int32_t> {};

// Catches a CARD path that loses data or a completion between the game and
// the card: the sample saves when its alarm first fires (brought forward from
// a minute) and on the button, under the real retrace and alarm threads,
// reads every save back, and the card it leaves passes the independent checker.
TEST_P(SampleSaves, SaveOnTheAlarmAndOnTheButton) {
  qvtest::TempDir data;
  const bool raw = GetParam() == kestrel::card::kBackendRawImage;
  const qvtest::ChildResult child = runInChild([&] {
    if (std::string error = prepare(data.path(), GetParam()); !error.empty()) return error;
    guest::store32(sample::kRoundLimit, 2);
    guest::store32(sample::kFirstSaveDelay, 4050000);  // 0.1 s, then a minute
    hw::init();
    hw::startViRetrace();
    qvtest::GameThread game(sample::kSaveLoop);
    if (!qvtest::waitUntil([] { return qvtest::whileGameRuns([] { return guest::load32(sample::kRoundsDone) == 1; }); }))
      return "STUCK in the first round: " + saveLog();
    qvtest::whileGameRuns([] { guest::store32(sample::kSaveButton, 1); });
    if (!qvtest::waitUntil([&] { return game.returned(); }, std::chrono::milliseconds(15000)))
      return "STUCK in the second round: " + saveLog();
    char outputs[96];
    std::snprintf(outputs, sizeof outputs, " | size %u sector %u serial %08X%08X", guest::load32(sample::kOutWords),
                  guest::load32(sample::kOutWords + 4), guest::load32(sample::kSerialOut),
                  guest::load32(sample::kSerialOut + 4));
    return saveLog() + outputs;
  });
  ASSERT_TRUE(child.finished) << child.log;
  const std::string expected = std::string(kStart) + " AL:0 " + round(true) + " BT:0 " + round(false);
  ASSERT_EQ(child.output.substr(0, expected.size()), expected) << child.log;
  const std::string outputs = child.output.substr(expected.size());
  EXPECT_EQ(outputs.substr(0, 26), " | size 128 sector 8192 se");
  if (!raw) {
    EXPECT_EQ(outputs, " | size 128 sector 8192 serial 5053515400000001");
  }
  EXPECT_NE(child.log.find("memory card A: "), std::string::npos) << child.log;

  // The card holds round 2's save under its final name, and nothing else.
  const fs::path card = raw ? data.path() / "MemoryCardA.USA.raw" : data.path() / "USA" / "Card A";
  std::vector<uint8_t> save;
  if (raw) {
    save.resize(64 + sample::kSaveSize);
    ASSERT_EQ(kestrel::card::CARDRawExportGci(card.c_str(), "PSQU", "42", sample::kSaveFileName, save.data(),
                                              static_cast<uint32_t>(save.size())),
              save.size());
    EXPECT_EQ(kestrel::card::CARDRawExportGci(card.c_str(), "PSQU", "42", sample::kTempFileName, nullptr, 0), 0u);
    EXPECT_EQ(kestrel::card::CARDRawExportGci(card.c_str(), "PSQU", "42", sample::kOldFileName, nullptr, 0), 0u);
  } else {
    save = qvtest::readBytes(card / "42-PSQU-psqt.sav.gci");
    EXPECT_FALSE(fs::exists(card / "42-PSQU-psqt.tmp.gci"));
    EXPECT_FALSE(fs::exists(card / "42-PSQU-psqt.old.gci"));
    EXPECT_TRUE(fs::exists(card / "_deleted" / "42-PSQU-psqt.old.gci"));  // round 1's save
  }
  ASSERT_EQ(save.size(), 64 + sample::kSaveSize);
  // The game's state (the round and the cube's offset, still in the middle), then the filler.
  const std::vector<uint8_t> state = {'Q', 'V', 'S', 'V', 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(save.begin() + 64, save.begin() + 64 + sample::kSaveStateSize), state);
  for (uint32_t i = sample::kSaveStateSize; i < sample::kSaveSize; ++i)
    ASSERT_EQ(save[64 + i], sample::saveByte(2, i)) << i;
  EXPECT_EQ(save[0x3F], sample::kSaveStateSize);  // the comment address the game set
  EXPECT_EQ(runChecker(raw ? card : card / "42-PSQU-psqt.sav.gci"), 0);
}

INSTANTIATE_TEST_SUITE_P(Card, SampleSaves,
                         testing::Values(kestrel::card::kBackendGciFolder, kestrel::card::kBackendRawImage),
                         [](const auto& info) {
                           return info.param == kestrel::card::kBackendGciFolder ? "GciFolder" : "RawImage";
                         });

// Catches handlers that crash or write through bad guest addresses: a game
// that calls CARDRead first, channels other than 0, output pointers of 0,
// buffers in register space, and callbacks of calls that failed.
TEST(CardService, GuestArgumentsAreChecked) {
  qvtest::TempDir data;
  const qvtest::ChildResult child = runInChild([&]() -> std::string {
    if (std::string error = prepare(data.path(), kestrel::card::kBackendGciFolder); !error.empty()) return error;
    guest::Ctx ctx{};
    ctx.gpr[1] = sample::kStackTop;
    const uint32_t info = sample::kFileInfo, out = sample::kOutWords, buffer = sample::kReadBuffer;
    std::string r;
    const auto note = [&](const char* what, int32_t value) { r += std::string(what) + "=" + std::to_string(value) + " "; };

    note("readFirst", call(ctx, "CARDRead", {info, buffer, 16, 0}));
    note("chan1", call(ctx, "CARDCheck", {1}));
    note("chanNeg", call(ctx, "CARDGetSectorSize", {0xFFFFFFFF, out}));
    guest::store32(info, 0xFFFFFFFF);  // a record whose channel is -1
    note("recordChanNeg", call(ctx, "CARDRead", {info, buffer, 16, 0}));
    note("sectorToZero", call(ctx, "CARDGetSectorSize", {0, 0}));
    note("serialToZero", call(ctx, "CARDGetSerialNo", {0, 0}));
    r += std::string(reinterpret_cast<const char*>(guest::ramAt(0x80000000)), 4) + " ";
    guest::store32(out, 0xAAAAAAAA);
    note("probeNoSize", call(ctx, "CARDProbeEx", {0, 0, out + 4}));
    note("sizeUntouched", guest::load32(out) == 0xAAAAAAAA);
    note("sector", static_cast<int32_t>(guest::load32(out + 4)));
    note("serial", call(ctx, "CARDGetSerialNo", {0, out}));
    note("serialHigh", guest::load32(out) == 0x50535154);
    note("serialLow", static_cast<int32_t>(guest::load32(out + 4)));

    guest::store32(sample::kTempName, 0x6E657700);  // "new"
    for (uint32_t i = 0; i < 20; i += 4) guest::store32(info + i, 0x11111111);
    note("openMissing", call(ctx, "CARDOpen", {0, sample::kTempName, info}));
    note("recordUntouched", guest::load32(info + 4) == 0x11111111);
    note("createToMmio", call(ctx, "CARDCreate", {0, sample::kTempName, 8192, 0xCC003000}));
    note("nameInMmio", call(ctx, "CARDCreate", {0, 0xCC003000, 8192, info}));
    note("create", call(ctx, "CARDCreateAsync", {0, sample::kTempName, 8192, info, sample::kCardDone}));
    note("recordChan", static_cast<int32_t>(guest::load32(info)));
    note("createAgain", call(ctx, "CARDCreateAsync", {0, sample::kTempName, 8192, info, sample::kCardDone}));
    note("writeFromMmio", call(ctx, "CARDWrite", {info, 0xCC003000, 16, 0}));
    note("readToMmio", call(ctx, "CARDReadAsync", {info, 0xCC003000, 16, 0, sample::kCardDone}));
    note("readPastRam", call(ctx, "CARDRead", {info, 0x81FFFFF0, 32, 0}));
    sched::deliverInterrupts(ctx);
    note("completions", static_cast<int32_t>(guest::load32(sample::kCompletions)));
    note("completion", static_cast<int32_t>(guest::load32(sample::kLastCompletion)));
    note("close", call(ctx, "CARDClose", {info}));
    note("closeAgain", call(ctx, "CARDClose", {info}));
    note("unmount", call(ctx, "CARDUnmount", {0}));
    return r;
  });
  ASSERT_TRUE(child.finished) << child.log;
  EXPECT_EQ(child.output,
            "readFirst=-3 chan1=-3 chanNeg=-3 recordChanNeg=-128 sectorToZero=0 serialToZero=0 PSQU "
            "probeNoSize=0 sizeUntouched=1 sector=8192 serial=0 serialHigh=1 serialLow=1 "
            "openMissing=-4 recordUntouched=1 createToMmio=-128 nameInMmio=-128 create=0 recordChan=0 "
            "createAgain=-7 writeFromMmio=-128 readToMmio=-128 readPastRam=-128 completions=1 completion=0 "
            "close=0 closeAgain=-4 unmount=0 ")
      << child.log;
  // Card A's folder is made and announced once.
  const std::string announce = "memory card A: " + data.path().string() + "/USA/Card A (game PSQU, maker 42)";
  EXPECT_EQ(child.log.find(announce), child.log.rfind(announce)) << child.log;
  EXPECT_NE(child.log.find(announce), std::string::npos) << child.log;
}

}  // namespace

namespace {

// Catches records written over (or read from) the disc header: address 0 is
// the start of RAM, so an output record of 0 is skipped and a status input
// of 0 is refused.
TEST(CardService, RecordsAtAddressZeroAreSkipped) {
  qvtest::TempDir data;
  const qvtest::ChildResult child = runInChild([&]() -> std::string {
    if (std::string error = prepare(data.path(), kestrel::card::kBackendGciFolder); !error.empty()) return error;
    guest::Ctx ctx{};
    ctx.gpr[1] = sample::kStackTop;
    const std::vector<uint8_t> header(guest::ramAt(0x80000000), guest::ramAt(0x80000000) + 0x100);
    const uint32_t info = sample::kFileInfo;
    std::string r;
    const auto note = [&](const char* what, int32_t value) { r += std::string(what) + "=" + std::to_string(value) + " "; };
    guest::store32(sample::kTempName, 0x6E657700);  // "new"
    note("createNoRecord", call(ctx, "CARDCreate", {0, sample::kTempName, 8192, 0}));
    note("openNoRecord", call(ctx, "CARDOpen", {0, sample::kTempName, 0}));
    note("open", call(ctx, "CARDOpen", {0, sample::kTempName, info}));
    const uint32_t fileNo = guest::load32(info + 4);
    note("statusNoRecord", call(ctx, "CARDGetStatus", {0, fileNo, 0}));
    note("setStatusNoRecord", call(ctx, "CARDSetStatus", {0, fileNo, 0}));
    note("setStatusAsyncNoRecord", call(ctx, "CARDSetStatusAsync", {0, fileNo, 0, sample::kCardDone}));
    note("closeNoRecord", call(ctx, "CARDClose", {0}));
    note("readNoRecord", call(ctx, "CARDRead", {0, sample::kReadBuffer, 16, 0}));
    note("headerKept", std::equal(header.begin(), header.end(), guest::ramAt(0x80000000)));
    note("close", call(ctx, "CARDClose", {info}));
    return r;
  });
  ASSERT_TRUE(child.finished) << child.log;
  EXPECT_EQ(child.output,
            "createNoRecord=0 openNoRecord=0 open=0 statusNoRecord=0 setStatusNoRecord=-128 "
            "setStatusAsyncNoRecord=-128 closeNoRecord=-128 readNoRecord=-128 headerKept=1 close=0 ")
      << child.log;
}

}  // namespace

namespace {

// Catches a shutdown that ends the process inside a card write: it waits for
// the call in progress, and no later call starts.
TEST(CardService, ShutdownLetsTheCallInProgressFinish) {
  qvtest::TempDir data;
  const qvtest::ChildResult child = runInChild([&]() -> std::string {
    if (std::string error = prepare(data.path(), kestrel::card::kBackendRawImage); !error.empty()) return error;
    guest::Ctx ctx{};
    ctx.gpr[1] = sample::kStackTop;
    guest::store32(sample::kTempName, 0x6E657700);  // "new"
    if (call(ctx, "CARDCreate", {0, sample::kTempName, 8192, sample::kFileInfo}) != 0) return std::string("create");
    std::atomic<int> calls{0};
    std::thread([&] {
      guest::Ctx writer{};
      for (;;) {
        call(writer, "CARDWrite", {sample::kFileInfo, sample::kWriteBuffer, 8192, 0});
        ++calls;
      }
    }).detach();
    if (!qvtest::waitUntil([&] { return calls.load() >= 3; })) return std::string("no writes");
    const bool ended = hle::endCardOperations(std::chrono::seconds(20));
    const int atEnd = calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // time for calls that should not run
    // The call in progress at the end may count itself after it.
    return "ended=" + std::to_string(ended) + " more=" + (calls.load() - atEnd <= 1 ? "0" : "many");
  });
  ASSERT_TRUE(child.finished) << child.log;
  EXPECT_EQ(child.output, "ended=1 more=0") << child.log;
  EXPECT_EQ(runChecker(data.path() / "MemoryCardA.USA.raw"), 0);
}

}  // namespace

namespace {

// Catches a save round that deletes the old save before the new one is in
// place: the game saving round after round is killed at points spread over
// its rounds, and each time the card holds a whole save under the save's name
// or the previous one's. (The host presses the button in guest memory beside
// the running game, as SampleSaves does: not a suite for the race detector.)
TEST(CardSaveDurability, AKilledSaveRoundLeavesAWholeSave) {
  for (int kill = 0; kill < 8; ++kill) {
    SCOPED_TRACE(kill);
    qvtest::TempDir data;
    const qvtest::ChildResult child = runInChild([&] {
      if (std::string error = prepare(data.path(), kestrel::card::kBackendGciFolder); !error.empty()) return error;
      guest::store32(sample::kFirstSaveDelay, 405000);  // 10 ms, then rounds on the button
      hw::init();
      hw::startViRetrace();
      qvtest::GameThread game(sample::kSaveLoop);
      if (!qvtest::waitUntil([] { return guest::load32(sample::kRoundsDone) >= 1; }))
        return "STUCK in the first round: " + saveLog();
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(23 * kill);
      while (std::chrono::steady_clock::now() < end) guest::store32(sample::kSaveButton, 1);
      std::raise(SIGKILL);
      return std::string("not killed");
    });
    ASSERT_TRUE(!child.finished && WIFSIGNALED(child.status) && WTERMSIG(child.status) == SIGKILL)
        << child.output << child.log;
    const fs::path card = data.path() / "USA" / "Card A";
    bool whole = false;
    for (const char* name : {"42-PSQU-psqt.sav.gci", "42-PSQU-psqt.old.gci"}) {
      if (!fs::exists(card / name)) continue;
      const std::vector<uint8_t> save = qvtest::readBytes(card / name);
      whole |= save.size() == 64 + sample::kSaveSize && save[64] == 'Q' && save[65] == 'V' && save[66] == 'S';
    }
    EXPECT_TRUE(whole) << child.log;
  }
}

}  // namespace
