#include "app/settings.h"

#include "app/settings_keys.h"
#include "app/settings_text.h"
#include "platform/file_links.h"
#include "platform/path_status.h"
#include "platform/rename_no_replace.h"
#include "runtime/log.h"
#include "util/atomic_file_writer.h"
#include "util/file_util.h"

#include <SDL3/SDL_error.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace {

Settings g_settings;
std::string g_settingsPath;

// PSQT_SET changes the record for one run only: a save writes the file's own
// value of an overridden key unless the key changed since the run started.
struct RunOverrides {
  std::vector<const SettingKey*> keys;
  Settings fileValues;   // the record as the file alone gives it
  Settings startValues;  // the record the run started with
};
RunOverrides g_overrides;

// What this start found at settingsPath.
struct FileState {
  bool held = false;           // there, yet neither read nor set aside: never replaced in this start
  bool heldNoted = false;      // a save refused for it was logged
  bool danglingNoted = false;  // a link that leads nowhere was logged
  bool unreachable = false;    // its links lead where no file can be made: no save of this start tries again
  bool writeFailureNoted = false;  // the last save failed and said why; the next failure in a row is not repeated
};
FileState g_file;

// The last value text each key was given by this load, as the log shows it.
std::map<const SettingKey*, std::string> g_readValues;

constexpr float kWideAspect = 16.0f / 9.0f;
constexpr float kNarrowAspect = 4.0f / 3.0f;

// Each rule touches one field, so clamping a copy gives the same field values.
// hud_scale is clamped here rather than as it is read, so that its clamp is
// logged like the others; nothing reads the record in between.
void clampSettings(Settings& s) {
  s.hud_scale = std::clamp(s.hud_scale, 50, 100);
  if (s.msaa != 1 && s.msaa != 2 && s.msaa != 4 && s.msaa != 8) s.msaa = 4;
  if (s.anisotropy == 0) s.anisotropy = 1;
  s.frame_interpolation = std::min(s.frame_interpolation, 4u);
  s.fov = std::clamp(s.fov, 80u, 130u);
  if (std::isnan(s.menu_max_aspect) || s.menu_max_aspect < 0.0f) {
    s.menu_max_aspect = kWideAspect;
  } else if (s.menu_max_aspect > 0.0f && s.menu_max_aspect < kNarrowAspect) {
    s.menu_max_aspect = kNarrowAspect;
  } else if (s.menu_max_aspect > 8.0f) {
    s.menu_max_aspect = 0.0f;  // 0 = no pillarbox
  }
  s.anisotropy = std::min(s.anisotropy, 16u);
  s.lod_bias = std::isnan(s.lod_bias) ? 0.0f : std::clamp(s.lod_bias, -1.5f, 1.0f);
  // "nan" would slip past both bounds and reach the render-target size.
  s.resolution_scale = std::isnan(s.resolution_scale) ? 0.0f : std::clamp(s.resolution_scale, 0.0f, 16.0f);
  if (s.ssaa == 0) s.ssaa = 1;
  s.ssaa = std::min(s.ssaa, 4u);
  s.sharpen = std::clamp(s.sharpen, 0, 100);
  s.brightness = std::clamp(s.brightness, -25, 25);
  s.contrast = std::clamp(s.contrast, 50, 150);
  s.gamma = std::clamp(s.gamma, 50, 200);
  s.saturation = std::clamp(s.saturation, 0, 200);
  s.colorblind_strength = std::clamp(s.colorblind_strength, 0, 100);
  s.fast_forward = std::clamp(s.fast_forward, 2u, 8u);
  s.volume = std::clamp(s.volume, 0, 100);
}

// One line per value the clamps changed: the key, the value as read and the one used.
void logClamps(const Settings& read, const Settings& used) {
  for (const SettingKey& k : settingKeys()) {
    if (k.same(read, used)) continue;
    const auto text = g_readValues.find(&k);
    const std::string shown = text != g_readValues.end() ? text->second : k.format(read);
    logMessage(kLogWarn, "settings: %.*s = %s is out of range; using %s", static_cast<int>(k.name.size()),
               k.name.data(), shown.c_str(), k.format(used).c_str());
  }
}

// A string key's line as the writer makes it: the value is everything between
// " = " and the key's own comment, so a path holding "#" or ";" reads back
// whole; blanks a hand edit left around it are dropped, as on any other line.
std::optional<std::pair<const SettingKey*, std::string_view>> writtenTextLine(std::string_view line) {
  for (const SettingKey& k : settingKeys()) {
    if (!k.verbatim) continue;
    const size_t prefix = k.name.size() + 3;  // key " = "
    const size_t suffix = k.comment.size() + 5;  // "   # " comment
    if (line.size() < prefix + suffix || !line.starts_with(k.name) ||
        line.substr(k.name.size(), 3) != " = " || !line.ends_with(k.comment) ||
        line.substr(line.size() - suffix, 5) != "   # ") {
      continue;
    }
    return std::pair{&k, line.substr(prefix, line.size() - prefix - suffix)};
  }
  return std::nullopt;
}

void applyLine(std::string_view line) {
  const std::string_view exact = line.ends_with('\r') ? line.substr(0, line.size() - 1) : line;
  if (const auto written = writtenTextLine(exact)) {
    written->first->apply(g_settings, trimSettingsText(written->second));
    return;
  }
  line = line.substr(0, line.find_first_of("#;"));
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return;  // blank, section or comment line
  const std::string_view key = trimSettingsText(line.substr(0, equals));
  if (!key.empty()) applySetting(key, trimSettingsText(line.substr(equals + 1)));
}

void applyFileText(std::string_view text) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    applyLine(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// Items "key=value" separated by ";", applied exactly as they stand.
void applyOverrides(std::string_view items) {
  while (true) {
    const size_t end = items.find(';');
    const std::string_view item = items.substr(0, end);
    const size_t equals = item.find('=');
    if (!item.empty() && equals != std::string_view::npos) {
      const std::string_view key = item.substr(0, equals);
      applySetting(key, item.substr(equals + 1));
      const SettingKey* k = findSettingKey(key);
      if (k && std::find(g_overrides.keys.begin(), g_overrides.keys.end(), k) == g_overrides.keys.end()) {
        g_overrides.keys.push_back(k);
      }
    }
    if (end == std::string_view::npos) break;
    items.remove_prefix(end + 1);
  }
}

// A line break inside a value would end its line early and could smuggle in
// another key on the next start: such a value is left out of the file.
std::string fileValue(const SettingKey& k, const Settings& record) {
  std::string value = k.format(record);
  if (k.verbatim && value.find_first_of("\r\n") != std::string::npos) {
    logMessage(kLogWarn, "settings: %.*s holds a line break and is not saved", static_cast<int>(k.name.size()),
               k.name.data());
    value.clear();
  }
  return value;
}

std::string formatSettingsFile(const Settings& record) {
  std::string text = "# Quillon Vesper PC settings\n";
  std::optional<SettingsSection> section;
  for (const SettingKey& k : settingKeys()) {
    if (section != k.section) {
      section = k.section;
      text += "\n[";
      text += settingsSectionName(k.section);
      text += "]\n";
    }
    text += k.name;
    text += " = ";
    text += fileValue(k, record);
    if (!k.comment.empty()) {
      text += "   # ";
      text += k.comment;
    }
    text += '\n';
  }
  return text;
}

Settings recordToWrite() {
  Settings record = g_settings;
  for (const SettingKey* k : g_overrides.keys) {
    if (k->same(g_settings, g_overrides.startValues)) k->copy(record, g_overrides.fileValues);
  }
  return record;
}

} // namespace

Settings& settings() { return g_settings; }

const std::string& settingsPath() { return g_settingsPath; }

namespace {

// Names a file that is not text may be set aside under, the first free one
// taken: an older copy there is never replaced.
constexpr int kAsideNames = 9;

std::string asideName(const std::string& file, int n) {
  return file + ".corrupt" + (n == 1 ? std::string() : "-" + std::to_string(n));
}

// The file a save writes: the one settings.ini links to when it is a link
// (the player's own, kept with their dotfiles), which must stay a link.
// A link into a folder that does not exist (an unmounted drive's) never has
// that folder made: it would land on whatever disk holds the path now.
std::optional<platform::LinkEnd> fileToWrite() {
  if (g_file.unreachable) return std::nullopt;
  platform::LinkEnd end;
  std::string error;
  if (!platform::followLinks(g_settingsPath, &end, &error)) {
    g_file.unreachable = true;
    // A save that failed just before has said why (its folder went away then).
    if (!g_file.writeFailureNoted) {
      logMessage(kLogWarn,
                 "settings: %s leads to %s, which cannot be reached (%s); the settings cannot be saved there",
                 g_settingsPath.c_str(), end.path.c_str(), error.c_str());
    }
    return std::nullopt;
  }
  if (end.dangling && !g_file.danglingNoted) {
    g_file.danglingNoted = true;
    logMessage(kLogWarn, "settings: %s is a link to %s, which does not exist; the settings are written there",
               g_settingsPath.c_str(), end.path.c_str());
  }
  return end;
}

// Moves a file that is not text out of the way, so that the defaults written
// next do not take the player's only copy; false when it stays in place.
bool setAsideUnreadable(const std::string& path) {
  platform::LinkEnd end;
  std::string error;
  // The link itself is never set aside: a plain file would take its place.
  const bool followed = platform::followLinks(path, &end, &error);
  const std::string& file = end.path;
  for (int n = 1; followed && n <= kAsideNames; ++n) {
    const std::string aside = asideName(file, n);
    const platform::RenameResult result = platform::renameNoReplace(file.c_str(), aside.c_str(), &error);
    if (result == platform::RenameResult::TargetExists) continue;
    if (result == platform::RenameResult::Failed) break;
    logMessage(kLogWarn, "settings: %s is not a text file; kept as %s, starting from the defaults", path.c_str(),
               aside.c_str());
    g_file.danglingNoted = true;  // a link to it now leads nowhere: the defaults go where it was
    return true;
  }
  if (error.empty()) error = asideName(file, 1) + " to " + asideName(file, kAsideNames) + " exist already";
  logMessage(kLogWarn, "settings: %s is not a text file and cannot be set aside (%s); using the defaults and "
             "leaving the file as it is", path.c_str(), error.c_str());
  return false;
}

// The file is written at every start: a kill during that write, or during a
// save from the menu, leaves the writer's temporary file beside it. (The
// writer of this start has finished with its own.)
void removeSaveLeftovers(const std::string& path) {
  if (path.empty()) return;
  platform::LinkEnd end;
  std::string error;
  if (!platform::followLinks(path, &end, &error)) return;  // the save says why
  const LeftoverSweep sweep =
      end.folder.isOpen()
          ? remove_writer_leftovers(end.folder, [&](std::string_view leftoverOf) { return leftoverOf == end.name; })
          : remove_writer_leftovers_for(utf8ToPath(end.path));
  if (!sweep.line.empty()) logMessage(sweep.level, "settings: %s", sweep.line.c_str());
}

// Applies the file; false when it is there but was left unread, and must not
// be written over in this start.
bool readSettingsFile(const std::string& path) {
  if (const auto bytes = read_file(utf8ToPath(path))) {
    if (const std::optional<std::string> text = settingsTextFromBytes(*bytes)) {
      applyFileText(*text);
      return true;
    }
    return setAsideUnreadable(path);
  }
  std::string error = SDL_GetError();
  if (platform::queryPathStatus(path.c_str(), &error) != platform::PathStatus::Absent) {
    logMessage(kLogWarn, "settings: cannot read %s (%s); using the defaults and leaving the file as it is",
               path.c_str(), error.c_str());
    return false;
  }
  saveSettings();  // first start: the file shows every key
  return true;
}

}  // namespace

void loadSettings(const std::string& path) {
  g_settingsPath = path;
  g_overrides = RunOverrides{};
  g_readValues.clear();
  g_file = FileState{};
  g_file.held = !readSettingsFile(path);  // a file we could not read is the player's

  const char* overrides = std::getenv("PSQT_SET");
  if (overrides) {
    g_overrides.fileValues = g_settings;
    clampSettings(g_overrides.fileValues);
    applyOverrides(overrides);
  }
  const Settings read = g_settings;
  clampSettings(g_settings);
  logClamps(read, g_settings);
  if (overrides) {
    g_overrides.startValues = g_settings;
  } else if (!g_file.held) {
    saveSettings();  // the file shows the clamped values and every key
  }
  removeSaveLeftovers(path);
}

bool saveSettings() {
  if (g_settingsPath.empty()) return false;
  if (g_file.held) {
    if (!g_file.heldNoted) {
      g_file.heldNoted = true;
      logMessage(kLogWarn, "settings: %s is left as it is; changes are not saved until the next start",
                 g_settingsPath.c_str());
    }
    return false;
  }
  std::optional<platform::LinkEnd> file = fileToWrite();
  if (!file) return false;
  const std::string text = formatSettingsFile(recordToWrite());
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  // A link's end is written in the folder its links led to, never in one made
  // again at that path after it went away (a drive unplugged).
  const bool written = file->folder.isOpen() ? write_file_atomic(std::move(file->folder), file->name, bytes)
                                             : write_file_atomic(utf8ToPath(file->path), bytes);
  if (!written) {
    if (!std::exchange(g_file.writeFailureNoted, true)) {
      logMessage(kLogWarn, "settings: cannot write %s (%s)", file->path.c_str(), SDL_GetError());
    }
    return false;
  }
  g_file.writeFailureNoted = false;
  return true;
}

void applySetting(std::string_view key, std::string_view value) {
  if (const SettingKey* k = findSettingKey(key)) {
    k->apply(g_settings, value);
    g_readValues[k] = logExcerpt(value);
  } else if (!settingKeyIs(key, "cheats")) {  // a retired key: accepted and ignored
    logMessage(kLogWarn, "settings: unknown key '%s'", logExcerpt(key).c_str());
  }
}

std::string_view trimSettingsText(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

bool settingKeyIs(std::string_view key, std::string_view name) { return key == name; }
