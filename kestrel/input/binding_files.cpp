/*
 * Loads and saves the keyboard bindings of the pad ports and one mapping file per controller
 * model, stored as raw struct bytes behind a 32-byte header. A reader checks the header, fills
 * local copies and only then changes the bindings in memory; a table with wrong identifiers falls
 * back to its defaults. A file judged Damaged is first kept under another name and only then
 * rewritten from memory, so a failed keep leaves it in place. Writers commit only after every
 * write has succeeded. An empty path from config_file makes them skip the disk.
 */
#include "kestrel/input/binding_files.h"

#include <SDL3/SDL_error.h>

#include <algorithm>
#include <cstring>
#include <fmt/format.h>

#include "kestrel/config.h"
#include "kestrel/input/pad_state.h"
#include "platform/path_status.h"
#include "platform/rename_no_replace.h"
#include "util/atomic_file_writer.h"
#include "util/file_util.h"

namespace kestrel::pad {

namespace {

constexpr uint32_t kKeyboardMagic = 0x444E424B;  // "KBND"
constexpr uint32_t kKeyboardVersion = 3;
constexpr uint32_t kMappingMagic = 0x4C525443;  // "CTRL"
constexpr uint32_t kMappingVersionMin = 3, kMappingVersionMax = 4;
constexpr int64_t kHeaderSize = 32;
// Stride between the port records of a multi-port file, tied to the struct by the static_assert on
// MappingRecord.
constexpr int64_t kMappingRecordSize = 266;
constexpr int kMaxCorruptCopies = 99;
// Far above the largest binding file (a four-port mapping file is under 2 KiB).
constexpr uintmax_t kMaxBindingFileBytes = uintmax_t{1} << 20;
constexpr uint16_t kFullDeflection = 32767;
constexpr const char* kKeyboardFile = "keyboard_bindings.dat";

bool seek_to(SDL_IOStream* stream, int64_t offset) { return SDL_SeekIO(stream, offset, SDL_IO_SEEK_SET) == offset; }

// The count must not exceed kHeaderSize, the size of the zero buffer; the callers pass 24 and 23.
bool write_zeros(SDL_IOStream* out, size_t count) {
  const uint8_t zeros[kHeaderSize] = {};
  return write_exact(out, zeros, count);
}

bool path_exists(const std::filesystem::path& path) {
  // Any answer but Absent counts as existing, so a name whose state is unclear is skipped instead
  // of being written over.
  return platform::queryPathStatus(path_to_utf8(path).c_str(), nullptr) != platform::PathStatus::Absent;
}

bool path_exists(const std::string& utf8) { return path_exists(path_from_utf8(utf8)); }

// A file larger than any binding file is moved aside whole instead of being
// copied, so that a damaged one is never read into memory.
bool move_damaged_file(const std::string& where, const std::string& aside) {
  std::string error;
  // The caller has already tested the name, but another file can appear before the rename;
  // renaming without replacing turns that into TargetExists instead of a loss.
  switch (platform::renameNoReplace(where.c_str(), aside.c_str(), &error)) {
    case platform::RenameResult::Done:
      Log.warn("Moved damaged file '{}' to '{}'; it is replaced by the current bindings", where, aside);
      return true;
    case platform::RenameResult::TargetExists:
      SDL_SetError("'%s' was made meanwhile", aside.c_str());
      return false;
    case platform::RenameResult::Failed: SDL_SetError("%s", error.c_str()); return false;
  }
  // Reached only for a value outside the enumerators handled above.
  return false;
}

}  // namespace

// Copies the file, so the original stays in place until the caller's writer replaces it. Only an
// oversized file is moved, and then nothing is left at the path.
bool keep_damaged_file(const std::filesystem::path& path) {
  const std::string where = path_to_utf8(path);
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  for (int n = 1; n <= kMaxCorruptCopies; ++n) {
    // The names tried are "x.corrupt", "x.corrupt.2" and so on up to "x.corrupt.99"; earlier
    // copies are never replaced.
    const std::string aside = n == 1 ? where + ".corrupt" : fmt::format("{}.corrupt.{}", where, n);
    if (path_exists(aside)) continue;
    // A failed file_size returns the largest uintmax_t value, so without the ec test it would pass
    // for an oversized file. With an error set, read_file below decides.
    if (!ec && size > kMaxBindingFileBytes) {
      if (move_damaged_file(where, aside)) return true;
      Log.warn("Unable to keep damaged file '{}' as '{}': {}", where, aside, SDL_GetError());
      return false;
    }
    const auto bytes = read_file(path);
    if (!bytes) {
      Log.warn("Unable to keep damaged file '{}': {}", where, SDL_GetError());
      return false;
    }
    if (!write_file_atomic(path_from_utf8(aside), *bytes)) {
      Log.warn("Unable to keep damaged file '{}' as '{}': {}", where, aside, SDL_GetError());
      return false;
    }
    Log.warn("Kept damaged file '{}' as '{}'; it is replaced by the current bindings", where, aside);
    return true;
  }
  Log.warn("Unable to keep damaged file '{}': {} copies exist already", where, kMaxCorruptCopies);
  return false;
}

namespace {

// --- keyboard_bindings.dat ---

enum class ReadResult { Missing, Read, Damaged };

// Compares only the low 16 bits of each identifier with the fixed order, because a table entry is
// known by its position. One mismatch makes the whole table unusable.
bool bits_in_order(const PADKeyboardBindings& k) {
  const uint16_t* order = key_button_order();
  for (uint32_t i = 0; i < kPadButtonMappings; ++i)
    if ((k.buttons[i].pad_button & 0xFFFF) != order[i]) return false;
  return true;
}

bool axes_in_order(const PADKeyboardBindings& k) {
  for (uint16_t i = 0; i < kPadAxisMappings; ++i)
    if (k.axes[i].pad_axis != i) return false;
  return true;
}

// A key of -1 means unbound; true when neither table has a bound key.
bool no_keys(const PADKeyboardBindings& k) {
  return std::all_of(std::begin(k.buttons), std::end(k.buttons), [](const auto& b) { return b.key == -1; }) &&
         std::all_of(std::begin(k.axes), std::end(k.axes), [](const auto& a) { return a.key == -1; });
}

// Reads one port in the order save_keyboard_bindings writes it: the enabled byte, the buttons, the
// axes. Returns false only when the file is too short; wrong identifiers are repaired here and
// still count as a successful read.
bool read_port_record(SDL_IOStream* in, uint32_t port, PADKeyboardBindings& k) {
  uint8_t enabled = 0;
  if (!read_exact(in, &enabled, 1) || !read_exact(in, k.buttons, sizeof k.buttons) ||
      !read_exact(in, k.axes, sizeof k.axes)) {
    Log.warn("keyboard_bindings.dat: truncated bindings for port {}", port);
    return false;
  }
  // Any nonzero byte becomes 1, which the comparison at the end relies on.
  k.enabled = enabled != 0 ? 1 : 0;
  const PADKeyboardBindings& defaults = detail::default_key_bindings(port);
  // The two tables are checked separately, so a corrupt button table does not cost the player the
  // axis keys.
  if (!bits_in_order(k)) {
    Log.warn("keyboard_bindings.dat port={}: corrupt button identifiers, resetting to defaults", port);
    std::copy(std::begin(defaults.buttons), std::end(defaults.buttons), k.buttons);
  }
  if (!axes_in_order(k)) {
    Log.warn("keyboard_bindings.dat port={}: corrupt axis identifiers, resetting to defaults", port);
    std::copy(std::begin(defaults.axes), std::end(defaults.axes), k.axes);
  }
  // Must come after the resets above, so that restored default keys count as bound and the port
  // stays enabled.
  if (k.enabled == 1 && no_keys(k)) k.enabled = 0;
  return true;
}

ReadResult read_keyboard_file(const std::filesystem::path& path) {
  const IoStreamHandle in = open_file(path, "rb");
  // Every failure to open ends up here, not just an absent file. Missing makes the caller do
  // nothing, so a file that cannot be opened is neither copied nor replaced.
  if (!in) return ReadResult::Missing;
  uint32_t magic = 0, version = 0;
  if (!read_exact(in.get(), &magic, 4) || magic != kKeyboardMagic) {
    Log.warn("keyboard_bindings.dat: invalid magic");
    return ReadResult::Damaged;
  }
  // A file that ends inside the version gets 0, which fails the comparison below and is reported
  // as a mismatch.
  if (!read_exact(in.get(), &version, 4)) version = 0;
  if (version != kKeyboardVersion) {
    Log.warn("keyboard_bindings.dat: version mismatch (expected {}, got {})", kKeyboardVersion, version);
    return ReadResult::Damaged;
  }
  if (!seek_to(in.get(), kHeaderSize)) {
    Log.warn("keyboard_bindings.dat: unable to seek to bindings");
    return ReadResult::Damaged;
  }
  // All ports are read into a copy first. If port 2 is truncated, ports 0 and 1 are dropped too,
  // and the bindings in memory stay whole for the save that may follow.
  PADKeyboardBindings working[kPadPorts];
  for (uint32_t port = 0; port < kPadPorts; ++port) working[port] = detail::key_bindings(port);
  for (uint32_t port = 0; port < kPadPorts; ++port)
    if (!read_port_record(in.get(), port, working[port])) return ReadResult::Damaged;
  for (uint32_t port = 0; port < kPadPorts; ++port) detail::key_bindings(port) = working[port];
  return ReadResult::Read;
}

// --- controller mapping files ---

struct MappingRecord {
  // The members are read and written as one block, so their order and sizes are the file format.
  PADDeadZones dead_zones;
  PADButtonMapping buttons[kPadButtonMappings];
  PADAxisMapping axes[kPadAxisMappings];
};
static_assert(sizeof(MappingRecord) == kMappingRecordSize);

bool axes_in_order(const PADAxisMapping* axes) {
  for (uint16_t i = 0; i < kPadAxisMappings; ++i)
    if (axes[i].pad_axis != i) return false;
  return true;
}

// True when the low 16 bits of any identifier are zero, as in a record that was never filled in.
bool any_button_zero(const PADButtonMapping* buttons) {
  return std::any_of(buttons, buttons + kPadButtonMappings, [](const auto& b) { return (b.pad_button & 0xFFFF) == 0; });
}

// Dead zones and thresholds past full deflection would leave the stick or
// the trigger dead; set right where they are, with a warning.
PADDeadZones clamped(PADDeadZones zones, const std::string& where) {
  bool changed = false;
  // A threshold of 40000 becomes 32767, while 32767 itself passes unchanged.
  for (uint16_t* value : {&zones.stick_dead_zone, &zones.substick_dead_zone, &zones.left_trigger_threshold,
                          &zones.right_trigger_threshold}) {
    if (*value <= kFullDeflection) continue;
    *value = kFullDeflection;
    changed = true;
  }
  // The flags are single bytes meant to hold 0 or 1; a stored 7 becomes 1.
  for (uint8_t* flag : {&zones.emulate_triggers, &zones.use_dead_zones}) {
    if (*flag <= 1) continue;
    *flag = 1;
    changed = true;
  }
  if (changed) Log.warn("Controller bindings \"{}\": dead zones or thresholds out of range, clamped", where);
  return zones;
}

// The path depends on name, vendor and product only, so two controllers of the same model share
// one file. Without a name from SDL the file name starts with the underscore, as in
// "_057E_0337.controller".
std::filesystem::path mapping_path(const gamepad::Controller& c) {
  const char* name = SDL_GetGamepadName(c.gamepad);
  return config_file(controller_file_name(name ? name : "", c.vendor, c.product));
}

// Reads the controller's record into it; Damaged when the file cannot be used.
ReadResult read_mapping_file(gamepad::Controller& c, int port, const std::filesystem::path& path) {
  const std::string where = path_to_utf8(path);
  const IoStreamHandle in = open_file(path, "rb");
  if (!in) return ReadResult::Missing;
  uint32_t magic = 0, version = 0;
  if (!read_exact(in.get(), &magic, 4) || magic != kMappingMagic) {
    Log.warn("Invalid controller mapping magic!");
    return ReadResult::Damaged;
  }
  if (!read_exact(in.get(), &version, 4)) version = 0;
  if (version < kMappingVersionMin || version > kMappingVersionMax) {
    Log.warn("Invalid controller mapping version! (Expected {0}..{1}, found {2})", kMappingVersionMin,
             kMappingVersionMax, version);
    return ReadResult::Damaged;
  }
  // The flag stored in the file, not the controller's own multi_port, decides which layout is
  // read.
  uint8_t multi = 0;
  if (!read_exact(in.get(), &multi, 1) || !seek_to(in.get(), kHeaderSize)) {
    Log.warn("Unable to read controller bindings header! Path: \"{}\"", where);
    return ReadResult::Damaged;
  }
  if (multi != 0) {
    // Such a port has no record in the file. Read instead of Damaged keeps a good file from being
    // set aside.
    if (port > 3) return ReadResult::Read;
    // Port 2 starts at 32 + 2 * 266 = 564. A single-port file needs no second seek, since its
    // record directly follows the header.
    if (!seek_to(in.get(), kHeaderSize + port * kMappingRecordSize)) {
      Log.warn("Unable to seek in controller bindings! Path: \"{}\"", where);
      return ReadResult::Damaged;
    }
  }
  // Everything is read into locals, so a short read leaves the controller as it was.
  MappingRecord record{c.dead_zones, {}, {}};
  uint16_t low = c.rumble_low, high = c.rumble_high;
  uint8_t option = c.option;
  bool ok = read_exact(in.get(), &record, sizeof record);
  // Rumble strengths exist only in single-port files, and the option byte only from version 4 on.
  // A version 3 file therefore ends after 302 bytes, and the controller keeps its present option.
  if (ok && multi == 0) ok = read_exact(in.get(), &low, 2) && read_exact(in.get(), &high, 2);
  if (ok && multi == 0 && version == 4) ok = read_exact(in.get(), &option, 1);
  if (!ok) {
    Log.warn("Unable to read controller bindings! Path: \"{}\"", where);
    // A multi-port file holds only the ports saved so far: a missing record is no damage.
    return multi != 0 ? ReadResult::Read : ReadResult::Damaged;
  }
  c.dead_zones = clamped(record.dead_zones, where);
  std::copy(std::begin(record.buttons), std::end(record.buttons), c.buttons);
  std::copy(std::begin(record.axes), std::end(record.axes), c.axes);
  if (multi == 0) {
    c.rumble_low = low, c.rumble_high = high;
    c.option = option != 0 ? 1 : 0;
  }
  // The checks run on the tables already copied into the controller and replace a bad one there.
  // The result is still Read, so the file keeps its bad table until the next save.
  if (!axes_in_order(c.axes)) {
    Log.warn("__PADLoadMapping port={}: corrupt axis data in file, resetting axes to defaults", port);
    std::copy_n(detail::default_axis_mapping(), kPadAxisMappings, c.axes);
  }
  if (any_button_zero(c.buttons)) {
    Log.warn("__PADLoadMapping port={}: corrupt button data in file, resetting buttons to defaults", port);
    std::copy_n(detail::default_button_mapping(c), kPadButtonMappings, c.buttons);
  }
  return ReadResult::Read;
}

// Must write the fields in the order read_mapping_file expects. A multi-port record stops after
// 266 bytes, because the next port's record follows at once.
bool write_mapping_record(SDL_IOStream* out, const gamepad::Controller& c) {
  const MappingRecord record = [&] {
    MappingRecord r{c.dead_zones, {}, {}};
    std::copy(std::begin(c.buttons), std::end(c.buttons), r.buttons);
    std::copy(std::begin(c.axes), std::end(c.axes), r.axes);
    return r;
  }();
  if (!write_exact(out, &record, sizeof record)) return false;
  if (c.multi_port) return true;
  return write_exact(out, &c.rumble_low, 2) && write_exact(out, &c.rumble_high, 2) &&
         write_exact(out, &c.option, 1);
}

// `mode` CopyIfExists keeps the other ports' records of a multi-port adapter.
void write_mapping_file(const gamepad::Controller& c, AtomicFileWriter::Mode mode) {
  const std::filesystem::path path = mapping_path(c);
  if (path.empty()) return;
  const std::string where = path_to_utf8(path);
  AtomicFileWriter writer = AtomicFileWriter::open(path, mode);
  if (!writer.is_open()) {
    Log.warn("Unable to open controller bindings! Path: \"{}\": {}", where, SDL_GetError());
    return;
  }
  SDL_IOStream* out = writer.stream();
  const uint32_t version = kMappingVersionMax;
  // The header is 4 + 4 + 1 + 23 = 32 bytes. It always carries version 4, even over a copied
  // version 3 file; the other ports' records remain readable because their layout is the same in
  // both versions.
  bool ok = seek_to(out, 0) && write_exact(out, &kMappingMagic, 4) && write_exact(out, &version, 4) &&
            write_exact(out, &c.multi_port, 1) && write_zeros(out, kHeaderSize - 9);
  if (ok && c.multi_port) {
    const int port = SDL_GetGamepadPlayerIndex(c.gamepad);
    if (port < 0 || port > 3) {
      Log.warn("Unable to write controller bindings for invalid port {}! Path: \"{}\"", port, where);
      // Leaves before commit(), as there is no record slot for this port.
      return;
    }
    ok = seek_to(out, kHeaderSize + port * kMappingRecordSize);
  }
  // The chain stops at the first failure, so a partly written file is never committed.
  ok = ok && write_mapping_record(out, c) && writer.commit();
  if (!ok) Log.warn("Unable to write controller bindings! Path: \"{}\": {}", where, SDL_GetError());
}

// Accepts printable ASCII except separators and reserved characters. The lower bound also keeps a
// zero byte away from strchr, which would find it as the terminator. Each byte of a non-ASCII
// character is refused, so a two-byte letter turns into two underscores.
bool name_byte_allowed(unsigned char b) {
  return b >= 0x20 && b < 0x7F && !std::strchr("/\\:*?\"<>|", b);
}

}  // namespace

std::filesystem::path config_file(std::string_view fileName) {
  const char* folder = library_config().configPath;
  // Without this test the files would land in the current working directory; callers check for the
  // empty path.
  if (!folder || !*folder) return {};
  return path_from_utf8(folder) / path_from_utf8(fileName);
}

std::string controller_file_name(std::string_view name, uint16_t vendor, uint16_t product) {
  std::string safe;
  for (const char ch : name.substr(0, kMaxControllerNameBytes)) {
    const auto b = static_cast<unsigned char>(ch);
    // Looks at the output so far, not at the input: "..a" becomes "_.a" and "a..b" becomes "a._b".
    const bool dotAllowed = b != '.' || (!safe.empty() && safe.back() != '.');
    // "Pad: X" with vendor 057E and product 0337 gives "Pad_ X_057E_0337.controller".
    safe += name_byte_allowed(b) && dotAllowed ? ch : '_';
  }
  return fmt::format("{}_{:04X}_{:04X}.controller", safe, vendor, product);
}

namespace {

// A kept copy of a damaged file is "<name>.corrupt" or "<name>.corrupt.<n>".
std::string_view without_corrupt_mark(std::string_view name) {
  // For "a.controller.corrupt.12" the rest is ".12" and the result is "a.controller". A bare
  // trailing dot or a rest such as ".2b" is no number, so that name is returned unchanged.
  const size_t mark = name.rfind(".corrupt");
  if (mark == std::string_view::npos) return name;
  const std::string_view rest = name.substr(mark + sizeof ".corrupt" - 1);
  const bool numbered = rest.size() > 1 && rest[0] == '.' &&
                        rest.find_first_not_of("0123456789", 1) == std::string_view::npos;
  return rest.empty() || numbered ? name.substr(0, mark) : name;
}

// The mark is stripped first because keep_damaged_file writes its copies atomically too, and those
// writes can leave remains of their own.
bool is_binding_file(std::string_view name) {
  name = without_corrupt_mark(name);
  return name == kKeyboardFile || name.ends_with(".controller") ||
         name == path_to_utf8(gamepad::port_preferences_path().filename());
}

}  // namespace

void remove_binding_file_leftovers() {
  const std::filesystem::path folder = config_file("");
  if (folder.empty()) return;
  const LeftoverSweep sweep = remove_writer_leftovers(folder, is_binding_file);
  if (!sweep.line.empty()) Log.log(sweep.level, "{}", sweep.line);
}

void load_keyboard_bindings() {
  const std::filesystem::path path = config_file(kKeyboardFile);
  if (path.empty()) return;
  // The order matters: the save replaces the damaged file, so it runs only once a copy exists. A
  // damaged read changes no bindings, so the save writes what was in memory before.
  if (read_keyboard_file(path) == ReadResult::Damaged && keep_damaged_file(path)) save_keyboard_bindings();
}

void save_keyboard_bindings() {
  const std::filesystem::path path = config_file(kKeyboardFile);
  if (path.empty()) return;
  const std::string where = path_to_utf8(path);
  // Starts from an empty file, since every port is written anew and nothing old is needed.
  AtomicFileWriter writer = AtomicFileWriter::open(path, AtomicFileWriter::Mode::Empty);
  if (!writer.is_open()) {
    Log.warn("save_keyboard_bindings: failed to open {} for writing: {}", where, SDL_GetError());
    return;
  }
  SDL_IOStream* out = writer.stream();
  bool ok = write_exact(out, &kKeyboardMagic, 4) && write_exact(out, &kKeyboardVersion, 4) &&
            write_zeros(out, kHeaderSize - 8);
  for (uint32_t port = 0; port < kPadPorts && ok; ++port) {
    const PADKeyboardBindings& k = detail::key_bindings(port);
    ok = write_exact(out, &k.enabled, 1) && write_exact(out, k.buttons, sizeof k.buttons) &&
         write_exact(out, k.axes, sizeof k.axes);
  }
  // When a write has failed, commit() is not called at all.
  if (!ok || !writer.commit()) Log.warn("save_keyboard_bindings: failed to write {}: {}", where, SDL_GetError());
}

void __PADLoadMapping(gamepad::Controller& c) {
  const int port = SDL_GetGamepadPlayerIndex(c.gamepad);
  // Without a port, mapping_loaded stays unset, so a later call starts over and
  // save_controller_mappings passes this controller by.
  if (port < 0) return;
  // The defaults stand without a configuration folder too: a controller is
  // never left with the empty tables of a new record.
  if (!c.mapping_loaded) {
    std::copy_n(detail::default_button_mapping(c), kPadButtonMappings, c.buttons);
    std::copy_n(detail::default_axis_mapping(), kPadAxisMappings, c.axes);
    // Says that the tables are filled, not that a file was read. A later call skips the defaults
    // and reads the file over the current values.
    c.mapping_loaded = 1;
  }
  const std::filesystem::path path = mapping_path(c);
  if (path.empty()) return;
  if (read_mapping_file(c, port, path) == ReadResult::Damaged && keep_damaged_file(path))
    write_mapping_file(c, AtomicFileWriter::Mode::Empty);
}

void save_controller_mappings() {
  for (uint32_t i = 0; gamepad::Controller* c = gamepad::controller_at(i); ++i) {
    // Loading first keeps empty tables from being written over a good file. The flag is tested
    // again because a controller without a port is still not loaded.
    if (!c->mapping_loaded) __PADLoadMapping(*c);
    if (c->mapping_loaded) write_mapping_file(*c, AtomicFileWriter::Mode::CopyIfExists);
  }
}

}  // namespace kestrel::pad
