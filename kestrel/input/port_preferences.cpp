// Which controller serves which port: the player's preferences from
// controller_ports.dat, matched against connected controllers by identity.
#include <SDL3/SDL_guid.h>
#include <SDL3/SDL_joystick.h>

#include <algorithm>
#include <array>
#include <vector>

#include "kestrel/input/binding_files.h"
#include "kestrel/input/gamepad.h"
#include "util/atomic_file_writer.h"
#include "util/file_util.h"

namespace kestrel::gamepad {

namespace {

constexpr uint32_t kMagic = 0x54525043;  // "CPRT"
constexpr uint32_t kWrittenVersion = 3;
// Reader and writer share this limit: the writer cuts longer text to it, so its own files pass the
// reader's check.
constexpr uint32_t kMaxString = 256;

struct Preferences {
  std::array<PortPreference, kPadPorts> ports{};
  uint16_t rumble_low = 0x8000, rumble_high = 0x8000;
  bool loaded = false;
  bool keepFile = false;  // a damaged file that could not be kept aside is never written over
};
Preferences& prefs() {
  static Preferences p;
  return p;
}

bool read_string(SDL_IOStream* in, std::string& out) {
  uint32_t size = 0;
  // The length is checked before the resize, so a damaged size field cannot cause a huge
  // allocation.
  if (!read_exact(in, &size, 4) || size > kMaxString) return false;
  out.resize(size);
  return read_exact(in, out.data(), size);
}

bool write_string(SDL_IOStream* out, const std::string& text) {
  const uint32_t size = static_cast<uint32_t>(std::min<size_t>(text.size(), kMaxString));
  return write_exact(out, &size, 4) && write_exact(out, text.data(), size);
}

// Everything or nothing: a file that fails anywhere leaves `out` unused.
bool parse(SDL_IOStream* in, Preferences& out) {
  uint32_t magic = 0, version = 0;
  if (!read_exact(in, &magic, 4) || !read_exact(in, &version, 4)) return false;
  if (magic != kMagic || (version != 2 && version != 3)) return false;
  for (PortPreference& p : out.ports) {
    if (!read_exact(in, &p.kind, 1) || p.kind > PortSpecific) return false;
    if (!read_string(in, p.identity.guid) || !read_string(in, p.identity.serial)) return false;
  }
  if (version == 3)
    return read_exact(in, &out.rumble_low, 2) && read_exact(in, &out.rumble_high, 2);
  // Version 2 files end after the ports and carry no rumble values, so both get the default.
  out.rumble_low = out.rumble_high = 0x8000;
  return true;
}

bool all_automatic() {
  return std::all_of(prefs().ports.begin(), prefs().ports.end(),
                     [](const PortPreference& p) { return p.kind == PortAutomatic; });
}

bool serials_equal(const std::string& a, const std::string& b) {
  // Empty serials never match, otherwise two controllers that report none would pass for the same
  // one.
  return !a.empty() && !b.empty() && normalize_serial(a) == normalize_serial(b);
}

struct UsbIds {
  uint16_t vendor = 0, product = 0;
};
UsbIds guid_ids(const std::string& guid) {
  UsbIds ids;
  SDL_GetJoystickGUIDInfo(SDL_StringToGUID(guid.c_str()), &ids.vendor, &ids.product, nullptr, nullptr);
  return ids;
}

}  // namespace

// Drops dashes and colons and lowers ASCII letters, so "AB-12:Cd" and "ab12cd" compare equal.
std::string normalize_serial(std::string_view serial) {
  std::string out;
  for (const char c : serial) {
    if (c == '-' || c == ':') continue;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

Identity controller_identity(const Controller& controller) {
  Identity id;
  // Room for 32 hex digits and the terminating null.
  char guid[33] = {};
  SDL_GUIDToString(SDL_GetJoystickGUID(SDL_GetGamepadJoystick(controller.gamepad)), guid, sizeof guid);
  id.guid = guid;
  const char* serial = SDL_GetGamepadSerial(controller.gamepad);
  id.serial = normalize_serial(serial ? serial : "");
  return id;
}

// Returns 2 for the same GUID with no conflicting serial, 1 for the same serial and USB ids under
// a different GUID, and 0 for no match. A stored identity without a serial accepts any controller
// with its GUID.
int match_identity(const Identity& stored, const Identity& candidate) {
  if (stored.guid.empty()) return 0;
  if (stored.guid == candidate.guid)
    return stored.serial.empty() || serials_equal(stored.serial, candidate.serial) ? 2 : 0;
  if (!serials_equal(stored.serial, candidate.serial)) return 0;
  const UsbIds a = guid_ids(stored.guid), b = guid_ids(candidate.guid);
  // Zero ids mean that the GUID carries no vendor or product, so they must not count as equal.
  return a.vendor != 0 && a.vendor == b.vendor && a.product != 0 && a.product == b.product ? 1 : 0;
}

std::filesystem::path port_preferences_path() { return pad::config_file("controller_ports.dat"); }

void load_port_preferences() {
  Preferences& p = prefs();
  // Set before the attempt, so a missing or damaged file is not read again at each
  // ensure_port_preferences call.
  p.loaded = true;
  const std::filesystem::path path = port_preferences_path();
  if (path.empty()) return;
  // Parsed into a separate object, so a file that fails halfway leaves the current preferences
  // alone. The inner block closes the file before keep_damaged_file handles it.
  Preferences read;
  bool parsed = false;
  {
    const IoStreamHandle in = open_file(path, "rb");
    if (!in) return;
    parsed = parse(in.get(), read);
  }
  if (!parsed) {
    Log.warn("Ignoring invalid controller port preference file '{}'", path_to_utf8(path));
    p.keepFile = !pad::keep_damaged_file(path);
    return;
  }
  p.ports = read.ports;
  p.rumble_low = read.rumble_low;
  p.rumble_high = read.rumble_high;
}

void ensure_port_preferences() {
  if (!prefs().loaded) load_port_preferences();
}

// Clears the loaded flag as well, so the next ensure_port_preferences reads the file again.
void reset_port_preferences() { prefs() = Preferences{}; }

void save_port_preferences() {
  const std::filesystem::path path = port_preferences_path();
  if (path.empty() || prefs().keepFile) return;
  const std::string where = path_to_utf8(path);
  AtomicFileWriter writer = AtomicFileWriter::open(path, AtomicFileWriter::Mode::Empty);
  if (!writer.is_open()) {
    Log.warn("Failed to open controller port preference file '{}': {}", where, SDL_GetError());
    return;
  }
  SDL_IOStream* out = writer.stream();
  const Preferences& p = prefs();
  bool ok = write_exact(out, &kMagic, 4) && write_exact(out, &kWrittenVersion, 4);
  for (const PortPreference& port : p.ports)
    ok = ok && write_exact(out, &port.kind, 1) && write_string(out, port.identity.guid) &&
         write_string(out, port.identity.serial);
  // The chain stops at the first failed write, so commit is reached only after all the others
  // succeeded.
  ok = ok && write_exact(out, &p.rumble_low, 2) && write_exact(out, &p.rumble_high, 2) && writer.commit();
  if (!ok) Log.warn("Failed to write controller port preference file '{}': {}", where, SDL_GetError());
}

// Does not load the file: before ensure_port_preferences has run, this returns the defaults. The
// port must be below kPadPorts.
const PortPreference& port_preference(uint32_t port) { return prefs().ports[port]; }

void set_port_preference(uint32_t port, const Controller* controller) {
  if (port >= kPadPorts) return;
  ensure_port_preferences();
  PortPreference& p = prefs().ports[port];
  // A null controller means that the port stays empty, not that it returns to automatic. The
  // choice is saved at once, but player indexes change only when assign_ports runs.
  p.kind = controller ? PortSpecific : PortNone;
  p.identity = controller ? controller_identity(*controller) : Identity{};
  save_port_preferences();
}

void assign_ports() {
  ensure_port_preferences();
  // With no preference set, the player indexes stay exactly as SDL gave them.
  if (all_automatic()) return;
  std::vector<Controller*> free;
  for (uint32_t i = 0; Controller* c = controller_at(i); ++i) {
    const int index = SDL_GetGamepadPlayerIndex(c->gamepad);
    // Ports with a preference are vacated first, so a controller that merely happened to sit there
    // cannot keep one. If nothing claims it below, it stays without a port.
    if (index >= 0 && index < static_cast<int>(kPadPorts) && prefs().ports[index].kind != PortAutomatic)
      SDL_SetGamepadPlayerIndex(c->gamepad, -1);
    free.push_back(c);
  }
  for (uint32_t port = 0; port < kPadPorts; ++port) {
    const PortPreference& pref = prefs().ports[port];
    if (pref.kind != PortSpecific) continue;
    auto chosen = free.end();
    // An exact match ends the search, while a weaker one is remembered and used if no exact one
    // follows.
    for (auto it = free.begin(); it != free.end(); ++it) {
      const int match = match_identity(pref.identity, controller_identity(**it));
      if (match == 2) {
        chosen = it;
        break;
      }
      if (match == 1 && chosen == free.end()) chosen = it;
    }
    if (chosen == free.end()) continue;
    SDL_SetGamepadPlayerIndex((*chosen)->gamepad, static_cast<int>(port));
    // Taken controllers leave the list, so none serves two ports; when two ports want the same
    // one, the lower port gets it.
    free.erase(chosen);
  }
}

void default_rumble(uint16_t* low, uint16_t* high) {
  ensure_port_preferences();
  if (low) *low = prefs().rumble_low;
  if (high) *high = prefs().rumble_high;
}

void set_default_rumble(uint16_t low, uint16_t high) {
  ensure_port_preferences();
  prefs().rumble_low = low;
  prefs().rumble_high = high;
  save_port_preferences();
}

}  // namespace kestrel::gamepad
