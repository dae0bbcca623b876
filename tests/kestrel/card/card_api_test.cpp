#include "kestrel/card/card_api.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "card_test_util.h"
#include "kestrel/config.h"

namespace kestrel::card {
namespace {

using namespace test;


// A fresh library whose configuration path is a temporary folder.
class CardApi : public testing::Test {
protected:
  void SetUp() override {
    detail::reset_card_library();
    base_ = folder_.path().string() + "/";
    savedConfigPath_ = library_config().configPath;
    library_config().configPath = base_.c_str();
  }
  void TearDown() override {
    detail::reset_card_library();
    library_config().configPath = savedConfigPath_;
  }

  TempFolder folder_;
  std::string base_;
  const char* savedConfigPath_ = nullptr;
};

// Catches a wrong region letter or path layout.
TEST_F(CardApi, DefaultPathsFollowRegionAndKind) {
  EXPECT_EQ(card_region("GAMP"), "EUR");
  EXPECT_EQ(card_region("GAMJ"), "JAP");
  EXPECT_EQ(card_region("GAME"), "USA");
  EXPECT_EQ(card_region("GAMX"), "USA");
  EXPECT_EQ(card_region("GAM"), "");
  EXPECT_EQ(card_region(nullptr), "");
  const fs::path base = "/data/";
  EXPECT_EQ(default_card_path(base, "GAME", 1, 0), fs::path("/data/USA/Card A"));
  EXPECT_EQ(default_card_path(base, "GAME", 1, 1), fs::path("/data/USA/Card B"));
  EXPECT_EQ(default_card_path(base, "GAME", 2, 0), fs::path("/data/MemoryCardA.USA.raw"));
  EXPECT_EQ(default_card_path(base, "GAMP", 2, 1), fs::path("/data/MemoryCardB.EUR.raw"));
  EXPECT_TRUE(default_card_path(base, "GAM", 1, 0).empty());
  EXPECT_TRUE(default_card_path({}, "GAME", 1, 0).empty());
}

// Catches a path query that overruns a small buffer or answers for kinds
// and slots that do not exist.
TEST_F(CardApi, GetPathReportsTheSizeItNeeds) {
  const std::string expected = base_ + "USA/Card A";
  EXPECT_EQ(CARDGetPath("GAME", 1, 0, nullptr, 0), expected.size() + 1);
  std::vector<char> buffer(expected.size(), 'x');
  EXPECT_EQ(CARDGetPath("GAME", 1, 0, buffer.data(), static_cast<uint32_t>(buffer.size())), expected.size() + 1);
  EXPECT_EQ(buffer[0], '\0');
  buffer.resize(expected.size() + 1);
  CARDGetPath("GAME", 1, 0, buffer.data(), static_cast<uint32_t>(buffer.size()));
  EXPECT_EQ(std::string(buffer.data()), expected);
  EXPECT_EQ(CARDGetPath("GAME", 3, 0, buffer.data(), 64), 0u);
  EXPECT_EQ(CARDGetPath("GAME", 1, 2, buffer.data(), 64), 0u);
  EXPECT_EQ(CARDGetPathKind(0), 0);  // before CARDInit
}

// Catches a channel that indexes past the two slots (or below them), and a
// call before CARDInit that reaches a missing back end.
TEST_F(CardApi, ChannelsOutsideTheSlotsAreRefused) {
  CARDFileInfo info{};
  CARDStat stat{};
  uint8_t buffer[16] = {};
  const auto everyCall = [&](int32_t chan) {
    info.chan = chan;
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    uint16_t u16 = 0;
    return std::vector<int32_t>{
        CARDMount(chan), CARDCheck(chan), CARDCheckEx(chan, nullptr), CARDGetResultCode(chan),
        CARDFormat(chan), CARDFreeBlocks(chan, nullptr, nullptr), CARDGetSectorSize(chan, &u32),
        CARDGetSerialNo(chan, &u64), CARDGetEncoding(chan, &u16), CARDCreate(chan, "a", kBlockSize, &info),
        CARDOpen(chan, "a", &info), CARDFastOpen(chan, 0, &info), CARDClose(&info),
        CARDRead(&info, buffer, 16, 0), CARDWrite(&info, buffer, 16, 0), CARDDelete(chan, "a"),
        CARDFastDelete(chan, 0), CARDRename(chan, "a", "b"), CARDGetStatus(chan, 0, &stat),
        CARDSetStatus(chan, 0, &stat), CARDProbeEx(chan, nullptr, nullptr), CARDCheckAsync(chan, nullptr),
        CARDCheckExAsync(chan, nullptr, nullptr), CARDReadAsync(&info, buffer, 16, 0, nullptr),
        CARDGetXferredBytes(chan), CARDGetMemSize(chan, &u16)};
  };
  for (int32_t chan : {2, -1, 0x7FFFFFFF, INT32_MIN}) {
    for (int32_t result : everyCall(chan)) EXPECT_EQ(result, -128) << chan;
    EXPECT_FALSE(CARDProbe(chan));
  }
  // Before CARDInit: no back end, no card, and nothing crashes.
  for (int32_t result : everyCall(0)) EXPECT_TRUE(result == 0 || result == -3) << result;
  EXPECT_EQ(CARDUnmount(0), -3);
  EXPECT_EQ(CARDUnmount(1), -3);
}

// Catches a CARDInit that skips making card A, makes card B, or runs twice.
TEST_F(CardApi, InitMakesCardAOnce) {
  LogRecorder log;
  CARDInit("GAME", "01");
  CARDInit("GAME", "01");
  EXPECT_TRUE(fs::is_directory(folder_.path() / "USA" / "Card A"));
  EXPECT_FALSE(fs::exists(folder_.path() / "USA" / "Card B"));
  int banners = 0;
  for (const LogLine& line : LogRecorder::lines()) banners += line.text.rfind("CARD API Initialized BUILT <", 0) == 0;
  EXPECT_EQ(banners, 1);
  EXPECT_TRUE(CARDProbe(0));
  EXPECT_FALSE(CARDProbe(1));
  EXPECT_EQ(CARDCheck(0), 0);
  EXPECT_EQ(CARDGetPathKind(0), 1);
}

// Catches SetBasePath or DetectDolphin taking effect after the cards are open.
TEST_F(CardApi, PathSettersAfterInitAreFatal) {
  CARDInit("GAME", "01");
  EXPECT_DEATH(CARDSetBasePath("/tmp", 0), "CARDSetBasePath\\(\\) called after CARDInit\\(\\)!");
  EXPECT_DEATH(CARDDetectDolphin(0), "CARDDetectDolphin\\(\\) called after CARDInit\\(\\)!");
}

int32_t g_callbackChan = -99, g_callbackResult = -99, g_callbacks = 0;
void record_callback(int32_t chan, int32_t result) {
  g_callbackChan = chan;
  g_callbackResult = result;
  ++g_callbacks;
}

// One save's life through the SDK functions, on each back end.
class CardApiBackEnd : public CardApi, public testing::WithParamInterface<int32_t> {};

// Catches an operation that is not committed, a file information that is
// filled wrongly or changed by a transfer, status fields lost between the
// calls, and asynchronous calls that do not call back at once.
TEST_P(CardApiBackEnd, SaveLifeCycle) {
  CARDSetBackendKind(GetParam());
  CARDInit("GAME", "01");
  ASSERT_EQ(CARDCheck(0), 0);
  CARDFileInfo info{};
  info.length = 77;
  g_callbacks = 0;
  ASSERT_EQ(CARDCreateAsync(0, "save", 2 * kBlockSize, &info, record_callback), 0);
  EXPECT_EQ(g_callbacks, 1);
  EXPECT_EQ(g_callbackResult, 0);
  EXPECT_EQ(info.chan, 0);
  EXPECT_EQ(info.offset, 0);
  EXPECT_EQ(info.length, 77);  // passed through untouched

  LogRecorder log;
  CARDFileInfo other{};
  EXPECT_EQ(CARDCreate(0, "save", kBlockSize, &other), -7);
  EXPECT_TRUE(log.contains(3, "Failed to create file: save"));

  std::vector<uint8_t> data(2 * kBlockSize);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 3);
  ASSERT_EQ(CARDWriteAsync(&info, data.data(), 2 * kBlockSize, 0, record_callback), 0);
  EXPECT_EQ(g_callbacks, 2);
  ASSERT_EQ(CARDWrite(&info, data.data() + 100, 50, kBlockSize - 20), 0);
  std::memcpy(&data[kBlockSize - 20], data.data() + 100, 50);
  EXPECT_EQ(info.offset, 0);
  EXPECT_EQ(CARDWrite(&info, data.data(), 16, 2 * kBlockSize - 8), -11);
  std::vector<uint8_t> back(2 * kBlockSize);
  ASSERT_EQ(CARDRead(&info, back.data(), 2 * kBlockSize, 0), 0);
  EXPECT_EQ(back, data);

  CARDStat stat{};
  ASSERT_EQ(CARDGetStatus(0, info.fileNo, &stat), 0);
  EXPECT_EQ(std::string(stat.fileName), "save");
  EXPECT_EQ(stat.length, 2 * kBlockSize);
  stat.commentAddr = 0x20;
  stat.iconAddr = 0;
  stat.bannerFormat = 2;
  ASSERT_EQ(CARDSetStatusAsync(0, info.fileNo, &stat, record_callback), 0);
  ASSERT_EQ(CARDClose(&info), 0);
  ASSERT_EQ(CARDRenameAsync(0, "save", "kept", record_callback), 0);
  EXPECT_EQ(CARDOpen(0, "save", &info), -4);
  EXPECT_TRUE(log.contains(1, "Failed to open file: save"));  // an absent save is no error

  // What a later run finds: reopen the card from its files.
  ASSERT_TRUE(CARDReloadCard(0));
  ASSERT_EQ(CARDOpen(0, "kept", &info), 0);
  CARDStat again{};
  ASSERT_EQ(CARDGetStatus(0, info.fileNo, &again), 0);
  EXPECT_EQ(again.commentAddr, 0x20u);
  EXPECT_EQ(again.offsetBanner, 0u);
  EXPECT_EQ(again.offsetBannerTlut, 6144u);
  ASSERT_EQ(CARDRead(&info, back.data(), 2 * kBlockSize, 0), 0);
  EXPECT_EQ(back, data);

  int32_t bytes = 0, files = 0;
  EXPECT_EQ(CARDFreeBlocks(0, &bytes, &files), 0);
  EXPECT_EQ(files, 126);
  ASSERT_EQ(CARDFastDeleteAsync(0, info.fileNo, record_callback), 0);
  EXPECT_EQ(g_callbacks, 5);
  CARDFreeBlocks(0, nullptr, &files);
  EXPECT_EQ(files, 127);
  EXPECT_EQ(CARDDeleteAsync(0, "kept", record_callback), -4);
  EXPECT_EQ(g_callbackResult, -4);

  uint32_t sector = 0;
  EXPECT_EQ(CARDGetSectorSize(0, &sector), 0);
  EXPECT_EQ(sector, kBlockSize);
  EXPECT_EQ(CARDGetSectorSize(0, nullptr), 0);
  int32_t memSize = 0;
  EXPECT_EQ(CARDProbeEx(0, &memSize, nullptr), 0);
  EXPECT_EQ(memSize, 128);
}

INSTANTIATE_TEST_SUITE_P(Both, CardApiBackEnd, testing::Values(kBackendGciFolder, kBackendRawImage),
                         [](const auto& info) { return info.param == kBackendGciFolder ? "GciFolder" : "RawImage"; });

// Catches a raw slot whose image has gone being used as if it were there.
TEST_F(CardApi, RawImageThatVanishedIsNoCard) {
  CARDSetBackendKind(kBackendRawImage);
  CARDInit("GAME", "01");
  const fs::path image = folder_.path() / "MemoryCardA.USA.raw";
  ASSERT_EQ(fs::file_size(image), 16u << 20);
  EXPECT_EQ(CARDCheck(0), 0);
  fs::remove(image);
  EXPECT_EQ(CARDCheck(0), -3);
  CARDFileInfo info{};
  EXPECT_EQ(CARDCreate(0, "x", kBlockSize, &info), -3);
}

void collect(const char* name, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(name); }

// Catches tools that leave no image to import into, list other games'
// files, or export bytes that differ from what was imported.
TEST_F(CardApi, RawToolsWorkOnTheirOwnImage) {
  const std::string image = (folder_.path() / "tools.raw").string();
  std::vector<uint8_t> gci = gci_bytes("GAME", "01", "first", 1, 0x5A);
  std::vector<uint8_t> foreign = gci_bytes("OTHR", "02", "theirs", 2, 0x11);
  ASSERT_TRUE(CARDRawImportGci(image.c_str(), gci.data(), static_cast<uint32_t>(gci.size()), false));
  ASSERT_TRUE(CARDRawImportGci(image.c_str(), foreign.data(), static_cast<uint32_t>(foreign.size()), false));
  std::vector<std::string> names;
  ASSERT_TRUE(CARDRawListFiles(image.c_str(), "GAME", "01", collect, &names));
  EXPECT_EQ(names, std::vector<std::string>{"first"});
  EXPECT_FALSE(CARDRawListFiles(image.c_str(), "GAM", "01", collect, &names));

  const uint32_t size = CARDRawExportGci(image.c_str(), "GAME", "01", "first", nullptr, 0);
  ASSERT_EQ(size, gci.size());
  std::vector<uint8_t> out(size);
  ASSERT_EQ(CARDRawExportGci(image.c_str(), "GAME", "01", "first", out.data(), size), size);
  EXPECT_EQ(out, gci);
  EXPECT_EQ(CARDRawExportGci(image.c_str(), "GAME", "01", "absent", out.data(), size), 0u);

  // Exported from one card and imported into another, a save comes back the
  // same but for its first block, which the entry keeps as stored on each card.
  const std::string second = (folder_.path() / "second.raw").string();
  std::vector<uint8_t> theirs(CARDRawExportGci(image.c_str(), "OTHR", "02", "theirs", nullptr, 0));
  ASSERT_EQ(CARDRawExportGci(image.c_str(), "OTHR", "02", "theirs", theirs.data(), static_cast<uint32_t>(theirs.size())),
            foreign.size());
  EXPECT_EQ(theirs[0x36] << 8 | theirs[0x37], 6);  // after "first"
  ASSERT_TRUE(CARDRawImportGci(second.c_str(), theirs.data(), static_cast<uint32_t>(theirs.size()), false));
  std::vector<uint8_t> again(theirs.size());
  ASSERT_EQ(CARDRawExportGci(second.c_str(), "OTHR", "02", "theirs", again.data(), static_cast<uint32_t>(again.size())),
            again.size());
  EXPECT_EQ(again, foreign);
  theirs[0x37] = 5;
  EXPECT_EQ(again, theirs);

  EXPECT_TRUE(CARDRawDeleteFile(image.c_str(), "GAME", "01", "first"));
  EXPECT_FALSE(CARDRawDeleteFile(image.c_str(), "GAME", "01", "first"));
  names.clear();
  ASSERT_TRUE(CARDRawListFiles(image.c_str(), "OTHR", "02", collect, &names));
  EXPECT_EQ(names, std::vector<std::string>{"theirs"});
}

}  // namespace
}  // namespace kestrel::card
