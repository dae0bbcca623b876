// The binding files as a player's machine may hold them: keyboard_bindings.dat,
// a gamepad's mapping file (of one record, or of one record per port as a
// GameCube adapter keeps it) and controller_ports.dat. The first byte picks
// the file, the rest is its content. Whatever the file holds: a file that
// cannot be used is kept aside whole and nothing of it is applied; a file
// that is read saves back to a file that reads the same; and saving one port
// of an adapter keeps the other ports' records as they were.
#include <SDL3/SDL_init.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/library_folder.h"
#include "kestrel/config.h"
#include "kestrel/gfx/window_services.h"
#include "kestrel/input/binding_files.h"
#include "kestrel/input/gamepad.h"
#include "kestrel/input/pad_state.h"
#include "tests/support/virtual_gamepad.h"
#include "util/file_util.h"

namespace {

namespace fs = std::filesystem;
namespace pad = kestrel::pad;
namespace gamepad = kestrel::gamepad;
using Bytes = std::vector<uint8_t>;

void check(bool ok) {
  if (!ok) std::abort();
}

// The virtual pad whose mapping files are read, attached once.
gamepad::Controller& fuzz_pad() {
  static gamepad::Controller* pad = [] {
    library_folder();  // attaching looks for the pad's mapping file there
    check(SDL_InitSubSystem(SDL_INIT_GAMEPAD));
    const SDL_JoystickID id = qvtest::attachVirtualGamepad("Fuzz Pad");
    check(id != 0 && gamepad::on_gamepad_added(id) == id);
    gamepad::Controller* attached = gamepad::controller_for_joystick(id);
    check(attached != nullptr);
    return attached;
  }();
  return *pad;
}

// The file kept aside for `path`, when the reader kept one.
std::optional<Bytes> kept_aside(const fs::path& path) {
  return read_file(path_from_utf8(path_to_utf8(path) + ".corrupt"));
}

bool same(const Bytes& bytes, std::span<const uint8_t> data) {
  return bytes.size() == data.size() && std::equal(bytes.begin(), bytes.end(), data.begin());
}

// The folder emptied but for the file at `path` as it is now; its bytes.
Bytes only(const fs::path& path) {
  const auto bytes = read_file(path);
  check(bytes.has_value());
  clear_library_folder();
  check(write_file(path, *bytes));
  return *bytes;
}

// --- keyboard_bindings.dat ---

struct KeySets {
  PADKeyboardBindings ports[kPadPorts];
  bool operator==(const KeySets& o) const { return std::memcmp(ports, o.ports, sizeof ports) == 0; }
};

KeySets key_sets() {
  KeySets k;
  for (uint32_t p = 0; p < kPadPorts; ++p) k.ports[p] = pad::detail::key_bindings(p);
  return k;
}

// Distinct from anything a file holds by chance: keys 400 + n on every port.
void set_baseline_keys() {
  for (uint32_t p = 0; p < kPadPorts; ++p) {
    PADKeyboardBindings& k = pad::detail::key_bindings(p);
    k = pad::detail::default_key_bindings(p);
    k.enabled = 1;
    for (uint32_t i = 0; i < kPadButtonMappings; ++i) k.buttons[i].key = static_cast<int32_t>(400 + i + p);
    for (uint32_t i = 0; i < kPadAxisMappings; ++i) k.axes[i].key = static_cast<int32_t>(450 + i + p);
  }
}

void keyboard_file(std::span<const uint8_t> data) {
  const fs::path path = pad::config_file("keyboard_bindings.dat");
  check(write_file(path, data));
  set_baseline_keys();
  const KeySets baseline = key_sets();
  pad::load_keyboard_bindings();
  const KeySets loaded = key_sets();
  if (const auto aside = kept_aside(path)) {
    check(same(*aside, data) && loaded == baseline);
  }
  // Whatever was read, or the baseline in the damaged file's place, reads back.
  pad::save_keyboard_bindings();
  check(key_sets() == loaded);
  only(path);
  set_baseline_keys();
  pad::load_keyboard_bindings();
  check(key_sets() == loaded && !kept_aside(path));
}

// --- a gamepad's mapping file ---

struct Mapping {
  PADDeadZones dead_zones;
  PADButtonMapping buttons[kPadButtonMappings];
  PADAxisMapping axes[kPadAxisMappings];
  uint16_t rumble_low, rumble_high;
  uint8_t option;
  bool operator==(const Mapping& o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
};

// A multi-port file keeps no rumble intensities nor option byte.
Mapping mapping_of(const gamepad::Controller& c) {
  Mapping m;
  std::memset(&m, 0, sizeof m);
  m.dead_zones = c.dead_zones;
  std::copy(std::begin(c.buttons), std::end(c.buttons), m.buttons);
  std::copy(std::begin(c.axes), std::end(c.axes), m.axes);
  if (c.multi_port) return m;
  m.rumble_low = c.rumble_low;
  m.rumble_high = c.rumble_high;
  m.option = c.option;
  return m;
}

// A fresh connection with values no file holds by chance.
void reconnect(gamepad::Controller& c) {
  c.mapping_loaded = 0;
  c.dead_zones = {1, 0, 1234, 2345, 3456, 4567};
  c.rumble_low = 0x1111;
  c.rumble_high = 0x2222;
  c.option = 1;
}

Mapping load(gamepad::Controller& c) {
  reconnect(c);
  pad::__PADLoadMapping(c);
  return mapping_of(c);
}

fs::path mapping_path(const gamepad::Controller& c) {
  const char* name = SDL_GetGamepadName(c.gamepad);
  return pad::config_file(pad::controller_file_name(name ? name : "", c.vendor, c.product));
}

constexpr size_t kHeader = 32, kRecord = 266;

void mapping_file(std::span<const uint8_t> data, bool multiPort) {
  gamepad::Controller& c = fuzz_pad();
  const int port = multiPort ? 2 : 0;
  c.multi_port = multiPort ? 1 : 0;
  check(SDL_SetGamepadPlayerIndex(c.gamepad, port));
  const fs::path path = mapping_path(c);
  check(write_file(path, data));
  const Mapping loaded = load(c);
  const auto aside = kept_aside(path);
  if (aside) {
    fs::remove(path);
    check(same(*aside, data) && load(c) == loaded);  // the type's defaults, as with no file
  }
  pad::save_controller_mappings();
  check(mapping_of(c) == loaded);
  const Bytes saved = only(path);
  if (multiPort && !aside) {
    // Only the header and this port's record are written over.
    const size_t mine = kHeader + port * kRecord;
    for (size_t i = kHeader; i < std::min(data.size(), saved.size()); ++i)
      check((i >= mine && i < mine + kRecord) || saved[i] == data[i]);
  }
  check(load(c) == loaded && !kept_aside(path));
}

// --- controller_ports.dat ---

struct Ports {
  gamepad::PortPreference ports[kPadPorts];
  uint16_t rumble_low = 0, rumble_high = 0;
  bool operator==(const Ports& o) const {
    for (uint32_t p = 0; p < kPadPorts; ++p)
      if (ports[p].kind != o.ports[p].kind || ports[p].identity.guid != o.ports[p].identity.guid ||
          ports[p].identity.serial != o.ports[p].identity.serial)
        return false;
    return rumble_low == o.rumble_low && rumble_high == o.rumble_high;
  }
};

Ports ports() {
  gamepad::reset_port_preferences();
  gamepad::ensure_port_preferences();
  Ports p;
  for (uint32_t i = 0; i < kPadPorts; ++i) p.ports[i] = gamepad::port_preference(i);
  gamepad::default_rumble(&p.rumble_low, &p.rumble_high);
  return p;
}

void ports_file(std::span<const uint8_t> data) {
  const fs::path path = gamepad::port_preferences_path();
  check(write_file(path, data));
  const Ports loaded = ports();
  if (const auto aside = kept_aside(path)) check(same(*aside, data) && loaded == Ports{{}, 0x8000, 0x8000});
  gamepad::save_port_preferences();
  only(path);
  check(ports() == loaded && !kept_aside(path));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestrel::log_config().logLevel = 4;  // the warnings of every damaged file are no news
  fuzz_pad();
  clear_library_folder();
  FuzzInput in(data, size);
  const uint8_t kind = in.take<uint8_t>() % 4;
  const std::span<const uint8_t> file = in.rest();
  switch (kind) {
    case 0: keyboard_file(file); break;
    case 1: mapping_file(file, false); break;
    case 2: mapping_file(file, true); break;
    default: ports_file(file); break;
  }
  clear_library_folder();
  return 0;
}
