// keyboard_bindings.dat and the .controller files: round trips, every damaged
// variant with its recovery, and controller names that try to leave the folder.
#include "kestrel/input/binding_files.h"

#include <SDL3/SDL_init.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "kestrel/config.h"
#include "kestrel/gfx/window_services.h"
#include "kestrel/input/pad_state.h"
#include "tests/kestrel/gfx/gpu_fixture.h"
#include "tests/support/bytes_read.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_files.h"
#include "tests/support/virtual_gamepad.h"

namespace {

using namespace kestrel;
using namespace kestrel::pad;
namespace fs = std::filesystem;
using kestrel_test::LogCapture;

constexpr size_t kKeyboardFileSize = 740, kPortRecord = 177;
constexpr size_t kMappingFileSize = 303, kMappingRecord = 266;

class BindingFiles : public testing::Test {
 protected:
  void SetUp() override {
    LogCapture::get().clear();
    log_config() = {0, LogCapture::record};
    use_folder(dir_.path());
  }
  void TearDown() override {
    for (const SDL_JoystickID id : attached_) SDL_DetachVirtualJoystick(id);
    library_config().configPath = nullptr;
    log_config() = {};
  }
  void use_folder(const fs::path& folder) {
    fs::create_directories(folder);
    folder_ = folder.string();
    library_config().configPath = folder_.c_str();
  }
  fs::path file(const std::string& name) const { return fs::path(folder_) / name; }
  bool logged(const std::string& text) { return LogCapture::get().contains(text); }

  // A connected controller of the table, through SDL's virtual joysticks.
  gamepad::Controller* connect(const qvtest::VirtualGamepad& pad) {
    if (!SDL_InitSubSystem(SDL_INIT_GAMEPAD)) return nullptr;
    const SDL_JoystickID id = qvtest::attachVirtualGamepad(pad);
    attached_.push_back(id);
    return gamepad::controller_for_joystick(gamepad::on_gamepad_added(id));
  }
  void unplug(gamepad::Controller* c) {
    const uint32_t id = c->joystick_id;
    gamepad::on_gamepad_removed(id);
    SDL_DetachVirtualJoystick(id);
    std::erase(attached_, id);
  }
  // Unplugs and plugs the controller again: a new record reads its file again.
  gamepad::Controller* replug(gamepad::Controller* c, const qvtest::VirtualGamepad& pad) {
    unplug(c);
    return connect(pad);
  }
  // A warning of the binding files (kestrel::pad at warning level).
  bool pad_warned() { return LogCapture::get().contains("2 kestrel::pad"); }

  qvtest::TempDir dir_;
  std::string folder_;
  std::vector<SDL_JoystickID> attached_;
};

// --- keyboard_bindings.dat ---

void reset_keys() {
  for (uint32_t port = 0; port < kPadPorts; ++port) {
    kestrel::pad::detail::key_bindings(port) = kestrel::pad::detail::default_key_bindings(port);
  }
}

// Distinct keys for every port, keyboard on for ports 0 and 2.
void set_distinct_keys() {
  for (uint32_t port = 0; port < kPadPorts; ++port) {
    PADKeyboardBindings& k = kestrel::pad::detail::key_bindings(port);
    for (uint32_t i = 0; i < kPadButtonMappings; ++i) k.buttons[i].key = static_cast<int32_t>(100 * port + i);
    for (uint32_t i = 0; i < kPadAxisMappings; ++i) k.axes[i].key = static_cast<int32_t>(100 * port + 50 + i);
    k.enabled = port % 2 == 0 ? 1 : 0;
  }
}

std::string keys_of(uint32_t port) {
  const PADKeyboardBindings& k = kestrel::pad::detail::key_bindings(port);
  return std::to_string(k.enabled) + ":" + std::to_string(k.buttons[0].key) + "," +
         std::to_string(k.buttons[11].key) + "," + std::to_string(k.axes[0].key) + "," + std::to_string(k.axes[9].key);
}

// Catches a writer and reader that disagree on the layout, and ports whose
// keyboard is off left out of the file.
TEST_F(BindingFiles, KeyboardBindingsRoundTrip) {
  set_distinct_keys();
  save_keyboard_bindings();
  const std::string bytes = qvtest::readText(file("keyboard_bindings.dat"));
  ASSERT_EQ(bytes.size(), kKeyboardFileSize);
  EXPECT_EQ(bytes.substr(0, 8), std::string("KBND\x03\0\0\0", 8));
  EXPECT_EQ(bytes.substr(8, 24), std::string(24, '\0'));
  EXPECT_EQ(bytes[32 + kPortRecord], 0);  // port 1's keyboard is off, and still written
  reset_keys();
  load_keyboard_bindings();
  EXPECT_EQ(keys_of(0), "1:0,11,50,59");
  EXPECT_EQ(keys_of(1), "0:100,111,150,159");
  EXPECT_EQ(keys_of(3), "0:300,311,350,359");
  EXPECT_FALSE(logged("keyboard_bindings.dat"));
}

struct KeyboardDamage {
  const char* name;
  std::function<void(std::string&)> damage;
  const char* warning;
  bool whole_file;           // unusable: defaults, kept beside and replaced
  const char* port1_keys;    // port 1 after loading
};

// Catches a damaged file that is partly used, lost, or left in place to fail
// again; and a damaged table that takes its port's good table with it.
TEST_F(BindingFiles, DamagedKeyboardFilesRecover) {
  const auto port = [](uint32_t p, size_t offset) { return 32 + p * kPortRecord + offset; };
  const KeyboardDamage cases[] = {
      {"foreign magic", [](std::string& b) { b[3] = 'X'; }, "keyboard_bindings.dat: invalid magic", true,
       "0:-1,-1,-1,-1"},
      {"empty", [](std::string& b) { b.clear(); }, "keyboard_bindings.dat: invalid magic", true, "0:-1,-1,-1,-1"},
      {"version 2", [](std::string& b) { b[4] = 2; }, "version mismatch (expected 3, got 2)", true, "0:-1,-1,-1,-1"},
      {"no version", [](std::string& b) { b.resize(6); }, "version mismatch (expected 3, got 0)", true,
       "0:-1,-1,-1,-1"},
      {"header only", [](std::string& b) { b.resize(32); }, "truncated bindings for port 0", true, "0:-1,-1,-1,-1"},
      {"cut in port 2", [&](std::string& b) { b.resize(port(2, 60)); }, "truncated bindings for port 2", true,
       "0:-1,-1,-1,-1"},
      {"port 1 axis ids 0..8, 8", [&](std::string& b) { b[port(1, 97 + 9 * 8 + 4)] = 8; },
       "port=1: corrupt axis identifiers, resetting to defaults", false, "0:100,111,-1,-1"},
      {"port 1 button bit 0x80", [&](std::string& b) { b[port(1, 1 + 4)] = char(0x80); },
       "port=1: corrupt button identifiers, resetting to defaults", false, "0:-1,-1,150,159"},
  };
  for (const KeyboardDamage& c : cases) {
    SCOPED_TRACE(c.name);
    use_folder(dir_.path() / c.name);
    set_distinct_keys();
    save_keyboard_bindings();
    qvtest::writeText(file("other.controller"), "untouched");
    std::string bytes = qvtest::readText(file("keyboard_bindings.dat"));
    c.damage(bytes);
    qvtest::writeText(file("keyboard_bindings.dat"), bytes);
    reset_keys();
    LogCapture::get().clear();
    load_keyboard_bindings();
    EXPECT_TRUE(logged(c.warning)) << LogCapture::get().dump();
    EXPECT_EQ(keys_of(1), c.port1_keys);
    EXPECT_EQ(keys_of(0), c.whole_file ? "0:-1,-1,-1,-1" : "1:0,11,50,59");
    EXPECT_EQ(qvtest::readText(file("other.controller")), "untouched");
    EXPECT_EQ(fs::exists(file("keyboard_bindings.dat.corrupt")), c.whole_file);
    if (!c.whole_file) continue;
    EXPECT_EQ(qvtest::readText(file("keyboard_bindings.dat.corrupt")), bytes);
    // Replaced by the defaults: the next run reads it without a warning.
    EXPECT_EQ(fs::file_size(file("keyboard_bindings.dat")), kKeyboardFileSize);
    LogCapture::get().clear();
    load_keyboard_bindings();
    EXPECT_FALSE(logged("keyboard_bindings.dat")) << LogCapture::get().dump();
  }
}

// Catches a damaged file read whole into memory to be kept: one past any
// binding file's size is moved aside instead.
TEST_F(BindingFiles, HugeDamagedFilesAreMovedAsideUnread) {
  std::string bytes(4 << 20, 'j');
  qvtest::writeText(file("keyboard_bindings.dat"), bytes);
  const uint64_t before = qvtest::process_bytes_read();
  load_keyboard_bindings();
  EXPECT_LT(qvtest::process_bytes_read() - before, uint64_t{1} << 20);
  EXPECT_EQ(fs::file_size(file("keyboard_bindings.dat.corrupt")), bytes.size());
  EXPECT_EQ(fs::file_size(file("keyboard_bindings.dat")), kKeyboardFileSize);
  EXPECT_TRUE(logged("Moved damaged file")) << LogCapture::get().dump();
}

// Catches an enabled port without keys that stays on, and a second damaged
// file that overwrites the first kept copy.
TEST_F(BindingFiles, KeyboardEdgeCases) {
  kestrel::pad::detail::key_bindings(2).enabled = 1;  // no keys at all
  save_keyboard_bindings();
  load_keyboard_bindings();
  EXPECT_EQ(kestrel::pad::detail::key_bindings(2).enabled, 0);

  for (const char* text : {"first", "second"}) {
    qvtest::writeText(file("keyboard_bindings.dat"), text);
    load_keyboard_bindings();
  }
  EXPECT_EQ(qvtest::readText(file("keyboard_bindings.dat.corrupt")), "first");
  EXPECT_EQ(qvtest::readText(file("keyboard_bindings.dat.corrupt.2")), "second");
}

// --- controller mapping files ---

const qvtest::VirtualGamepad kXboxPad{"Map Pad", 0x045E, 0x028E};
constexpr const char* kXboxFile = "Map Pad_045E_028E.controller";

// Catches a mapping file that loses a table, the dead zones or the
// intensities on the way, or that is not written whole as version 4.
TEST_F(BindingFiles, ControllerMappingRoundTrip) {
  gamepad::Controller* c = connect(kXboxPad);
  ASSERT_NE(c, nullptr) << SDL_GetError();
  PADInit();
  uint32_t count = 0;
  PADGetButtonMappings(0, &count);  // loads: set calls before the first load are replaced by it
  PADSetButtonMapping(0, {7, PAD_BUTTON_A});
  PADSetAxisMapping(0, {3, -1, 0xFFFFFFFF, 4, 0});
  PADGetDeadZones(0)->stick_dead_zone = 4321;
  PADSetRumbleIntensity(0, 0x1111, 0x2222);
  PADSaveMappings();
  const std::string bytes = qvtest::readText(file(kXboxFile));
  ASSERT_EQ(bytes.size(), kMappingFileSize);
  EXPECT_EQ(bytes.substr(0, 9), std::string("CTRL\x04\0\0\0\0", 9));
  EXPECT_TRUE(fs::exists(file("keyboard_bindings.dat")));

  c = replug(c, kXboxPad);
  ASSERT_NE(c, nullptr);
  const PADButtonMapping* buttons = PADGetButtonMappings(0, &count);
  ASSERT_NE(buttons, nullptr);
  EXPECT_EQ(+buttons[0].native_button, 7u);
  EXPECT_EQ(+PADGetAxisMappings(0, &count)[4].native_axis, 3u);
  EXPECT_EQ(+c->dead_zones.stick_dead_zone, 4321);
  EXPECT_EQ(c->rumble_high, 0x2222);
  EXPECT_FALSE(pad_warned()) << LogCapture::get().dump();
}

// Catches a version-3 file refused, or read with an option byte it does not have.
TEST_F(BindingFiles, VersionThreeFileIsReadAndRewrittenAsFour) {
  gamepad::Controller* c = connect(kXboxPad);
  ASSERT_NE(c, nullptr) << SDL_GetError();
  PADInit();
  uint32_t count = 0;
  PADGetButtonMappings(0, &count);
  PADSetButtonMapping(0, {8, PAD_BUTTON_B});
  PADSaveMappings();
  std::string bytes = qvtest::readText(file(kXboxFile));
  bytes[4] = 3;
  bytes.pop_back();
  qvtest::writeText(file(kXboxFile), bytes);
  c = replug(c, kXboxPad);
  c->option = 1;
  EXPECT_EQ(+PADGetButtonMappings(0, &count)[2].native_button, 8u);  // B is entry 2 on this layout
  EXPECT_EQ(c->option, 1);
  PADSaveMappings();
  EXPECT_EQ(fs::file_size(file(kXboxFile)), kMappingFileSize);
  EXPECT_FALSE(fs::exists(file(std::string(kXboxFile) + ".corrupt")));
}

struct MappingDamage {
  const char* name;
  std::function<void(std::string&)> damage;
  const char* warning;
  bool whole_file;
  uint32_t first_button;  // the native button of entry 0 afterwards (7 saved, 0 default)
  uint16_t dead_zone;     // afterwards (4321 saved, 8000 default)
};

// Catches a damaged mapping file that is partly used, dropped without a copy,
// or that damages other files; and a table reset that takes the other table
// or the dead zones with it.
TEST_F(BindingFiles, DamagedMappingFilesRecover) {
  const size_t buttons = 32 + 10, axes = 32 + 106;
  const MappingDamage cases[] = {
      {"foreign magic", [](std::string& b) { b[0] = 'X'; }, "Invalid controller mapping magic!", true, 0, 8000},
      {"version 5", [](std::string& b) { b[4] = 5; }, "Invalid controller mapping version! (Expected 3..4, found 5)",
       true, 0, 8000},
      {"no multi-port byte", [](std::string& b) { b.resize(8); }, "Unable to read controller bindings header!", true,
       0, 8000},
      {"cut record", [](std::string& b) { b.resize(32 + 100); }, "Unable to read controller bindings! Path:", true, 0,
       8000},
      {"button bit 0", [&](std::string& b) { std::memset(&b[buttons + 8 * 5 + 4], 0, 4); },
       "port=0: corrupt button data in file, resetting buttons to defaults", false, 0, 4321},
      {"axis ids out of order", [&](std::string& b) { b[axes + 12] = 9; },
       "port=0: corrupt axis data in file, resetting axes to defaults", false, 7, 4321},
      {"dead zone past full deflection", [](std::string& b) { b[32 + 2] = b[32 + 3] = char(0xFF); },
       "dead zones or thresholds out of range, clamped", false, 7, 32767},
  };
  for (const MappingDamage& c : cases) {
    SCOPED_TRACE(c.name);
    use_folder(dir_.path() / c.name);
    gamepad::Controller* pad = connect(kXboxPad);
    ASSERT_NE(pad, nullptr) << SDL_GetError();
    PADInit();
    uint32_t count = 0;
    PADGetButtonMappings(0, &count);
    PADSetButtonMapping(0, {7, PAD_BUTTON_A});
    PADGetDeadZones(0)->stick_dead_zone = 4321;
    PADSaveMappings();
    const std::string keyboard = qvtest::readText(file("keyboard_bindings.dat"));
    std::string bytes = qvtest::readText(file(kXboxFile));
    c.damage(bytes);
    qvtest::writeText(file(kXboxFile), bytes);
    LogCapture::get().clear();
    pad = replug(pad, kXboxPad);
    const PADButtonMapping* table = PADGetButtonMappings(0, &count);
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(logged(c.warning)) << LogCapture::get().dump();
    EXPECT_EQ(+table[0].native_button, c.first_button);
    EXPECT_EQ(+pad->dead_zones.stick_dead_zone, c.dead_zone);
    EXPECT_EQ(+PADGetAxisMappings(0, &count)[2].native_axis, 1u);
    EXPECT_EQ(qvtest::readText(file("keyboard_bindings.dat")), keyboard);
    const std::string kept = std::string(kXboxFile) + ".corrupt";
    EXPECT_EQ(fs::exists(file(kept)), c.whole_file);
    if (c.whole_file) {
      EXPECT_EQ(qvtest::readText(file(kept)), bytes);
      EXPECT_EQ(fs::file_size(file(kXboxFile)), kMappingFileSize);
      LogCapture::get().clear();
      pad = replug(pad, kXboxPad);
      PADGetButtonMappings(0, &count);
      EXPECT_FALSE(pad_warned()) << LogCapture::get().dump();
    }
    unplug(pad);
  }
}

// Catches an adapter save that drops the other ports' records, and a zeroed
// record taken as a mapping.
TEST_F(BindingFiles, AdapterKeepsOneRecordPerPort) {
  const qvtest::VirtualGamepad adapter{"Adapter", 0x057E, 0x0337};
  gamepad::Controller* c = connect(adapter);
  ASSERT_NE(c, nullptr) << SDL_GetError();
  PADInit();
  PADSetPortForIndex(0, 2);
  uint32_t count = 0;
  PADGetButtonMappings(2, &count);
  PADSaveMappings();
  const fs::path path = file("Adapter_057E_0337.controller");
  const std::string bytes = qvtest::readText(path);
  ASSERT_EQ(bytes.size(), 32 + 3 * kMappingRecord);
  EXPECT_EQ(bytes[8], 1);
  EXPECT_EQ(bytes.substr(32, 2 * kMappingRecord), std::string(2 * kMappingRecord, '\0'));

  PADSetPortForIndex(0, 0);
  c->mapping_loaded = 0;
  LogCapture::get().clear();
  const PADButtonMapping* buttons = PADGetButtonMappings(0, &count);
  EXPECT_TRUE(logged("port=0: corrupt axis data")) << LogCapture::get().dump();
  EXPECT_TRUE(logged("port=0: corrupt button data"));
  EXPECT_EQ(+buttons[0].pad_button, PAD_BUTTON_A);
  EXPECT_EQ(c->dead_zones.emulate_triggers + c->dead_zones.stick_dead_zone, 0);
  EXPECT_FALSE(fs::exists(path.string() + ".corrupt"));  // an empty record is no damaged file
  PADGetDeadZones(0)->stick_dead_zone = 77;
  PADSaveMappings();
  const std::string both = qvtest::readText(path);
  EXPECT_EQ(both.substr(32 + 2 * kMappingRecord), bytes.substr(32 + 2 * kMappingRecord));  // port 2 kept
}

// Catches a file name built from a hostile device name that leaves the
// configuration folder, hides itself, or grows without bound.
TEST_F(BindingFiles, ControllerFileNamesStayInTheFolder) {
  EXPECT_EQ(controller_file_name("Xbox 360 Controller", 0x45E, 0x28E), "Xbox 360 Controller_045E_028E.controller");
  EXPECT_EQ(controller_file_name("", 0, 0), "_0000_0000.controller");
  EXPECT_EQ(controller_file_name("../../etc/x", 1, 2), "_._.__etc_x_0001_0002.controller");
  EXPECT_EQ(controller_file_name("..", 1, 2), "_._0001_0002.controller");
  EXPECT_EQ(controller_file_name(".hidden...x", 1, 2), "_hidden._.x_0001_0002.controller");
  EXPECT_EQ(controller_file_name("a\\b:c*?\"<>|\x01\x7f\xc3\xa9 v1.0", 1, 2), "a_b_c__________ v1.0_0001_0002.controller");
  EXPECT_EQ(controller_file_name(std::string(300, 'n'), 1, 2), std::string(64, 'n') + "_0001_0002.controller");

  use_folder(dir_.path() / "nested" / "config");
  gamepad::Controller* c = connect({"../../../x/..\\..\\escape\n", 0x1234, 0x5678});
  ASSERT_NE(c, nullptr) << SDL_GetError();
  PADInit();
  PADSaveMappings();
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir_.path()))
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), dir_.path()).string());
  std::sort(files.begin(), files.end());
  const std::string name = SDL_GetGamepadName(c->gamepad);
  EXPECT_NE(name.find("../"), std::string::npos) << name;
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0], "nested/config/" + controller_file_name(name, 0x1234, 0x5678));
  EXPECT_EQ(files[1], "nested/config/keyboard_bindings.dat");
}

}  // namespace
