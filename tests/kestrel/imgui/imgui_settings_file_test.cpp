// imgui.ini as a player's machine may hold it: what ImGui's settings reader
// cannot take never reaches it, the rest is kept, and what ImGui saves back
// reads again whole.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <string>

#include "kestrel/imgui/imgui_state.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_files.h"
#include "util/file_util.h"

namespace {

namespace detail = kestrel::imgui::detail;

// A context over an imgui.ini of its own, with one table of three columns
// drawn the way the menu draws its tables: a first column of fixed width
// (saved as a width), then two that share the rest (saved as weights). The
// player may hide the first column.
class ImGuiSettingsFile : public testing::Test {
 protected:
  void SetUp() override {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = ini_.c_str();
    io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
    io.DisplaySize = ImVec2(640, 480);
  }
  void TearDown() override {
    if (ImGui::GetCurrentContext() != nullptr) ImGui::DestroyContext();
  }
  static void frame(bool hideFirst = false) {
    ImGui::GetIO().DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    ImGui::Begin("Tables");
    constexpr ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_Reorderable | ImGuiTableFlags_Hideable;
    if (ImGui::BeginTable("three", 3, flags)) {
      ImGui::TableSetupColumn("a", ImGuiTableColumnFlags_WidthFixed);
      for (const char* name : {"b", "c"}) ImGui::TableSetupColumn(name);
      if (hideFirst) ImGui::TableSetColumnEnabled(0, false);
      ImGui::TableHeadersRow();
      for (int row = 0; row < 3; ++row) {
        ImGui::TableNextRow();
        for (int column = 0; column < 3; ++column) {
          ImGui::TableSetColumnIndex(column);
          ImGui::Text("%d", row * 3 + column);
        }
      }
      ImGui::EndTable();
    }
    ImGui::End();
    ImGui::Render();
  }
  // The table's id as ImGui saves it.
  static ImGuiID tableId() { return ImHashStr("three", 0, ImHashStr("Tables")); }
  static std::string tableHeader(int columns) {
    char header[64];
    std::snprintf(header, sizeof header, "[Table][0x%08X,%d]\n", tableId(), columns);
    return header;
  }
  // Loads `text` as the program loads imgui.ini, draws two frames and saves.
  std::string loadDrawAndSave(const std::string& text) {
    qvtest::writeText(ini_, text);
    detail::load_settings_file(ini_);
    frame();
    frame();
    return ImGui::SaveIniSettingsToMemory();
  }

  qvtest::TempDir dir_;
  std::string ini_ = path_to_utf8(dir_ / "imgui.ini");
};

// Every [Table] header of `text` reads as a column count ImGui can hold.
bool tableHeadersUsable(const std::string& text) {
  size_t at = 0;
  while ((at = text.find("[Table][", at)) != std::string::npos) {
    unsigned int id = 0;
    int columns = 0;
    if (std::sscanf(text.c_str() + at, "[Table][0x%08X,%d]", &id, &columns) != 2) return false;
    if (columns < 1 || columns > detail::kMaxSettingsColumns) return false;
    at += 8;
  }
  return true;
}

// Catches a table header whose column count ImGui cannot hold reaching its
// reader (a crash at the first frame, at every start), or saved back negative
// (a file that crashes every later start), and a damaged section taking the
// good ones with it.
TEST_F(ImGuiSettingsFile, DamagedTableHeadersAreLeftOut) {
  for (const int columns : {0, -1, -32768, 65, 513, 32768, 40000, 100000}) {
    SCOPED_TRACE(columns);
    const std::string saved = loadDrawAndSave(tableHeader(columns) + "Column 0  Width=40\nColumn 2  Width=70\n\n" +
                                              "[Window][Kept]\nPos=12,34\nSize=50,60\n");
    EXPECT_TRUE(tableHeadersUsable(saved)) << saved;
    EXPECT_NE(saved.find(tableHeader(3)), std::string::npos) << "the table keeps its own settings\n" << saved;
    const ImGuiWindowSettings* kept = ImGui::FindWindowSettingsByID(ImHashStr("Kept"));
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->Pos.y, 34);
    ImGui::DestroyContext();
    SetUp();
  }
}

// Catches column values that ImGui would use as shifts or indices past the
// table (an order beyond the columns), or as weights that divide by zero,
// reaching the table, while the good lines of the same table still apply.
TEST_F(ImGuiSettingsFile, ColumnValuesOutOfRangeAreLeftOut) {
  const std::string saved = loadDrawAndSave(tableHeader(3) +
                                            "Column 0  Width=40 Order=70\n"
                                            "Column 2  Weight=nan Order=-1\n"
                                            "Column 1  Visible=0\n");
  const ImGuiTable* table = ImGui::TableFindByID(tableId());
  ASSERT_NE(table, nullptr);
  for (int column = 0; column < 3; ++column) EXPECT_EQ(table->Columns[column].DisplayOrder, column);
  EXPECT_FALSE(table->Columns[1].IsUserEnabled);
  EXPECT_TRUE(table->Columns[2].IsUserEnabled);
  EXPECT_TRUE(tableHeadersUsable(saved)) << saved;
}

// Catches table values ImGui takes but cannot give back, or cannot take at
// all: every column of a hideable table hidden (also when the table now has
// fewer columns than were saved: ImGui indexes its columns with -1), a width
// past an int (saved as a negative width the next start drops), a weight
// saved as 0 and a user id saved in a form ImGui cannot read. What ImGui
// saves must load again whole and the same.
TEST_F(ImGuiSettingsFile, TableValuesImGuiCannotGiveBackAreLeftOut) {
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"every column hidden", tableHeader(3) + "Column 0  Visible=0\nColumn 1  Visible=0\nColumn 2  Visible=0\n"},
      {"every column left hidden", tableHeader(4) + "Column 0  Visible=0\nColumn 1  Visible=0\nColumn 2  Visible=0\n"
                                                     "Column 3  Visible=1\n"},
      {"a width past an int", tableHeader(3) + "RefScale=13\nColumn 0  Width=2147483647\n"},
      {"a tiny weight", tableHeader(3) + "Column 1  Weight=0.00001\nColumn 2  Weight=0.00004\n"},
      {"a user id", tableHeader(3) + "Column 1  UserID=0x42AD2D21 Weight=1.5000\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string saved = loadDrawAndSave(c.text);
    const ImGuiTable* table = ImGui::TableFindByID(tableId());
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(table->Columns[0].IsUserEnabled);
    int dropped = -1;
    EXPECT_EQ(detail::usable_settings_text(saved, &dropped), saved);
    EXPECT_EQ(dropped, 0);
    ImGui::DestroyContext();
    SetUp();
    EXPECT_EQ(loadDrawAndSave(saved), saved);
    ImGui::DestroyContext();
    SetUp();
  }
}

// Catches the program's own saved file losing anything at the next start:
// ImGui's output passes the checks whole, and the file written at the end
// of a run loads again without a dropped line.
TEST_F(ImGuiSettingsFile, SavedFileLoadsAgainWhole) {
  const std::string saved = loadDrawAndSave(tableHeader(3) + "Column 0  Width=40 Order=2\nColumn 1  Width=50 Order=0\n" +
                                            "Column 2  Width=60 Order=1\n");
  int dropped = -1;
  EXPECT_EQ(detail::usable_settings_text(saved, &dropped), saved);
  EXPECT_EQ(dropped, 0);
  ImGui::DestroyContext();  // saves imgui.ini
  EXPECT_EQ(detail::usable_settings_text(qvtest::readText(ini_), &dropped), saved);
  EXPECT_EQ(dropped, 0);
}

// Catches what ImGui saves after the player hid the first column of a
// reorderable table counted as damage at the next start, and the table's
// orders lost with it: all of it is read again, with the column shown.
TEST_F(ImGuiSettingsFile, FirstColumnHiddenByThePlayerComesBackShown) {
  qvtest::writeText(ini_, tableHeader(3) + "Column 0  Width=40 Order=2\nColumn 1  Order=0\nColumn 2  Order=1\n");
  detail::load_settings_file(ini_);
  frame(true);
  frame();
  const std::string saved = ImGui::SaveIniSettingsToMemory();
  ASSERT_NE(saved.find("Column 0  Width=40 Visible=0 Order=2"), std::string::npos) << saved;
  int dropped = -1;
  detail::usable_settings_text(saved, &dropped);
  EXPECT_EQ(dropped, 0);
  ImGui::DestroyContext();
  SetUp();
  loadDrawAndSave(saved);
  const ImGuiTable* table = ImGui::TableFindByID(tableId());
  ASSERT_NE(table, nullptr);
  EXPECT_TRUE(table->Columns[0].IsUserEnabled);
  EXPECT_EQ(table->Columns[0].WidthRequest, 40);
  for (const int column : {0, 1, 2}) EXPECT_EQ(table->Columns[column].DisplayOrder, (column + 2) % 3);
}

// Catches the rules of the checks themselves: which sections and lines are
// kept as they are, and which are left out and counted.
TEST(ImGuiSettingsText, KeepsWhatImGuiCanRead) {
  struct Case {
    const char* what;
    std::string in, out;
    int dropped;
  };
  const Case cases[] = {
      {"a window", "[Window][A]\nPos=1,2\n", "[Window][A]\nPos=1,2\n", 0},
      {"sections and their blank lines", "[Window][A]\nPos=1,2\n\n\n[Window][B]\r\nSize=3,4\r\n\r\n",
       "[Window][A]\nPos=1,2\n\n\n[Window][B]\nSize=3,4\n\n", 0},
      {"a table of 64 columns", "[Table][0x0000ABCD,64]\nColumn 63 Width=5\n",
       "[Table][0x0000ABCD,64]\nColumn 63 Width=5\n", 0},
      {"a table of 65 columns", "[Table][0x0000ABCD,65]\nColumn 0  Width=3\n", "", 1},
      {"an unreadable table name", "[Table][ABCD,3]\nColumn 0  Width=3\n", "", 1},
      {"a type ImGui does not know", "[Docking][Data]\nNode=1\n[Window][A]\n", "[Window][A]\n", 1},
      {"a header without a name", "[Window]\nPos=1,2\n", "", 1},
      {"comments and lines before any section", "; note\nPos=1,2\n[Window][A]\n; more\nSize=1,1\n",
       "[Window][A]\nSize=1,1\n", 0},
      {"a line with a NUL byte", std::string("[Window][A]\nPos=1,2") + '\0' + "junk\nSize=1,1\n",
       "[Window][A]\nSize=1,1\n", 1},
      {"an order past the columns", "[Table][0x00000001,2]\nColumn 0  Order=2\nColumn 0  Order=1\nColumn 1  Order= 0\n",
       "[Table][0x00000001,2]\nColumn 0  Order=1\nColumn 1  Order= 0\n", 1},
      {"a sort order past the columns", "[Table][0x00000001,2]\nColumn 0  Sort=2v\nColumn 1  Sort=1^\n",
       "[Table][0x00000001,2]\nColumn 1  Sort=1^\n", 1},
      {"widths, weights and visibility", "[Table][0x00000001,2]\nColumn 0  Width=-5\nColumn 0  Weight=0.0000\n"
       "Column 0  Visible=2\nColumn 0  Width=0 Visible=-1\nColumn 1  Weight=0.5000 Visible=0\nRefScale=inf\nRefScale=13\n",
       "[Table][0x00000001,2]\nColumn 0  Width=-5\nColumn 0  Width=0 Visible=-1\nColumn 1  Weight=0.5000 Visible=0\n"
       "RefScale=13\n", 3},
      {"a column without an order beside ordered ones",
       "[Table][0x00000001,2]\nRefScale=13\nColumn 0  Order=1\nColumn 1  Width=5 Visble=1 Order=0\nColumn 1  Width=6\n",
       "[Table][0x00000001,2]\nRefScale=13\n", 3},
      {"a column's order on a line of its own", "[Table][0x00000001,2]\nColumn 0  Order=1\nColumn 1  Width=5\nColumn 1  Order=0\n",
       "[Table][0x00000001,2]\nColumn 0  Order=1\nColumn 1  Width=5\nColumn 1  Order=0\n", 0},
      {"a column ImGui skips", "[Table][0x00000001,2]\nColumn 5  Order=99\n",
       "[Table][0x00000001,2]\nColumn 5  Order=99\n", 0},
      {"widths up to 4096 font sizes", "[Table][0x00000001,2]\nColumn 0  Width=2147483647\nColumn 0  Width=53248\n"
       "Column 1  Width=53249\nColumn 1  Width=-53248\nColumn 1  Width=-53249\nRefScale=0.5\nRefScale=13\n",
       "[Table][0x00000001,2]\nColumn 0  Width=53248\nColumn 1  Width=-53248\nRefScale=13\n", 4},
      {"widths without a font size", "[Table][0x00000001,2]\nColumn 0  Width=4096\nColumn 1  Width=4097\n"
       "Column 1  Width=-2147483648\nRefScale=513\n",
       "[Table][0x00000001,2]\nColumn 0  Width=4096\n", 3},
      {"weights as ImGui saves them", "[Table][0x00000001,2]\nColumn 0  Weight=0.00004\nColumn 0  Weight=0.0001\n"
       "Column 1  Weight=1000000\nColumn 1  Weight=1000001\nColumn 1  Weight=-inf\n",
       "[Table][0x00000001,2]\nColumn 0  Weight=0.0001\nColumn 1  Weight=1000000\n", 3},
      {"columns never sized",
       "[Table][0x00000001,2]\nColumn 0  Width=-1\nColumn 0  Width=-13\nColumn 1  Weight=-1.0000\nColumn 1  Weight=-0.5\n",
       "[Table][0x00000001,2]\nColumn 0  Width=-1\nColumn 0  Width=-13\nColumn 1  Weight=-1.0000\n", 1},
      {"user ids", "[Table][0x00000001,2]\nColumn 0  UserID=0x42AD2D21 Width=5\nColumn 1  UserID=42AD2D21 Width=5\n",
       "[Table][0x00000001,2]\nColumn 1  UserID=42AD2D21 Width=5\n", 1},
      {"the first column hidden, read as shown",
       "[Table][0x00000001,3]\nColumn 0  Visible=0\nColumn 00 Weight=1.0000 Visible= -0 Order=2 Sort=0v\n"
       "Column 1  Visible=0 Order=0\nColumn 2  Width=5 Visible=0 Order=1\n",
       "[Table][0x00000001,3]\nColumn 0  Visible=1\nColumn 00 Weight=1.0000 Visible=1 Order=2 Sort=0v\n"
       "Column 1  Visible=0 Order=0\nColumn 2  Width=5 Visible=0 Order=1\n", 0},
  };
  for (const Case& c : cases) {
    int dropped = -1;
    EXPECT_EQ(detail::usable_settings_text(c.in, &dropped), c.out) << c.what;
    EXPECT_EQ(dropped, c.dropped) << c.what;
  }
}

}  // namespace
