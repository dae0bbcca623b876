// imgui.ini as a player's machine may hold it, read the way the program reads
// it, under windows and tables of every kind ImGui keeps settings for (the
// seeds hold their ids). Whatever the file holds, ImGui must not crash; what
// it saves back must pass the checks whole (they never drop ImGui's own
// output, other than showing a first column saved hidden, and nothing ImGui
// could not read again is saved, such as a negative column count); and the
// saved file must settle: read and saved again, it is the same (but for the
// widths of a table whose columns ImGui fits again, see below).
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/imgui/imgui_state.h"
#include "kestrel/log.h"
#include "tests/support/temp_dir.h"
#include "util/file_util.h"

namespace {

namespace detail = kestrel::imgui::detail;

std::filesystem::path scratch_file() {
  static const qvtest::TempDir dir;
  return dir / "imgui.ini";
}

void table(const char* id, ImGuiTableFlags flags, int columns, bool hideFirst = false) {
  if (!ImGui::BeginTable(id, columns, flags)) return;
  for (int c = 0; c < columns; ++c) ImGui::TableSetupColumn(c == 0 ? "first" : "next");
  ImGui::TableHeadersRow();
  if (hideFirst) {
    // As a player hides it: ImGui's menu keeps the last column shown.
    bool othersShown = false;
    for (int c = 1; c < columns; ++c) othersShown |= (ImGui::TableGetColumnFlags(c) & ImGuiTableColumnFlags_IsEnabled) != 0;
    if (othersShown) ImGui::TableSetColumnEnabled(0, false);
  }
  if (flags & ImGuiTableFlags_Sortable) ImGui::TableGetSortSpecs();
  for (int row = 0; row < 3; ++row) {
    ImGui::TableNextRow();
    for (int c = 0; c < columns; ++c) {
      ImGui::TableSetColumnIndex(c);
      ImGui::TextUnformatted("cell");
    }
  }
  ImGui::EndTable();
}

void frame() {
  ImGui::GetIO().DeltaTime = 1.0f / 60;
  ImGui::NewFrame();
  if (ImGui::Begin("Tables")) {  // a file may keep it collapsed
    table("fixed", ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit, 3);
    table("scrolled", ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY, 3);
    // Widths from the file reach its layout. (Not hideable: a fixed column
    // hidden before it was ever sized, and read with a weight, is saved with
    // its unset width scaled by the font size, which ImGui sets back at the
    // next start, harmlessly, but the saved file would not settle.)
    table("sized", ImGuiTableFlags_Resizable | ImGuiTableFlags_SizingFixedFit, 3);
    table("everything",
          ImGuiTableFlags_Resizable | ImGuiTableFlags_Reorderable | ImGuiTableFlags_Hideable |
              ImGuiTableFlags_Sortable | ImGuiTableFlags_SortMulti | ImGuiTableFlags_SizingStretchSame,
          4);
    // Its first column hidden by the player, and saved so.
    table("first hidden", ImGuiTableFlags_Resizable | ImGuiTableFlags_Reorderable | ImGuiTableFlags_Hideable, 3, true);
  }
  ImGui::End();
  ImGui::Render();
}

// The file loaded as the program loads it, drawn, and saved.
std::string load_and_save(const std::string& path) {
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
  io.DisplaySize = ImVec2(640, 480);
  detail::load_settings_file(path);
  for (int i = 0; i < 3; ++i) frame();
  std::string saved = ImGui::SaveIniSettingsToMemory();
  ImGui::DestroyContext();
  return saved;
}

// What the checks make of ImGui's own output: each first column it saved
// hidden is shown.
std::string first_columns_shown(std::string text) {
  constexpr std::string_view kHidden = " Visible=0";
  for (size_t at = 0; (at = text.find("\nColumn 0 ", at)) != std::string::npos; ++at) {
    const size_t end = text.find('\n', at + 1);
    const size_t hidden = text.find(kHidden, at);
    if (hidden < end) text[hidden + kHidden.size() - 1] = '1';
  }
  return text;
}

struct SavedLine {
  std::string table;  // the [Table] header above it; empty outside a table
  std::string text;
};

// ImGui's saved text line by line (each line of it ends with a line feed).
std::vector<SavedLine> saved_lines(const std::string& saved) {
  std::vector<SavedLine> lines;
  std::string table;
  for (size_t at = 0, end; at < saved.size(); at = end + 1) {
    end = std::min(saved.find('\n', at), saved.size());
    std::string text = saved.substr(at, end - at);
    if (text.starts_with('[')) table = text.starts_with("[Table]") ? text : "";
    lines.push_back({table, std::move(text)});
  }
  return lines;
}

// A column line that holds only a width: that width.
std::optional<int> only_width(const std::string& line) {
  int column = 0, width = 0, end = 0;
  if (std::sscanf(line.c_str(), "Column %d Width=%d%n", &column, &width, &end) != 2) return std::nullopt;
  return static_cast<size_t>(end) == line.size() ? std::optional(width) : std::nullopt;
}

// ImGui saves a fixed column whose width is its initial one as nothing, and
// these tables give none (0): a table whose columns are all 0 wide (in the
// file, or scaled below a pixel from a larger font) is saved without column
// lines, which the next start reads as columns never sized and fits to their
// contents. The tables `saved` holds so: unsized, or 0 wide throughout.
std::set<std::string> tables_to_fit(const std::string& saved) {
  std::set<std::string> tables, sized;
  for (const SavedLine& line : saved_lines(saved)) {
    if (line.table.empty()) continue;
    tables.insert(line.table);
    const bool zeroWidth = only_width(line.text) == 0;
    if (line.text.starts_with("Column ") && !zeroWidth) sized.insert(line.table);
  }
  for (const std::string& table : sized) tables.erase(table);
  return tables;
}

// `saved` without the lines that hold only a width, in `tables`.
std::string without_widths(const std::string& saved, const std::set<std::string>& tables) {
  std::string kept;
  for (const SavedLine& line : saved_lines(saved)) {
    if (!(tables.contains(line.table) && only_width(line.text))) kept += line.text + '\n';
  }
  return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestrel::log_config().logLevel = 4;  // the warnings of every damaged input are no news
  const std::filesystem::path path = scratch_file();
  if (!write_file(path, {data, size})) std::abort();
  const std::string first = load_and_save(path_to_utf8(path));
  int dropped = 0;
  if (detail::usable_settings_text(first, &dropped) != first_columns_shown(first) || dropped != 0) std::abort();
  if (!write_file(path, {reinterpret_cast<const uint8_t*>(first.data()), first.size()})) std::abort();
  const std::set<std::string> fitted = tables_to_fit(first);
  if (without_widths(load_and_save(path_to_utf8(path)), fitted) != without_widths(first, fitted)) std::abort();
  return 0;
}
