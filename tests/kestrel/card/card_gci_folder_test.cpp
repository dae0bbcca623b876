#include "kestrel/card/card_gci_folder.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "card_test_util.h"
#include "tests/support/fsync_spy.h"
#include "util/atomic_file_writer.h"

namespace kestrel::card {
namespace {

using namespace test;

class GciFolderTest : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(folder);
    card.set_identity("GAME", "01");
  }
  void put(const std::string& name, const std::vector<uint8_t>& bytes) { write_bytes(folder / name, bytes); }
  std::vector<std::string> deleted_files() const {
    std::vector<std::string> names;
    if (!fs::exists(folder / "_deleted")) return names;
    for (const auto& item : fs::directory_iterator(folder / "_deleted")) names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempFolder temp;
  fs::path folder = temp.path() / "Card A";
  CardGciFolder card;
};

// Catches a scan that takes files it must ignore, or refuses saves of other
// games; files the player put there and that are not used are named at
// warning level; leftovers of interrupted saves are removed, lookalikes kept.
TEST_F(GciFolderTest, MountKeepsValidSavesOnly) {
  LogRecorder log;
  put("01-GAME-save1.gci", gci_bytes("GAME", "01", "save1", 1));
  put("01-OTHR-theirs.gci", gci_bytes("OTHR", "01", "theirs", 2));  // another game: kept
  put("01-GAME-upper.GCI", gci_bytes("GAME", "01", "upper", 1));
  put("01_GAME-bad.gci", gci_bytes("GAME", "01", "bad", 1));
  put("01-GAME-x.gci", gci_bytes("GAME", "01", "y", 1));            // header names another save
  put("01-GAME-save1.gci.tmp-123", gci_bytes("GAME", "01", "save1", 1, 0xEE));  // left by a crash
  put("01-GAME-save1.gci.tmp-0123", {1});  // not a number the writer makes
  put("notes.txt.tmp-5", {1});             // not a save's
  put("notes.txt", {1, 2, 3});
  fs::create_directories(folder / "_deleted");
  write_bytes(folder / "_deleted" / "01-GAME-old.gci", gci_bytes("GAME", "01", "old", 1));

  ASSERT_TRUE(card.open(folder));
  EXPECT_EQ(card.status(), 0);
  std::set<std::string> names;
  for (const GciEntry& e : card.entries()) names.insert(e.fileName);
  EXPECT_EQ(names, (std::set<std::string>{"01-GAME-save1.gci", "01-OTHR-theirs.gci"}));
  EXPECT_TRUE(log.contains(2, "Ignoring GCI file with a noncanonical filename: '" +
                                  (folder / "01_GAME-bad.gci").string() + "'"));
  EXPECT_TRUE(log.contains(2, "Ignoring GCI file whose filename does not match its CARD identity: '" +
                                  (folder / "01-GAME-x.gci").string() + "'"));
  EXPECT_FALSE(fs::exists(folder / "01-GAME-save1.gci.tmp-123"));
  EXPECT_TRUE(log.contains(1, "removed 1 file left by interrupted writes in " + folder.string()));
  EXPECT_TRUE(fs::exists(folder / "01-GAME-save1.gci.tmp-0123"));
  EXPECT_TRUE(fs::exists(folder / "notes.txt.tmp-5"));

  FileHandle h;
  EXPECT_EQ(card.open_file("theirs", &h), CARD_RESULT_NOFILE);  // identity filter at look-up
  EXPECT_EQ(card.open_file("save1", &h), 0);
  EXPECT_EQ(h.fileNo >= 0, true);
  EXPECT_TRUE(card.path().empty());
  int32_t bytes = 0, files = 0;
  card.free_space(&bytes, &files);
  EXPECT_EQ(bytes, 0xFF6000 - 3 * 8192);
  EXPECT_EQ(files, 125);

  // The refused file still occupies the name x: opening x must not let a create overwrite it.
  EXPECT_EQ(card.open_file("x", &h), CARD_RESULT_IOERROR);
  EXPECT_TRUE(log.contains(3, "GCI path '01-GAME-x.gci' is occupied by a file that does not match its CARD identity"));
  EXPECT_EQ(card.status(), CARD_RESULT_IOERROR);
  EXPECT_EQ(card.create_file("z", 8192, &h), CARD_RESULT_IOERROR);
  EXPECT_TRUE(card.open(folder));  // a new mount recovers
}

// Catches a damaged save that slips into the card instead of stopping the mount.
TEST_F(GciFolderTest, MountRefusesBadSizes) {
  struct Case { const char* what; size_t size; } cases[] = {
      {"header only", 64}, {"one byte short", 64 + 8191}, {"one block too many", 64 + 2 * 8192}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder);
    fs::create_directories(folder);
    put("01-GAME-good.gci", gci_bytes("GAME", "01", "good", 1));
    std::vector<uint8_t> bad = gci_bytes("GAME", "01", "bad", 1);
    bad.resize(c.size);
    put("01-GAME-bad.gci", bad);
    LogRecorder log;
    EXPECT_FALSE(card.open(folder));
    EXPECT_EQ(card.status(), CARD_RESULT_IOERROR);
    EXPECT_TRUE(card.entries().empty());
    EXPECT_TRUE(log.contains(2, "Invalid GCI file size: '" + (folder / "01-GAME-bad.gci").string() + "'"));
    FileHandle h;
    EXPECT_EQ(card.open_file("good", &h), CARD_RESULT_IOERROR);
  }
  std::vector<uint8_t> zeroBlocks = gci_bytes("GAME", "01", "bad", 0);
  put("01-GAME-bad.gci", zeroBlocks);
  EXPECT_FALSE(card.open(folder));
}

// Catches a missing or plain-file path being taken as a mounted card.
TEST_F(GciFolderTest, MountAndProbeNeedAFolder) {
  EXPECT_FALSE(card.open(temp.path() / "missing"));
  EXPECT_EQ(card.status(), CARD_RESULT_NOCARD);
  put("file.bin", {1});
  EXPECT_FALSE(card.open(folder / "file.bin"));
  EXPECT_EQ(card.status(), CARD_RESULT_NOCARD);
  EXPECT_EQ(card.probe(folder).sizeMbit, 128);
  EXPECT_EQ(card.probe(folder).sectorSize, 8192);
  EXPECT_EQ(card.probe(folder / "file.bin").result, CARD_RESULT_NOCARD);
  FileHandle h;
  EXPECT_EQ(card.create_file("s", 8192, &h), CARD_RESULT_NOCARD);
  // format of a missing folder creates it and readies the card without a scan.
  ASSERT_FALSE(card.open(temp.path() / "new" / "Card B"));
  EXPECT_EQ(card.format(0, 128, 7), 0);
  EXPECT_TRUE(fs::is_directory(temp.path() / "new" / "Card B"));
  uint16_t encoding = 0;
  card.encoding(&encoding);
  EXPECT_EQ(encoding, 7);
  EXPECT_EQ(card.create_file("s", 8192, &h), 0);
  card.close();
  EXPECT_EQ(card.status(), CARD_RESULT_NOCARD);
  EXPECT_EQ(card.format(0, 128, 0), CARD_RESULT_IOERROR);  // no folder path after close
}

// Catches a capacity that lets a 128th save in, at mount or at create.
TEST_F(GciFolderTest, HoldsAtMost127Saves) {
  for (int i = 0; i < 127; ++i) {
    const std::string name = "s" + std::to_string(i);
    put("01-GAME-" + name + ".gci", gci_bytes("GAME", "01", name, 1));
  }
  ASSERT_TRUE(card.open(folder));
  int32_t bytes = 0, files = 0;
  card.free_space(&bytes, &files);
  EXPECT_EQ(files, 0);
  FileHandle h;
  EXPECT_EQ(card.create_file("one-more", 8192, &h), CARD_RESULT_NOENT);
  EXPECT_FALSE(fs::exists(folder / "01-GAME-one-more.gci"));

  put("01-GAME-s127.gci", gci_bytes("GAME", "01", "s127", 1));
  EXPECT_FALSE(card.open(folder));
  EXPECT_EQ(card.status(), CARD_RESULT_BROKEN);
}

// Catches a create that checks in the wrong order or writes a wrong head.
TEST_F(GciFolderTest, CreateChecksAndWritesHead) {
  ASSERT_TRUE(card.open(folder));
  FileHandle h{-1, 0};
  EXPECT_EQ(card.create_file(std::string(33, 'n').c_str(), 8191, &h), CARD_RESULT_NAMETOOLONG);
  EXPECT_EQ(card.create_file("n", 0, &h), CARD_RESULT_FATAL_ERROR);
  EXPECT_EQ(card.create_file("n", 8191, &h), CARD_RESULT_FATAL_ERROR);
  EXPECT_EQ(card.create_file("", 8192, &h), CARD_RESULT_FATAL_ERROR);
  EXPECT_EQ(card.create_file("n", 2044 * 8192, &h), CARD_RESULT_INSSPACE);
  EXPECT_EQ(card.create_file("sa:ve", 2 * 8192, &h), 0);
  EXPECT_EQ(h.fileNo, 0);
  EXPECT_EQ(card.create_file("sa:ve", 8192, &h), CARD_RESULT_EXIST);
  EXPECT_EQ(card.create_file("sa_ve", 8192, &h), CARD_RESULT_EXIST);  // same file name

  const std::vector<uint8_t> file = read_bytes(folder / "01-GAME-sa_ve.gci");
  ASSERT_EQ(file.size(), 64u + 2 * 8192);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 6), "GAME01");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[8])), "sa:ve");
  EXPECT_EQ(file[0x34], 4);                     // public
  EXPECT_EQ(file[0x37], 5);                     // start block
  EXPECT_EQ(file[0x39], 2);                     // block count
  EXPECT_EQ(file[0x33], 1);                     // icon speed
  EXPECT_EQ(file[0x2C], 0xFF);
  EXPECT_EQ(file[0x3F], 0xFF);
  EXPECT_TRUE(std::all_of(file.begin() + 64, file.end(), [](uint8_t b) { return b == 0; }));

  CardGciFolder other;
  other.set_identity("GAME", "01");
  ASSERT_TRUE(other.open(folder));  // the written file passes its own mount
  ASSERT_EQ(other.entries().size(), 1u);
  EXPECT_EQ(other.entries()[0].entry.time, card.entries()[0].entry.time);
}

// Catches transfers outside a save or through handles that were never opened.
TEST_F(GciFolderTest, ReadWriteBoundsAndHandles) {
  ASSERT_TRUE(card.open(folder));
  FileHandle h;
  ASSERT_EQ(card.create_file("data", 8192, &h), 0);
  uint8_t buf[16] = {};
  FileHandle never{0, 0};
  ASSERT_EQ(card.close_file(&h), 0);
  EXPECT_EQ(card.close_file(&h), CARD_RESULT_NOFILE);
  EXPECT_EQ(card.read(&never, buf, 1), CARD_RESULT_NOCARD);
  EXPECT_EQ(card.write(&never, buf, 1), CARD_RESULT_NOCARD);
  ASSERT_EQ(card.open_file("data", &h), 0);

  card.seek(&h, 0, 2);
  EXPECT_EQ(h.offset, 8192);
  EXPECT_EQ(card.read(&h, buf, 0), 0);
  card.seek(&h, 1, 1);
  EXPECT_EQ(card.read(&h, buf, 0), CARD_RESULT_LIMIT);
  card.seek(&h, 8190, 0);
  EXPECT_EQ(card.write(&h, buf, 3), CARD_RESULT_LIMIT);
  h.offset = -1;
  EXPECT_EQ(card.read(&h, buf, 1), CARD_RESULT_LIMIT);
  card.seek(&h, 5, 9);  // unknown whence: unchanged
  EXPECT_EQ(h.offset, -1);

  const uint8_t data[4] = {1, 2, 3, 4};
  card.seek(&h, 8188, 0);
  EXPECT_EQ(card.write(&h, data, 4), 0);
  EXPECT_EQ(h.offset, 8188);  // the folder never advances the offset
  uint8_t back[4] = {};
  EXPECT_EQ(card.read(&h, back, 4), 0);
  EXPECT_EQ(std::memcmp(back, data, 4), 0);
  const std::vector<uint8_t> file = read_bytes(folder / "01-GAME-data.gci");
  EXPECT_EQ(std::memcmp(&file[64 + 8188], data, 4), 0);

  // A save whose file has vanished reads as "no file".
  fs::remove(folder / "01-GAME-data.gci");
  EXPECT_EQ(card.read(&h, back, 4), CARD_RESULT_NOFILE);
  EXPECT_EQ(card.write(&h, data, 4), CARD_RESULT_NOFILE);
  EXPECT_FALSE(fs::exists(folder / "01-GAME-data.gci"));
}

// Catches status changes that are lost, written early, or touch other fields.
TEST_F(GciFolderTest, StatusChangesLandAtCommit) {
  ASSERT_TRUE(card.open(folder));
  FileHandle h;
  ASSERT_EQ(card.create_file("st", 8192, &h), 0);
  CARDStat stat;
  ASSERT_EQ(card.get_status(h.fileNo, &stat), 0);
  EXPECT_EQ(stat.length, 8192u);
  EXPECT_EQ(stat.offsetData, 0xFFFFFFFFu + 64);  // no comment: wraps like the console
  stat.iconAddr = 0;
  stat.bannerFormat = 1;
  stat.commentAddr = 0x20;
  ASSERT_EQ(card.set_status_by_handle(&h, &stat), 0);
  EXPECT_EQ(read_bytes(folder / "01-GAME-st.gci")[0x2C], 0xFF);  // not yet written
  ASSERT_EQ(card.commit(), 0);
  const std::vector<uint8_t> file = read_bytes(folder / "01-GAME-st.gci");
  EXPECT_EQ(file[0x07], 1);
  EXPECT_EQ(file[0x2F], 0);
  EXPECT_EQ(file[0x3F], 0x20);

  CardGciFolder again;
  again.set_identity("GAME", "01");
  ASSERT_TRUE(again.open(folder));
  CARDStat reread;
  ASSERT_EQ(again.get_status(0, &reread), 0);
  EXPECT_EQ(reread.offsetBannerTlut, 3072u);
  EXPECT_EQ(reread.commentAddr, 0x20u);
  EXPECT_EQ(again.get_status(1, &reread), CARD_RESULT_NOFILE);
}

// Catches a failed commit that keeps reporting success or keeps a change the file refused.
TEST_F(GciFolderTest, FailedCommitIsReported) {
  ASSERT_TRUE(card.open(folder));
  FileHandle h;
  ASSERT_EQ(card.create_file("gone", 8192, &h), 0);
  CARDStat stat;
  ASSERT_EQ(card.get_status(h.fileNo, &stat), 0);
  stat.iconAddr = 0;
  ASSERT_EQ(card.set_status(h.fileNo, &stat), 0);
  fs::remove(folder / "01-GAME-gone.gci");
  LogRecorder log;
  EXPECT_EQ(card.commit(), CARD_RESULT_IOERROR);
  EXPECT_EQ(card.status(), CARD_RESULT_IOERROR);  // nothing to fall back on
  EXPECT_FALSE(fs::exists(folder / "01-GAME-gone.gci"));
  const std::vector<LogLine>& lines = LogRecorder::lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const LogLine& line) {
    return line.level == 2 && line.text.rfind("Failed to update GCI file '01-GAME-gone.gci': ", 0) == 0;
  }));
}

// Catches a rename that loses data or pending status, leaves the old file, or overwrites.
TEST_F(GciFolderTest, RenameMovesTheSave) {
  ASSERT_TRUE(card.open(folder));
  FileHandle h;
  ASSERT_EQ(card.create_file("old", 8192, &h), 0);
  const uint8_t data[3] = {7, 8, 9};
  ASSERT_EQ(card.write(&h, data, 3), 0);
  CARDStat stat;
  ASSERT_EQ(card.get_status(h.fileNo, &stat), 0);
  stat.iconSpeed = 3;
  ASSERT_EQ(card.set_status(h.fileNo, &stat), 0);
  const uint32_t time = card.entries()[0].entry.time;
  ASSERT_EQ(card.create_file("taken", 8192, nullptr), 0);

  EXPECT_EQ(card.rename_file("old", std::string(33, 'n').c_str()), CARD_RESULT_NAMETOOLONG);
  EXPECT_EQ(card.rename_file("nothing", "new"), CARD_RESULT_NOFILE);
  EXPECT_EQ(card.rename_file("old", "taken"), CARD_RESULT_EXIST);
  EXPECT_EQ(card.rename_file("old", ""), CARD_RESULT_FATAL_ERROR);
  put("01-GAME-foreign.gci", {1, 2});
  EXPECT_EQ(card.rename_file("old", "foreign"), CARD_RESULT_EXIST);
  EXPECT_EQ(read_bytes(folder / "01-GAME-foreign.gci").size(), 2u);

  ASSERT_EQ(card.rename_file("old", "new"), 0);
  EXPECT_FALSE(fs::exists(folder / "01-GAME-old.gci"));
  const std::vector<uint8_t> file = read_bytes(folder / "01-GAME-new.gci");
  ASSERT_EQ(file.size(), 64u + 8192);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[8])), "new");
  EXPECT_EQ(file[0x33], 3);  // the pending status went along
  EXPECT_EQ(file[64 + 2], 9);
  EXPECT_FALSE(card.entries()[0].dirty);
  EXPECT_EQ(card.entries()[0].entry.time, time);
  EXPECT_EQ(card.read(&h, nullptr, 0), 0);  // the handle still names the save
  FileHandle found;
  EXPECT_EQ(card.open_file("new", &found), 0);
  EXPECT_EQ(found.fileNo, h.fileNo);
}

// Catches a delete that destroys bytes: earlier deleted copies of a name stay
// in "_deleted" beside the new one.
TEST_F(GciFolderTest, DeleteKeepsEveryCopy) {
  ASSERT_TRUE(card.open(folder));
  for (uint8_t round = 1; round <= 3; ++round) {
    FileHandle h;
    ASSERT_EQ(card.create_file("save", 8192, &h), 0);
    ASSERT_EQ(card.write(&h, &round, 1), 0);
    ASSERT_EQ(card.delete_file("save"), 0);
  }
  FileHandle h;
  ASSERT_EQ(card.create_file("keep", 8192, &h), 0);
  EXPECT_EQ(h.fileNo, 0);  // the first deleted slot is reused
  EXPECT_EQ(card.delete_file_by_index(5), CARD_RESULT_NOFILE);
  ASSERT_EQ(card.delete_file_by_handle(&h), 0);
  EXPECT_EQ(card.delete_file_by_handle(&h), CARD_RESULT_NOFILE);

  EXPECT_EQ(deleted_files(), (std::vector<std::string>{"01-GAME-keep.gci", "01-GAME-save (1).gci",
                                                       "01-GAME-save (2).gci", "01-GAME-save.gci"}));
  std::set<uint8_t> rounds;
  for (const char* name : {"01-GAME-save.gci", "01-GAME-save (1).gci", "01-GAME-save (2).gci"}) {
    rounds.insert(read_bytes(folder / "_deleted" / name).at(64));
  }
  EXPECT_EQ(rounds, (std::set<uint8_t>{1, 2, 3}));
  int32_t bytes = 0, files = 0;
  card.free_space(&bytes, &files);
  EXPECT_EQ(files, 127);
  ASSERT_TRUE(card.open(folder));  // "_deleted" is not scanned
  EXPECT_TRUE(card.entries().empty());
}

// Catches deletes that fill the disk with copies, or that keep old copies in
// place of new ones: after twelve deletes of one name the ten newest remain,
// the oldest two are gone, and another name's copies are untouched.
TEST_F(GciFolderTest, DeleteKeepsTheNewestCopiesOfEachName) {
  ASSERT_TRUE(card.open(folder));
  FileHandle other;
  ASSERT_EQ(card.create_file("other", 8192, &other), 0);
  ASSERT_EQ(card.delete_file("other"), 0);
  for (uint8_t round = 1; round <= 12; ++round) {
    FileHandle h;
    ASSERT_EQ(card.create_file("save", 8192, &h), 0);
    ASSERT_EQ(card.write(&h, &round, 1), 0);
    ASSERT_EQ(card.delete_file("save"), 0);
  }
  std::vector<std::string> expected = {"01-GAME-other.gci"};
  for (int copy = 2; copy <= 11; ++copy) expected.push_back("01-GAME-save (" + std::to_string(copy) + ").gci");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(deleted_files(), expected);
  for (int copy = 2; copy <= 11; ++copy) {
    const auto bytes = read_bytes(folder / "_deleted" / ("01-GAME-save (" + std::to_string(copy) + ").gci"));
    EXPECT_EQ(bytes.at(64), copy + 1);
  }
}

// Catches a card that can no longer delete (and so no longer save, for a game
// that deletes its old save at every save) once a name has many deleted
// copies, or a delete that removes another save's file: a folder left with
// ten thousand copies of one name (numbered as earlier versions named them)
// takes one more, keeps the ten newest, and leaves a save whose own name
// looks like a copy's.
TEST_F(GciFolderTest, DeleteWorksWithManyDeletedCopies) {
  const fs::path deleted = folder / "_deleted";
  fs::create_directories(deleted);
  std::vector<uint8_t> head = gci_bytes("GAME", "01", "psqt.old", 1);
  head.resize(64);  // the entry names the save; the data is not read
  write_bytes(deleted / "01-GAME-psqt.old.gci", head);
  for (int copy = 1; copy < 10000; ++copy)
    write_bytes(deleted / ("01-GAME-psqt.old (" + std::to_string(copy) + ").gci"), head);
  // Another save, deleted under a name that is also one of the copies'.
  write_bytes(deleted / "01-GAME-psqt.old (5).gci", gci_bytes("GAME", "01", "psqt.old (5)", 1));
  ASSERT_TRUE(card.open(folder));
  for (int round = 0; round < 2; ++round) {
    FileHandle h;
    ASSERT_EQ(card.create_file("psqt.old", 8192, &h), 0);
    ASSERT_EQ(card.delete_file("psqt.old"), 0) << round;
  }
  std::vector<std::string> expected = {"01-GAME-psqt.old (5).gci"};
  for (int copy = 9992; copy <= 10001; ++copy)
    expected.push_back("01-GAME-psqt.old (" + std::to_string(copy) + ").gci");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(deleted_files(), expected);
}

// Catches a delete or rename that a power cut can undo: the folders whose
// names changed are synced.
TEST_F(GciFolderTest, DeleteAndRenameSyncTheirFolders) {
  ASSERT_TRUE(card.open(folder));
  FileHandle h;
  ASSERT_EQ(card.create_file("save", 8192, &h), 0);
  const std::string cardFolder = fs::canonical(folder).string();
  qvtest::clearSyncedPaths();
  ASSERT_EQ(card.rename_file("save", "moved"), 0);
  std::vector<std::string> synced = qvtest::syncedPaths();
  ASSERT_FALSE(synced.empty());
  EXPECT_EQ(synced.back(), cardFolder);  // after the old name's removal

  qvtest::clearSyncedPaths();
  ASSERT_EQ(card.delete_file("moved"), 0);
  synced = qvtest::syncedPaths();
  EXPECT_EQ(synced, (std::vector<std::string>{cardFolder, cardFolder + "/_deleted"}));
}

// Catches a crash between writing the temporary file and the rename corrupting
// the save: a child process writes new content through the writer and dies
// before the commit, as a crash would (no destructor, no clean-up).
TEST_F(GciFolderTest, InterruptedWriteLeavesOldSave) {
  ASSERT_TRUE(card.open(folder));
  FileHandle h;
  ASSERT_EQ(card.create_file("safe", 8192, &h), 0);
  const uint8_t old = 0x11;
  ASSERT_EQ(card.write(&h, &old, 1), 0);
  const fs::path path = folder / "01-GAME-safe.gci";
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(20);  // a last resort: the child never outlives its parent's wait by much
    AtomicFileWriter writer = AtomicFileWriter::open(path, AtomicFileWriter::Mode::CopyExisting);
    const uint8_t fresh = 0x22;
    const bool written = writer.is_open() && write_at(writer.stream(), 64, &fresh, 1) &&
                         SDL_FlushIO(writer.stream());
    _exit(written ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  size_t leftovers = 0;
  for (const auto& item : fs::directory_iterator(folder))
    leftovers += item.path().filename().string().find(".tmp-") != std::string::npos;
  EXPECT_EQ(leftovers, 1u);  // the crash left the new content beside the save
  EXPECT_EQ(read_bytes(path).at(64), 0x11);
  ASSERT_TRUE(card.open(folder));
  leftovers = 0;
  for (const auto& item : fs::directory_iterator(folder))
    leftovers += item.path().filename().string().find(".tmp-") != std::string::npos;
  EXPECT_EQ(leftovers, 0u);  // the mount removed the leftover
  ASSERT_EQ(card.entries().size(), 1u);
  ASSERT_EQ(card.open_file("safe", &h), 0);
  uint8_t back = 0;
  ASSERT_EQ(card.read(&h, &back, 1), 0);
  EXPECT_EQ(back, 0x11);
}

// Catches free space that ignores other games' saves or goes negative.
TEST_F(GciFolderTest, FreeSpaceCountsEveryGame) {
  put("02-OTHR-big.gci", gci_bytes("OTHR", "02", "big", 2043));
  ASSERT_TRUE(card.open(folder));
  int32_t bytes = -1, files = -1;
  card.free_space(&bytes, &files);
  EXPECT_EQ(bytes, 0);
  EXPECT_EQ(files, 126);
  FileHandle h;
  EXPECT_EQ(card.create_file("s", 8192, &h), CARD_RESULT_INSSPACE);
  put("02-OTHR-more.gci", gci_bytes("OTHR", "02", "more", 1));
  ASSERT_TRUE(card.open(folder));
  card.free_space(&bytes, &files);
  EXPECT_EQ(bytes, 0);
}

// Catches codes of the wrong length being stored or a null clearing the identity.
TEST(GciFolderIdentity, CodesNeedExactLengths) {
  CardGciFolder card;
  EXPECT_EQ(card.game_code(), nullptr);
  card.set_identity("GAME", "01");
  card.set_game_code("TOOLONG");
  card.set_game_code(nullptr);
  card.set_maker_code("1");
  EXPECT_STREQ(card.game_code(), "GAME");
  EXPECT_STREQ(card.maker_code(), "01");
  uint64_t serial = 1;
  uint16_t sum = 1, inv = 1;
  card.serial(&serial);
  card.checksums(&sum, &inv);
  EXPECT_EQ(serial, 0u);
  EXPECT_EQ(sum + inv, 0);
}

}  // namespace
}  // namespace kestrel::card
