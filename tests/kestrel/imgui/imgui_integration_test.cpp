// The integration's own rules: display metrics, the input layer's answers,
// the cursor flag, and the file functions over SDL streams.
#include <SDL3/SDL_iostream.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <string>

#include "kestrel/imgui/imgui.h"
#include "kestrel/imgui/imgui_state.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_files.h"

namespace {

namespace input = kestrel::input;
namespace detail = kestrel::imgui::detail;

// Catches a division by zero for a minimised window and a renderer scale
// that is not taken into ImGui's logical size.
TEST(ImGuiMetrics, WindowAndRendererScales) {
  const detail::DisplayMetrics minimised = detail::window_metrics({0, 0, 0, 0, 0, 0, 1.0f});
  EXPECT_EQ(minimised.framebufferScale.x, 1.0f);
  EXPECT_EQ(minimised.framebufferScale.y, 1.0f);
  const detail::DisplayMetrics hidpi = detail::window_metrics({640, 480, 640, 480, 1280, 960, 2.0f});
  EXPECT_EQ(hidpi.size.x, 640.0f);
  EXPECT_EQ(hidpi.framebufferScale.y, 2.0f);

  const detail::DisplayMetrics plain = detail::window_metrics({1280, 960, 1280, 960, 1280, 960, 1.0f});
  const detail::DisplayMetrics scaled = detail::renderer_metrics(plain, 2.0f, 2.0f, 1280, 960);
  EXPECT_EQ(scaled.size.x, 640.0f);
  EXPECT_EQ(scaled.size.y, 480.0f);
  EXPECT_EQ(scaled.framebufferScale.x, 2.0f);
  // No scale, or a broken one, leaves the window's metrics.
  EXPECT_EQ(detail::renderer_metrics(plain, 1.0f, 1.0f, 640, 480).size.x, 1280.0f);
  EXPECT_EQ(detail::renderer_metrics(plain, 0.0f, 2.0f, 640, 480).size.x, 1280.0f);
}

class ImGuiLayer : public testing::Test {
 protected:
  void SetUp() override { ImGui::CreateContext(); }
  void TearDown() override {
    kestrel::imgui::set_cursor_hidden(false);
    ImGui::DestroyContext();
  }
  static int handle(uint32_t kind, input::Payload payload) {
    input::InputEvent event;
    event.source.kind = kind;
    event.payload = std::move(payload);
    return detail::layer_handler(event, nullptr);
  }
};

// Catches a cancel that leaves ImGui believing a button or key is still held,
// or that is swallowed (the layers below need it too).
TEST_F(ImGuiLayer, CancelClearsHeldInputAndIsNotConsumed) {
  ImGuiIO& io = ImGui::GetIO();
  io.MouseDown[0] = true;
  io.MousePos = ImVec2(10, 10);
  io.MouseWheel = 2;
  io.WantCaptureMouse = true;
  EXPECT_EQ(handle(input::SourceMouse, input::CancelEvent{}), 0);
  EXPECT_FALSE(io.MouseDown[0]);
  EXPECT_FALSE(ImGui::IsMousePosValid(&io.MousePos));
  EXPECT_EQ(io.MouseWheel, 0.0f);

  io.KeyCtrl = true;
  io.InputQueueCharacters.push_back('a');
  io.WantCaptureKeyboard = true;
  EXPECT_EQ(handle(input::SourceKeyboard, input::CancelEvent{}), 0);
  EXPECT_FALSE(io.KeyCtrl);
  EXPECT_TRUE(io.InputQueueCharacters.empty());
}

// Catches typing into an ImGui text field leaking to the game: want-text-input
// alone consumes keys and captures the keyboard; gamepads and touch are never
// ImGui's.
TEST_F(ImGuiLayer, ConsumesWhatImGuiWants) {
  ImGuiIO& io = ImGui::GetIO();
  const input::KeyEvent key{4, 'a', 0, true, false};
  EXPECT_EQ(handle(input::SourceKeyboard, key), 0);
  io.WantTextInput = true;
  EXPECT_EQ(handle(input::SourceKeyboard, key), 1);
  EXPECT_TRUE(detail::layer_capture({1, input::SourceKeyboard, 0}, nullptr));
  EXPECT_FALSE(detail::layer_capture({2, input::SourceMouse, 0}, nullptr));

  io.WantCaptureMouse = io.WantCaptureKeyboard = true;
  EXPECT_EQ(handle(input::SourceMouse, input::PointerEvent{}), 1);
  EXPECT_EQ(handle(input::SourceGamepad, input::GamepadButtonEvent{0, true}), 0);
  EXPECT_EQ(handle(input::SourceTouch, input::PointerEvent{}), 0);
  EXPECT_FALSE(detail::layer_capture({3, input::SourceGamepad, 0}, nullptr));
  EXPECT_FALSE(detail::layer_capture({4, input::SourceTouch, 0}, nullptr));
}

TEST(ImGuiLayerWithoutContext, AnswersNothing) {
  ASSERT_EQ(ImGui::GetCurrentContext(), nullptr);
  input::InputEvent event;
  event.payload = input::KeyEvent{4, 'a', 0, true, false};
  EXPECT_EQ(detail::layer_handler(event, nullptr), 0);
  EXPECT_FALSE(detail::layer_capture({1, input::SourceKeyboard, 0}, nullptr));
  kestrel::imgui::set_cursor_hidden(true);  // nothing to do, nothing to crash
  // An empty snapshot never reaches the pass (a null pass would crash).
  const kestrel::imgui::DrawData none = kestrel::imgui::snapshot_draw_data();
  EXPECT_EQ(none.impl, nullptr);
  kestrel::imgui::render(nullptr, none);
}

// Catches the cursor rule clearing a flag that the menu set for itself.
TEST_F(ImGuiLayer, CursorFlagClearedOnlyWhenSetHere) {
  ImGuiIO& io = ImGui::GetIO();
  kestrel::imgui::set_cursor_hidden(true);
  EXPECT_NE(io.ConfigFlags & ImGuiConfigFlags_NoMouseCursorChange, 0);
  kestrel::imgui::set_cursor_hidden(false);
  EXPECT_EQ(io.ConfigFlags & ImGuiConfigFlags_NoMouseCursorChange, 0);

  io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
  kestrel::imgui::set_cursor_hidden(true);
  kestrel::imgui::set_cursor_hidden(false);
  EXPECT_NE(io.ConfigFlags & ImGuiConfigFlags_NoMouseCursorChange, 0);
}

// Catches short reads and writes reported as whole, and bad handles or
// overflowing sizes that read anything at all.
TEST(ImGuiFiles, CountWholeItemsOnShortTransfers) {
  char ten[10] = "012345678";
  SDL_IOStream* in = SDL_IOFromConstMem(ten, sizeof ten);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(ImFileGetSize(in), 10u);
  char out[12] = {};
  EXPECT_EQ(ImFileRead(out, 4, 3, in), 2u);
  EXPECT_EQ(std::memcmp(out, ten, 10), 0);
  EXPECT_TRUE(ImFileClose(in));

  char small[10] = {};
  SDL_IOStream* mem = SDL_IOFromMem(small, sizeof small);
  EXPECT_EQ(ImFileWrite("abcdefghijkl", 4, 3, mem), 2u);
  EXPECT_TRUE(ImFileClose(mem));

  EXPECT_EQ(ImFileRead(out, 4, 0, nullptr), 0u);
  EXPECT_EQ(ImFileRead(nullptr, 4, 3, nullptr), 0u);
  EXPECT_EQ(ImFileRead(out, ~0ull, 2, reinterpret_cast<SDL_IOStream*>(1)), 0u);
  EXPECT_EQ(ImFileGetSize(nullptr), ~0ull);
  EXPECT_TRUE(ImFileClose(nullptr));
  EXPECT_EQ(ImFileOpen(nullptr, "rb"), nullptr);
  EXPECT_EQ(ImFileOpen("x", nullptr), nullptr);
}

// A context that knows one window's place and has saved it in `ini`.
void saveOneWindowPlace(const std::string& ini) {
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ImGui::LoadIniSettingsFromMemory("[Window][Saved]\nPos=12,34\nSize=50,60\n");
  ImGui::SaveIniSettingsToDisk(ini.c_str());
}

// Catches ImGui's own file use (the ini file) not reaching the disk through
// the SDL functions.
TEST(ImGuiFiles, ImGuiSavesAndLoadsItsIniFile) {
  qvtest::TempDir dir;
  const std::string ini = (dir / "imgui.ini").string();
  saveOneWindowPlace(ini);
  ImGui::DestroyContext();
  ASSERT_TRUE(std::filesystem::exists(ini));

  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ImGui::LoadIniSettingsFromDisk(ini.c_str());
  const ImGuiWindowSettings* saved = ImGui::FindWindowSettingsByID(ImHashStr("Saved"));
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(saved->Pos.x, 12);
  EXPECT_EQ(saved->Size.y, 60);
  ImGui::DestroyContext();
}

// Catches imgui.ini written in place: a save cut off part-way (the file size
// limit stands in for a full disk; a kill cuts it off the same way) left the
// window places half-written. The previous file stays whole, nothing else is
// left beside it, and the failure is logged.
TEST(ImGuiFiles, CutOffSaveKeepsThePreviousFile) {
  qvtest::TempDir dir;
  const std::string ini = (dir / "imgui.ini").string();
  saveOneWindowPlace(ini);
  const std::string before = qvtest::readText(ini);
  std::string more;
  for (int i = 0; i < 100; ++i) more += "[Window][More" + std::to_string(i) + "]\nPos=1,2\nSize=3,4\n";
  ImGui::LoadIniSettingsFromMemory(more.c_str());
  const qvtest::ProgramRun save = qvtest::onFullDisk(before.size() + 100, [&] {
    ImGui::SaveIniSettingsToDisk(ini.c_str());
    return 0;
  });
  ImGui::DestroyContext();
  EXPECT_TRUE(save.exitedWith(0)) << save.output;
  EXPECT_NE(save.output.find("Cannot save " + ini), std::string::npos) << save.output;
  EXPECT_EQ(qvtest::readText(ini), before);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename(), "imgui.ini");
}

}  // namespace
