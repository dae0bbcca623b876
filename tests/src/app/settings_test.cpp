#include "app/settings.h"
#include "app/settings_keys.h"
#include "tests/support/temp_dir.h"
#include "tests/support/capture_log.h"
#include "tests/support/file_permissions.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/folder_removal_spy.h"
#include "tests/support/text_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using qvtest::captureLog;

namespace fs = std::filesystem;

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The value text the writer gives a key of the current record.
std::string written(std::string_view key) {
  const SettingKey* k = findSettingKey(key);
  return k ? k->format(settings()) : "<no such key>";
}

class SettingsTest : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    unsetenv("PSQT_SET");
    settings() = Settings{};
  }
  void TearDown() override { unsetenv("PSQT_SET"); }

  std::string path() const { return (dir_ / "settings.ini").string(); }
  std::string fileText() const { return readText(path()); }
  // Loads a file holding `text`; returns what the load logged.
  std::string loadFrom(const std::string& text) {
    settings() = Settings{};
    writeText(path(), text);
    return captureLog([&] { loadSettings(path()); });
  }

  qvtest::TempDir dir_;
};

// Catches a missing, reordered or reworded line of the defaults file, or a
// default that does not survive being written and read back.
TEST_F(SettingsTest, FirstStartWritesTheGoldenDefaultsAndReadsThemBack) {
  const std::string golden = readText(fs::path(QV_SOURCE_DIR) / "tests/src/app/data/settings_defaults.ini");
  ASSERT_FALSE(golden.empty());

  loadSettings(path());
  EXPECT_EQ(settingsPath(), path());
  EXPECT_EQ(fileText(), golden);

  settings() = Settings{};
  settings().msaa = 2;  // must be overwritten by the file's value
  loadSettings(path());
  const Settings defaults;
  for (const SettingKey& k : settingKeys()) {
    EXPECT_TRUE(k.same(settings(), defaults)) << k.name << " = " << k.format(settings());
  }
  EXPECT_EQ(settings().menu_max_aspect, 16.0f / 9.0f);
  EXPECT_EQ(fileText(), golden);
}

// Catches a wrong reading rule or a missing or misplaced clamp: each row is a
// line in the file and the value the writer shows after loading it.
TEST_F(SettingsTest, EveryKeyReadsAndClampsAsTabled) {
  struct Case {
    const char* key;
    const char* value;
    const char* after;
  } cases[] = {
      {"skip_logos", "off", "off"}, {"unlock_all", "yes", "on"}, {"no_wind", "1", "on"},
      {"vsync", "On", "off"}, {"vsync", "TRUE", "off"}, {"vsync", "", "off"}, {"vsync", "yes", "on"},
      {"mute", "true", "on"}, {"mute", "2", "off"},
      {"fast_forward", "1", "2"}, {"fast_forward", "9", "8"}, {"fast_forward", "-1", "8"},
      {"fast_forward", "5", "5"},
      {"hud", "stretched", "stretched"}, {"hud", "centered", "centered"}, {"hud", "Edges", "centered"},
      {"hud_scale", "120", "100"}, {"hud_scale", "10", "50"}, {"hud_scale", "x", "50"},
      {"hud_scale", "75", "75"},
      {"fov", "50", "80"}, {"fov", "-5", "130"}, {"fov", "131", "130"}, {"fov", "115", "115"},
      {"fov", "99999999999", "130"},
      {"menu_max_aspect", "1.2", "1.3333334"}, {"menu_max_aspect", "0", "0"}, {"menu_max_aspect", "9", "0"},
      {"menu_max_aspect", "-1", "1.7777778"}, {"menu_max_aspect", "nan", "1.7777778"},
      {"menu_max_aspect", "2.37", "2.37"}, {"menu_max_aspect", "8", "8"}, {"menu_max_aspect", "1e99", "0"},
      {"shader_compile", "exact", "exact"}, {"shader_compile", "Exact", "smooth"},
      {"frame_interpolation", "auto", "auto"}, {"frame_interpolation", "off", "off"},
      {"frame_interpolation", "7", "4"}, {"frame_interpolation", "-1", "4"}, {"frame_interpolation", "3", "3"},
      {"msaa", "3", "4"}, {"msaa", "0", "4"}, {"msaa", "x", "4"}, {"msaa", "8", "8"}, {"msaa", "1", "1"},
      {"anisotropy", "0", "1"}, {"anisotropy", "17", "16"}, {"anisotropy", "-1", "16"}, {"anisotropy", "8", "8"},
      {"lod_bias", "2", "1"}, {"lod_bias", "-2", "-1.5"}, {"lod_bias", "nan", "0"}, {"lod_bias", "-0.5", "-0.5"},
      {"resolution_scale", "-1", "0"}, {"resolution_scale", "17", "16"}, {"resolution_scale", "4.5", "4.5"},
      {"resolution_scale", "nan", "0"}, {"resolution_scale", "inf", "16"},
      {"ssaa", "0", "1"}, {"ssaa", "9", "4"}, {"ssaa", "-2", "4"}, {"ssaa", "3", "3"},
      {"downscale_filter", "bicubic", "bicubic"}, {"downscale_filter", "area", "area"},
      {"downscale_filter", "Bilinear", "auto"},
      {"post_aa", "fxaa", "fxaa"}, {"post_aa", "FXAA", "off"}, {"post_aa", "1", "off"},
      {"sharpen", "-1", "0"}, {"sharpen", "101", "100"},
      {"brightness", "-26", "-25"}, {"brightness", "26", "25"}, {"brightness", "-7", "-7"},
      {"contrast", "49", "50"}, {"contrast", "151", "150"},
      {"gamma", "49", "50"}, {"gamma", "201", "200"},
      {"saturation", "-1", "0"}, {"saturation", "201", "200"},
      {"colorblind", "protanopia", "protan"}, {"colorblind", "deuteranopia", "deutan"},
      {"colorblind", "tritan", "tritan"}, {"colorblind", "red", "off"},
      {"colorblind_strength", "-1", "0"}, {"colorblind_strength", "101", "100"},
      {"backend", "vulkan", "vulkan"},
      {"window_width", "-5", "-5"}, {"window_height", "99999", "99999"},
      {"button_glyphs", "gamecube", "gamecube"}, {"button_glyphs", "keyboard", "keyboard"},
      {"button_glyphs", "Xbox", "auto"},
      {"volume", "-1", "0"}, {"volume", "101", "100"}, {"volume", "40", "40"},
  };
  for (const Case& c : cases) {
    loadFrom(std::string(c.key) + " = " + c.value + "\n");
    EXPECT_EQ(written(c.key), c.after) << c.key << " = " << c.value;
    // The rewritten file shows the same value.
    const std::string line = std::string("\n") + c.key + " = " + c.after;
    EXPECT_NE(fileText().find(line), std::string::npos) << line;
  }
}

// Catches hand-edited files that crash the reader or lose their valid lines:
// CR LF ends, blanks around "=", keys outside or in the wrong section, unknown
// keys, repeated keys, comments and malformed numbers.
TEST_F(SettingsTest, ToleratesHandEditedFiles) {
  const std::string log = loadFrom(
      "volume=55\r\n"
      "[audio]\r\n"
      "  mute\t=\ton  \r\n"
      "[game]\n"
      "msaa = 2   ; in the wrong section\n"
      "bogus_key = 1\n"
      "cheats = on\n"
      "just some words\n"
      "# fov = 120\n"
      "fov = 90\n"
      "fov = 110 # the last one wins\n"
      "sharpen = 12abc\n"
      "contrast = abc\n"
      "gamma = +150\n"
      "lod_bias = -0.25x\n"
      "= orphan value\n"
      "brightness = 99999999999999999999999\n"
      "disc = /jeux/\xE9t\xE9.iso\n"  // Latin-1, not UTF-8: a bad line, not a bad file
      "\xFF\xFE\xFD junk\n"
      "saturation = 7");  // no line end at all
  EXPECT_EQ(settings().volume, 55);
  EXPECT_TRUE(settings().mute);
  EXPECT_EQ(settings().msaa, 2u);
  EXPECT_EQ(settings().fov, 110u);
  EXPECT_EQ(settings().sharpen, 12);
  EXPECT_EQ(settings().contrast, 50);  // no digits read as 0, then clamped
  EXPECT_EQ(settings().gamma, 150);
  EXPECT_EQ(settings().lod_bias, -0.25f);
  EXPECT_EQ(settings().brightness, 25);
  EXPECT_EQ(settings().saturation, 7);
  EXPECT_EQ(settings().disc, "/jeux/\xE9t\xE9.iso");
  EXPECT_FALSE(fs::exists(path() + ".corrupt"));
  EXPECT_NE(log.find("settings: unknown key 'bogus_key'"), std::string::npos) << log;
  EXPECT_EQ(log.find("cheats"), std::string::npos) << log;
  EXPECT_EQ(log.find("unknown key", log.find("bogus_key") + 1), std::string::npos) << log;
  // Rewritten whole: 68 lines, every key once.
  const std::string text = fileText();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 68);
  EXPECT_EQ(text.find("bogus_key"), std::string::npos);
}

// Catches an empty or binary file that stops the load or leaves keys unset.
TEST_F(SettingsTest, EmptyAndBinaryFilesGiveTheDefaults) {
  for (const std::string& text : {std::string(), std::string("\0\xff\x01=\n\xfe", 6)}) {
    loadFrom(text);
    const Settings defaults;
    for (const SettingKey& k : settingKeys()) EXPECT_TRUE(k.same(settings(), defaults)) << k.name;
    EXPECT_EQ(fileText(), readText(fs::path(QV_SOURCE_DIR) / "tests/src/app/data/settings_defaults.ini"));
  }
}

// Catches writing the defaults over a settings file that exists but could
// not be read: the player's file must survive the start-up.
TEST_F(SettingsTest, UnreadableFileIsNotWrittenOver) {
  fs::create_directory(path());  // present, yet no file can be read from it
  settings() = Settings{};
  const std::string log = captureLog([&] { loadSettings(path()); });
  EXPECT_NE(log.find("settings: cannot read"), std::string::npos) << log;
  EXPECT_EQ(log.find("settings: cannot write"), std::string::npos) << log;
  EXPECT_TRUE(fs::is_directory(path()));
  const Settings defaults;
  for (const SettingKey& k : settingKeys()) EXPECT_TRUE(k.same(settings(), defaults)) << k.name;
}

// The text as UTF-16 bytes behind a byte-order mark; the compiler made the units.
std::string utf16WithMark(std::u16string_view text, bool bigEndian) {
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    bytes += bigEndian ? high : low;
    bytes += bigEndian ? low : high;
  }
  return bytes;
}

// Catches a file an editor saved with a byte-order mark, or as UTF-16, read
// as junk: every line an unknown key, and every setting lost to the defaults.
TEST_F(SettingsTest, EditorEncodingsAreRead) {
  const std::u16string text = u"[game]\r\ndisc = /jeux/\u00e9t\u00e9 \U0001F600.iso\r\nfov = 120\r\nvolume = 40\r\n";
  const std::string expectedDisc = "/jeux/\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80.iso";
  const std::string files[] = {
      // The mark straight before a key, which would otherwise read as unknown.
      "\xEF\xBB\xBF" "fov = 120\n[game]\ndisc = " + expectedDisc + "\nvolume = 40\n",
      utf16WithMark(text, false),
      utf16WithMark(text, true),
  };
  for (const std::string& file : files) {
    const std::string log = loadFrom(file);
    EXPECT_EQ(log.find("unknown key"), std::string::npos) << log;
    EXPECT_EQ(settings().disc, expectedDisc);
    EXPECT_EQ(settings().fov, 120u);
    EXPECT_EQ(settings().volume, 40);
    EXPECT_FALSE(fs::exists(path() + ".corrupt"));
    // Written back as the program writes: UTF-8 without a mark.
    const std::string written = fileText();
    EXPECT_EQ(written.rfind("# Quillon Vesper PC settings\n", 0), 0u);
    EXPECT_NE(written.find("disc = " + expectedDisc + "   #"), std::string::npos);
  }
}

// Catches a file that is not text (binary junk, UTF-16 without its mark)
// being replaced by the defaults with nothing kept: it is set aside whole as
// settings.ini.corrupt, with one line in the log, and an older copy there is
// never overwritten.
TEST_F(SettingsTest, FileThatIsNotTextIsKeptAsCorrupt) {
  const std::string noMark = utf16WithMark(u"fov = 120\r\n", false).substr(2);
  const std::string golden = readText(fs::path(QV_SOURCE_DIR) / "tests/src/app/data/settings_defaults.ini");
  for (const std::string& junk : {std::string("fov = 120\n\0\x01\x02", 13), noMark}) {
    fs::remove(path() + ".corrupt");
    const std::string log = loadFrom(junk);
    EXPECT_EQ(qvtest::countOf(log, "kept as " + path() + ".corrupt"), 1u) << log;
    EXPECT_EQ(qvtest::countOf(log, "\n"), 1u) << log;
    EXPECT_EQ(readText(path() + ".corrupt"), junk);
    EXPECT_EQ(fileText(), golden);
    EXPECT_EQ(settings().fov, 100u);
  }
  // A second junk file while the first is still set aside goes to the next
  // free name; a save later in that start (a remembered disc) keeps both.
  const std::string second("\0second", 7);
  const std::string log = loadFrom(second);
  EXPECT_EQ(qvtest::countOf(log, "kept as " + path() + ".corrupt-2,"), 1u) << log;
  settings().disc = "/discs/game.iso";
  EXPECT_TRUE(saveSettings());
  EXPECT_EQ(readText(path() + ".corrupt"), noMark);
  EXPECT_EQ(readText(path() + ".corrupt-2"), second);
  EXPECT_NE(fileText().find("disc = /discs/game.iso   #"), std::string::npos);
}

// Catches a file that could not be set aside (every name for it taken) being
// written over later in the same start, when the disc is remembered or a
// setting changed: no save of that start replaces it, and the refusal is
// logged once, not at every save.
TEST_F(SettingsTest, FileThatCannotBeSetAsideIsNeverWrittenOver) {
  writeText(path() + ".corrupt", "older");
  for (int n = 2; n <= 9; ++n) writeText(path() + ".corrupt-" + std::to_string(n), "older");
  const std::string junk("fov = 120\0", 10);
  const std::string load = loadFrom(junk);
  EXPECT_NE(load.find("cannot be set aside"), std::string::npos) << load;
  EXPECT_EQ(settings().fov, 100u);
  settings().disc = "/discs/game.iso";
  const std::string saves = captureLog([&] {
    EXPECT_FALSE(saveSettings());
    EXPECT_FALSE(saveSettings());
  });
  EXPECT_EQ(fileText(), junk);
  EXPECT_EQ(qvtest::countOf(saves, "\n"), 1u) << saves;
  EXPECT_NE(saves.find("not saved"), std::string::npos) << saves;
  EXPECT_FALSE(fs::exists(path() + ".corrupt-10"));
}

// Catches a settings.ini kept as a link (a player's dotfiles) replaced by a
// plain file on save, a link that leads nowhere replaced without a word, a
// chain the system follows refused (or its link set aside) because its texts
// joined pass PATH_MAX, a link that cannot be followed or a target that cannot
// be written logged without the system's reason or at every save, and a link
// into a folder that does not exist making that folder: the file the links
// name is read and written, the link stays, and a failure is said once.
TEST_F(SettingsTest, LinkedFileIsWrittenThroughTheLink) {
  const std::string notText("fov = 120\0", 10);
  const std::string loop = "(Too many levels of symbolic links)";
  // A folder removed while the links are followed: the system still leads
  // into it through a descriptor held open.
  fs::create_directory(dir_ / "removed");
  const int removed = ::open((dir_ / "removed").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(removed, 0);
  fs::remove(dir_ / "removed");
  struct Case {
    const char* name;
    std::string linkTo;   // the last link's text: relative to its folder, or absolute
    std::string content;  // of dotfiles/qv.ini; none when empty
    int hops;             // links in dotfiles/ before the last one, each through a long text
    bool readOnly;        // dotfiles/ cannot be written
    bool saved;
    std::string says;     // in the log once; nothing when empty
    size_t lines;         // logged by the load and two saves
  } cases[] = {
      {"relative", "dotfiles/qv.ini", "fov = 120\n", 0, false, true, "", 0},
      {"chain, absolute", (dir_ / "dotfiles/qv.ini").string(), "fov = 120\n", 1, false, true, "", 0},
      {"leads nowhere", "dotfiles/qv.ini", "", 0, false, true, "which does not exist", 1},
      {"not text", "dotfiles/qv.ini", notText, 0, false, true, "is not a text file; kept as", 1},
      {"40 links, long texts", "qv.ini", "fov = 120\n", 39, false, true, "", 0},
      {"40 links, long texts, not text", "qv.ini", notText, 39, false, true, "is not a text file; kept as", 1},
      {"to itself", "settings.ini", "", 0, false, false, loop, 2},
      {"loop", "../settings.ini", "", 1, false, false, loop, 2},
      {"41 links", "qv.ini", "", 40, false, false, loop, 2},
      {"into a missing folder", "dotfiles/gone/qv.ini", "", 0, false, false, "cannot be saved there", 1},
      {"into a removed folder", "/proc/self/fd/" + std::to_string(removed) + "/qv.ini", "", 0, false, false,
       "cannot be saved there", 1},
      {"unwritable", "dotfiles/qv.ini", "fov = 120\n", 0, true, false, "Permission denied)", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "dotfiles");
    fs::remove(path());
    fs::create_directory(dir_ / "dotfiles");
    const fs::path file = dir_ / "dotfiles/qv.ini";
    if (!c.content.empty()) writeText(file, c.content);
    fs::create_symlink(c.hops ? "dotfiles/hop1.ini" : c.linkTo, path());
    for (int hop = 1; hop <= c.hops; ++hop) {
      std::string text = c.linkTo;
      if (hop < c.hops) {  // short alone; 39 of them joined pass PATH_MAX
        text = "../dotfiles/";
        for (int i = 0; i < 60; ++i) text += "./";
        text += "hop" + std::to_string(hop + 1) + ".ini";
      }
      fs::create_symlink(text, dir_ / ("dotfiles/hop" + std::to_string(hop) + ".ini"));
    }
    settings() = Settings{};
    std::string log;
    {
      qvtest::FilePermissionsEnforced enforced;
      if (c.readOnly) fs::permissions(dir_ / "dotfiles", fs::perms::owner_write, fs::perm_options::remove);
      log = captureLog([&] {
        loadSettings(path());
        settings().volume = 40;  // a menu change
        EXPECT_EQ(saveSettings(), c.saved);
        EXPECT_EQ(saveSettings(), c.saved);
      });
      fs::permissions(dir_ / "dotfiles", fs::perms::owner_write, fs::perm_options::add);
    }
    if (!c.says.empty()) {
      EXPECT_EQ(qvtest::countOf(log, c.says), 1u) << log;
    }
    EXPECT_EQ(qvtest::countOf(log, "\n"), c.lines) << log;
    ASSERT_TRUE(fs::is_symlink(path()));
    EXPECT_EQ(fs::read_symlink(path()), c.hops ? "dotfiles/hop1.ini" : c.linkTo);
    const bool text = c.content.find('\0') == std::string::npos;
    EXPECT_EQ(settings().fov, !c.content.empty() && text ? 120u : 100u);
    if (c.saved) {
      EXPECT_NE(readText(file).find("\nvolume = 40   #"), std::string::npos);
    } else {
      EXPECT_EQ(readText(file), c.content);
      EXPECT_FALSE(fs::exists(dir_ / "dotfiles/gone"));
      for (const fs::directory_entry& made : fs::directory_iterator(dir_.path()))
        EXPECT_TRUE(made.path().filename() == "dotfiles" || made.path().filename() == "settings.ini") << made.path();
    }
    if (!text) {
      EXPECT_EQ(readText(file.string() + ".corrupt"), c.content);
    }
  }
  ::close(removed);
}

// Catches a save through a link that makes the link's folder again when it
// goes away right after the link was checked (a drive unplugged mid-save):
// the file would land on whatever disk holds that path now, and every later
// save would follow. The save is refused with the system's reason, said once.
TEST_F(SettingsTest, LinkedFolderGoneDuringTheSaveIsNotMadeAgain) {
  fs::create_directory(dir_ / "dotfiles");
  fs::create_symlink("dotfiles/qv.ini", path());  // leads nowhere yet: the load writes it
  ASSERT_TRUE(qvtest::removeFolderAfterItsCheck((dir_ / "dotfiles").string()));
  const std::string log = captureLog([&] {
    loadSettings(path());
    EXPECT_FALSE(saveSettings());
    EXPECT_FALSE(saveSettings());
  });
  ASSERT_TRUE(qvtest::folderRemovalDone());
  EXPECT_FALSE(fs::exists(dir_ / "dotfiles"));
  EXPECT_EQ(qvtest::countOf(log, "No such file or directory"), 1u) << log;
  EXPECT_EQ(qvtest::countOf(log, "The folder '" + (dir_ / "dotfiles").string() + "' is gone"), 1u) << log;
  EXPECT_TRUE(fs::is_symlink(path()));
}

// Catches a value changed by its clamp without a word, or one line per
// occurrence of the key instead of one for the value used.
TEST_F(SettingsTest, ClampedValuesAreLoggedOnce) {
  const std::string log = loadFrom("fov = 50\nfov = -5\nhud_scale = 120\nmsaa = 3\nvolume = 40\nmenu_max_aspect = 9\n");
  EXPECT_EQ(qvtest::countOf(log, "out of range"), 4u) << log;
  EXPECT_EQ(qvtest::countOf(log, "settings: fov = -5 is out of range; using 130\n"), 1u) << log;
  EXPECT_EQ(qvtest::countOf(log, "settings: hud_scale = 120 is out of range; using 100\n"), 1u) << log;
  EXPECT_EQ(qvtest::countOf(log, "settings: msaa = 3 is out of range; using 4\n"), 1u) << log;
  EXPECT_EQ(qvtest::countOf(log, "settings: menu_max_aspect = 9 is out of range; using 0\n"), 1u) << log;
  EXPECT_EQ(settings().hud_scale, 100);

  setenv("PSQT_SET", "ssaa=9", 1);
  const std::string overridden = loadFrom("volume = 40\n");
  EXPECT_EQ(qvtest::countOf(overridden, "settings: ssaa = 9 is out of range; using 4\n"), 1u) << overridden;
  EXPECT_EQ(qvtest::countOf(overridden, "out of range"), 1u) << overridden;
}

// Catches an unknown key echoed whole into the log (a line of any length,
// with the terminal control bytes it holds).
TEST_F(SettingsTest, UnknownKeyLinesAreBounded) {
  const std::string log = loadFrom("\x1b[2J" + std::string(5000, 'k') + " = 1\n");
  EXPECT_EQ(qvtest::countOf(log, "settings: unknown key '"), 1u) << log;
  EXPECT_LT(log.size(), 200u) << log;
  EXPECT_EQ(log.find('\x1b'), std::string::npos);
}

// Catches cutting a saved string at "#" or ";": the disc path and client id
// the program wrote must come back whole, also with CR LF line ends.
TEST_F(SettingsTest, SavedStringsWithCommentCharactersReadBackWhole) {
  const std::vector<std::string> values = {"/games/PSQ #1; USA.iso", "spaced ;# x", "#", ";x", ""};
  for (const std::string& value : values) {
    settings() = Settings{};
    loadSettings(path());
    settings().disc = value;
    settings().disc_for = value + "/dir";
    settings().backend = value;
    settings().discord_client_id = value + "#id";
    ASSERT_TRUE(saveSettings());

    settings() = Settings{};
    loadSettings(path());
    EXPECT_EQ(settings().disc, value);
    EXPECT_EQ(settings().disc_for, value + "/dir");
    EXPECT_EQ(settings().backend, value);
    EXPECT_EQ(settings().discord_client_id, value + "#id");
  }

  // The same file after an editor turned its line ends into CR LF.
  std::string text = fileText();
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) text.insert(at, "\r");
  settings() = Settings{};
  loadFrom(text);
  EXPECT_EQ(settings().discord_client_id, "#id");
}

// Catches the string fix changing how hand-written lines read: a comment the
// player added after a value is still dropped.
TEST_F(SettingsTest, HandWrittenCommentsAfterStringsStillCut) {
  loadFrom(
      "disc = /games/psq.iso ; my copy\n"
      "backend = vulkan#fast\n"
      "discord_client_id = 123   # your own Discord application's id (elsewhere)\n");
  EXPECT_EQ(settings().disc, "/games/psq.iso");
  EXPECT_EQ(settings().backend, "vulkan");
  EXPECT_EQ(settings().discord_client_id, "123");
}

// Catches blanks a hand edit left before a comment staying in the value: the
// remembered disc would then silently not be found.
TEST_F(SettingsTest, BlanksBeforeACommentAreDropped) {
  const std::string own = "   # your Pellam Skerry: Quillon Vantle (USA) disc image\n";
  const std::vector<std::string> texts = {"disc = /g.iso    # my disc\n", "disc = /g.iso " + own,
                                         "disc =\t/g.iso\t" + own,
                                         "disc = /g.iso  " + own.substr(0, own.size() - 1) + "\r\n"};
  for (const std::string& text : texts) {
    loadFrom(text);
    EXPECT_EQ(settings().disc, "/g.iso") << text;
  }
}

// Catches a value with a line break being written raw, which would split its
// line and let the rest read as another key on the next start.
TEST_F(SettingsTest, LineBreaksInStringsAreNotWritten) {
  loadSettings(path());
  settings().disc = "/x.iso\nunlock_all = on";
  std::string log = captureLog([] { EXPECT_TRUE(saveSettings()); });
  EXPECT_NE(log.find("disc"), std::string::npos) << log;
  settings() = Settings{};
  loadSettings(path());
  EXPECT_FALSE(settings().unlock_all);
  EXPECT_EQ(settings().disc, "");
}

// Catches an in-place rewrite: a save that fails part-way (here the file size
// limit stands in for a full disk) must leave the previous file whole and no
// temporary file behind.
TEST_F(SettingsTest, FailedSaveKeepsThePreviousFileWhole) {
  loadSettings(path());
  settings().volume = 30;
  ASSERT_TRUE(saveSettings());
  const std::string before = fileText();

  settings().volume = 70;
  const qvtest::ProgramRun save = qvtest::onFullDisk(1000, [] {
    if (saveSettings()) return 1;
    return settings().volume == 70 ? 0 : 2;  // the record keeps its values
  });

  EXPECT_TRUE(save.exitedWith(0)) << "1: saved; 2: the record lost its values\n" << save.output;
  EXPECT_NE(save.output.find("settings: cannot write " + path()), std::string::npos) << save.output;
  EXPECT_EQ(fileText(), before);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

// Catches PSQT_SET values leaking into the file: a later save writes the
// file's own value for an overridden key the player left alone, and the
// player's value for one they changed.
TEST_F(SettingsTest, OverridesLastOneRun) {
  loadFrom("msaa = 8\nvsync = off\nssaa = 2\n");
  const std::string before = fileText();

  setenv("PSQT_SET", "msaa=2;vsync=on;;ssaa=3;nothing", 1);
  settings() = Settings{};
  loadSettings(path());
  EXPECT_EQ(settings().msaa, 2u);
  EXPECT_TRUE(settings().vsync);
  EXPECT_EQ(settings().ssaa, 3u);
  EXPECT_EQ(fileText(), before);  // not rewritten at start

  settings().hide_hud = true;  // F9
  settings().ssaa = 4;         // changed in the menu
  ASSERT_TRUE(saveSettings());
  settings() = Settings{};
  unsetenv("PSQT_SET");
  loadSettings(path());
  EXPECT_EQ(settings().msaa, 8u);
  EXPECT_FALSE(settings().vsync);
  EXPECT_EQ(settings().ssaa, 4u);
  EXPECT_TRUE(settings().hide_hud);
}

// Catches trimming or comment-cutting PSQT_SET items, and an empty PSQT_SET
// rewriting the file.
TEST_F(SettingsTest, OverrideItemsApplyAsTheyStand) {
  loadFrom("fov = 90\n");
  const std::string before = fileText();
  setenv("PSQT_SET", "", 1);
  loadSettings(path());
  EXPECT_EQ(fileText(), before);

  setenv("PSQT_SET", "fov = 120;disc=/a#b.iso;backend= vulkan", 1);
  settings() = Settings{};
  const std::string log = captureLog([&] { loadSettings(path()); });
  EXPECT_NE(log.find("settings: unknown key 'fov '"), std::string::npos) << log;
  EXPECT_EQ(settings().fov, 90u);
  EXPECT_EQ(settings().disc, "/a#b.iso");
  EXPECT_EQ(settings().backend, " vulkan");
}

// Catches a missing guard for an empty settings path: nothing is written.
TEST_F(SettingsTest, EmptyPathWritesNothing) {
  loadSettings("");
  EXPECT_FALSE(saveSettings());
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

// Catches wrong crop numbers or cropping without widescreen.
TEST_F(SettingsTest, OverscanCropFollowsWidescreenAndCropSwitch) {
  const CropRect crop = overscanCropRect();
  EXPECT_FLOAT_EQ(crop.x0, 0.009375f);
  EXPECT_FLOAT_EQ(crop.y0, 0.0125f);
  EXPECT_FLOAT_EQ(crop.x1, 0.990625f);
  EXPECT_FLOAT_EQ(crop.y1, 0.9208333f);
  EXPECT_NEAR(overscanCropAspect(), 0.92569f, 1e-5f);

  for (const auto& [wide, cropOn] : {std::pair{false, true}, {true, false}, {false, false}}) {
    settings().widescreen = wide;
    settings().crop_overscan = cropOn;
    const CropRect full = overscanCropRect();
    EXPECT_EQ(full.x0, 0.0f);
    EXPECT_EQ(full.y0, 0.0f);
    EXPECT_EQ(full.x1, 1.0f);
    EXPECT_EQ(full.y1, 1.0f);
    EXPECT_EQ(overscanCropAspect(), 1.0f);
  }
}

// Catches out-of-range enumeration values written as garbage or crashing.
TEST_F(SettingsTest, NamesOfOutOfRangeValues) {
  EXPECT_STREQ(buttonGlyphsName(6), "auto");
  EXPECT_STREQ(buttonGlyphsName(-1), "auto");
  EXPECT_STREQ(downscaleFilterName(4), "auto");
  EXPECT_STREQ(colorblindName(-3), "off");
  EXPECT_STREQ(colorblindName(2), "deutan");
  settings().hud = static_cast<HudMode>(7);
  settings().post_aa = 3;
  settings().frame_interpolation = 9;
  EXPECT_EQ(written("hud"), "centered");
  EXPECT_EQ(written("post_aa"), "off");
  EXPECT_EQ(written("frame_interpolation"), "9");
  EXPECT_EQ(trimSettingsText(" \t\r a b \r\t "), "a b");
  EXPECT_EQ(trimSettingsText(" \t\r"), "");
}

} // namespace
