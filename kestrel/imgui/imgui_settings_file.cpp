// imgui.ini read through the project's file layer and handed to ImGui without
// what its settings reader cannot take or its writer cannot give back. ImGui
// trusts the file: a table header with a column count it cannot hold makes it
// allocate a negative or huge settings record and write through it, a column
// order past 63 shifts a 64-bit mask too far, a table with every column
// hidden indexes its columns with -1, and a width past an int overflows where
// ImGui turns it back into one. Such sections and lines are left out (and the
// file itself is rewritten by ImGui from what it kept); a table's first column
// saved hidden is read as shown. Main thread.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/imgui/imgui_log.h"
#include "kestrel/imgui/imgui_state.h"
#include "util/file_util.h"

namespace kestrel::imgui::detail {

namespace {

// The values ImGui would read from a line are parsed exactly as its reader
// does (same formats, same library), so the checks see what ImGui would see.

// The column count of a "[Table][0x<id>,<count>]" header; 0 when ImGui could
// not read it or could not hold that many columns.
int table_columns(const std::string& name) {
  unsigned int id = 0;
  int columns = 0;
  if (std::sscanf(name.c_str(), "0x%08X,%d", &id, &columns) < 2) return 0;
  return columns >= 1 && columns <= kMaxSettingsColumns ? columns : 0;
}

const char* skip_blank(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

// ImGui saves a table's font size as its RefScale, and scales the saved
// widths by the font size of the day over it.
bool ref_scale_usable(float f) { return f >= 1.0f && f <= IMGUI_FONT_SIZE_MAX; }

// The widest column kept, in font sizes: far past any screen, and far from
// where ImGui's int conversions of widths and positions overflow, also at its
// largest font with 64 columns side by side.
constexpr double kMaxColumnWidthInFonts = 4096;

// The heaviest column kept: ImGui's weights start at 1 or at a column's width
// and are only shared out again, and 64 of these add up without overflow.
constexpr float kMaxColumnWeight = 1e6f;

// A weight as ImGui saves it and reads it back.
float saved_weight(float f) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", f);
  return std::strtof(text, nullptr);
}

// What one line of a table's section holds, as ImGui reads it.
struct TableLine {
  bool usable = true;
  int column = -1;     // a "Column N" line ImGui takes
  bool order = false;  // it sets the column's order
  size_t hiddenAt = 0, hiddenSize = 0;  // where the value of a "Visible=0" is (size 0: none)
};

// A "RefScale=" line's value, or 0 when ImGui reads none or could not use it.
float read_ref_scale(const std::string& text) {
  float f = 0.0f;
  if (std::sscanf(text.c_str(), "RefScale=%f", &f) != 1) return 0.0f;
  return ref_scale_usable(f) ? f : -1.0f;
}

// A "RefScale=" or "Column N ..." line of a table of `columns` columns saved
// at font size `refScale`. ImGui reads a column line's fields in a fixed order
// and stops at the first that does not match.
TableLine read_table_line(const std::string& text, int columns, float refScale) {
  const char* line = text.c_str();
  float f = 0.0f;
  int column = 0, r = 0, n = 0;
  if (const float scale = read_ref_scale(text); scale != 0.0f) return {scale > 0.0f};
  if (std::sscanf(line, "Column %d%n", &column, &r) != 1 || column < 0 || column >= columns) return {};
  TableLine read{true, column};
  line = skip_blank(line + r);
  const auto next = [&](bool usable) {
    read.usable = read.usable && usable;
    line = skip_blank(line + r);
  };
  // ImGui saves a user id without the "0x" its reader wants: it would come
  // back as a line ImGui stops reading at its start.
  unsigned int user = 0;
  if (std::sscanf(line, "UserID=0x%08X%n", &user, &r) == 1) next(false);
  // A column never sized (one hidden from the start) is saved with a width
  // of -1, scaled like any other, or a weight of -1; ImGui fits it once shown.
  if (std::sscanf(line, "Width=%d%n", &n, &r) == 1) {
    next(std::abs(static_cast<double>(n)) <= kMaxColumnWidthInFonts * refScale);
  }
  if (std::sscanf(line, "Weight=%f%n", &f, &r) == 1) {
    next(f == -1.0f || (f <= kMaxColumnWeight && saved_weight(f) > 0.0f));
  }
  if (std::sscanf(line, "Visible=%d%n", &n, &r) == 1) {
    constexpr size_t kKey = sizeof "Visible=" - 1;
    if (n == 0) {
      read.hiddenAt = static_cast<size_t>(line - text.c_str()) + kKey;
      read.hiddenSize = static_cast<size_t>(r) - kKey;
    }
    next(n >= -1 && n <= 1);  // -1: never set
  }
  if (std::sscanf(line, "Order=%d%n", &n, &r) == 1) {
    next(n >= 0 && n < columns);
    read.order = true;
  }
  char direction = 0;
  if (std::sscanf(line, "Sort=%d%c%n", &n, &direction, &r) == 2) next(n >= 0 && n < columns);
  return read;
}

// Leaves in `lines` those of a table's section that ImGui can take; the
// count of those left out.
int keep_usable_table_lines(std::vector<std::string>& lines, int columns) {
  // The last RefScale ImGui can use is the one it keeps; without one, widths
  // are taken at the smallest font.
  float refScale = 1.0f;
  for (const std::string& line : lines) {
    if (const float scale = read_ref_scale(line); scale > 0.0f) refScale = scale;
  }
  std::vector<TableLine> read;
  std::vector<bool> ordered(static_cast<size_t>(columns), false);
  bool anyOrder = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const TableLine& r = read.emplace_back(read_table_line(lines[i], columns, refScale));
    // ImGui needs one column shown. The table may have fewer columns now
    // than when it was saved, so only the first is sure to be there: it is
    // read as shown. (ImGui saves it hidden when a player hid it in a table
    // that lets them; leaving the line out would lose the orders with it.)
    if (r.column == 0 && r.hiddenSize > 0) lines[i].replace(r.hiddenAt, r.hiddenSize, "1");
    if (r.usable && r.order) {
      ordered[static_cast<size_t>(r.column)] = true;
      anyOrder = true;
    }
  }
  // Once one column's order is read, ImGui takes every column's order from
  // the file, -1 for a column that had none (and saves that -1 back): the
  // orders go whole or not at all.
  const bool columnsUsable = !anyOrder || std::all_of(ordered.begin(), ordered.end(), [](bool o) { return o; });
  std::vector<std::string> kept;
  for (size_t i = 0; i < lines.size(); ++i) {
    const TableLine& r = read[i];
    if (r.usable && (columnsUsable || r.column < 0)) kept.push_back(std::move(lines[i]));
  }
  const int left = static_cast<int>(lines.size() - kept.size());
  lines = std::move(kept);
  return left;
}

struct Header {
  std::string type, name;
};

bool looks_like_header(const std::string& line) {
  return line.size() >= 2 && line.front() == '[' && line.back() == ']';
}

// ImGui's rule: "[type][name]" on a line of its own, the name running to the
// line's last character.
bool parse_header(const std::string& line, Header& header) {
  if (!looks_like_header(line)) return false;
  const std::string_view inner = std::string_view(line).substr(1, line.size() - 2);
  const size_t typeEnd = inner.find(']');
  if (typeEnd == std::string_view::npos) return false;
  const size_t nameStart = inner.find('[', typeEnd + 1);
  if (nameStart == std::string_view::npos) return false;
  header.type = inner.substr(0, typeEnd);
  header.name = inner.substr(nameStart + 1);
  return true;
}

// Lines as ImGui splits them: at "\n", "\r" or "\r\n".
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(at, end - at));
    at = end + (text.substr(end, 2) == "\r\n" ? 2 : 1);
  }
  return lines;
}

}  // namespace

std::string usable_settings_text(std::string_view text, int* dropped) {
  const std::vector<std::string> lines = split_lines(text);
  std::string out;
  int left = 0;
  size_t i = 0;
  while (i < lines.size()) {
    // A section: its header and the lines up to the next one. Lines of no
    // section and comments mean nothing to ImGui; a line with a NUL byte it
    // would read only up to that byte.
    const std::string& first = lines[i++];
    std::vector<std::string> body;
    for (; i < lines.size() && !looks_like_header(lines[i]); ++i) {
      if (lines[i].find('\0') != std::string::npos) ++left;
      else if (lines[i].empty() || lines[i].front() != ';') body.push_back(lines[i]);
    }
    if (!looks_like_header(first)) continue;
    Header header;
    int columns = 0;
    if (!parse_header(first, header) || first.find('\0') != std::string::npos) {
      ++left;
      continue;
    }
    if (header.type == "Table" && (columns = table_columns(header.name)) > 0) {
      left += keep_usable_table_lines(body, columns);
    } else if (header.type != "Window") {
      ++left;
      continue;
    }
    out += first;
    out += '\n';
    for (const std::string& line : body) {
      out += line;
      out += '\n';
    }
  }
  if (dropped != nullptr) *dropped = left;
  return out;
}

void load_settings_file(const std::string& path) {
  const auto bytes = read_file(path_from_utf8(path));
  std::string usable;
  if (bytes) {
    int dropped = 0;
    usable = usable_settings_text({reinterpret_cast<const char*>(bytes->data()), bytes->size()}, &dropped);
    if (dropped > 0) Log.warn("{}: left out {} damaged sections or lines", path, dropped);
  }
  // Also without a file: ImGui then never reads it behind the checks' back.
  ImGui::LoadIniSettingsFromMemory(usable.c_str(), usable.size());
}

}  // namespace kestrel::imgui::detail
