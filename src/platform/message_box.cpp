#include "platform/message_box.h"

#include <SDL3/SDL_hints.h>
#include <SDL3/SDL_messagebox.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/display_connection.h"
#include "platform/process.h"
#include "platform/quit_signals.h"
#include "platform/video_driver.h"

namespace platform {

namespace {

constexpr char kBoxSwitch[] = "--show-message-box";
constexpr char kErrorBox[] = "error";
constexpr char kQuestionBox[] = "question";
// The box process's exit statuses; any other: it could not show the box.
constexpr int kBoxClosed = 0;
constexpr int kBoxAnsweredYes = 10;
constexpr int kBoxNotShown = 11;
constexpr int kBoxDisplayLost = 12;  // the display went away under the box
// SDL's box is as wide as its longest line and is not wrapped: lines this
// long keep it within a 640-pixel screen even with a 12-point font at
// 100 dpi (9 pixels a character).
constexpr size_t kBoxColumns = 60;

// Set when a quit request ended a box: no later box holds the program's end.
std::atomic<bool> g_quitDuringBox{false};

bool textToStderr() {
  if (g_quitDuringBox.load(std::memory_order_relaxed)) return true;
  const char* mode = std::getenv("PSQT_MESSAGE_BOX");
  if (mode && std::strcmp(mode, "stderr") == 0) return true;
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return !(x11 && *x11) && !(wayland && *wayland);
}

// Shows the box in a process of its own and waits for it, or for a quit
// request, which ends it. The status it ended with; kBoxNotShown when there
// was none to show.
int showInBoxProcess(const char* kind, const std::string& title, const std::string& text,
                     const QuitRequestWatch& quit) {
  if (textToStderr()) return kBoxNotShown;
  const std::vector<std::string> arguments{"QuillonVesper", kBoxSwitch, kind, std::to_string(currentProcessId()),
                                           title, text};
  // This program's own file, even where an update has replaced it meanwhile.
  const int64_t box = startProcessGroup("/proc/self/exe", arguments, "/", nullptr);
  if (box == 0) return kBoxNotShown;
  for (;;) {
    // What it started goes with it: SDL draws the box in a process of its
    // own, which a kill of this one (an OOM kill, a task manager) would leave
    // on screen while the program goes on.
    if (const std::optional<int> status = exitStatusIfEnded(box)) return *status;
    if (quit.requested()) {
      endProcessGroup(box);
      g_quitDuringBox.store(true, std::memory_order_relaxed);
      return kBoxNotShown;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The box of `kind`, or its text on standard error (followed by `answer`
// there). A quit request that came meanwhile is passed on after the text; a
// display lost under the box ends the program as any lost display does,
// after the text (no one could read it), without an answer.
int showBox(const char* kind, const std::string& title, const std::string& text, const char* answer) {
  QuitRequestWatch quit;
  const int status = showInBoxProcess(kind, title, text, quit);
  if (status != kBoxClosed && status != kBoxAnsweredYes) {
    std::fprintf(stderr, "%s: %s%s\n", title.c_str(), text.c_str(), status == kBoxDisplayLost ? "" : answer);
    std::fflush(stderr);
  }
  if (status == kBoxDisplayLost) endForLostDisplay();
  return status;
}

// Set when the box's display connection broke, in the box process or in the
// one SDL forks to draw the box: memory the two share.
std::atomic<bool>* g_boxDisplayLost = nullptr;
static_assert(std::atomic<bool>::is_always_lock_free);

void boxDisplayLost() {
  if (g_boxDisplayLost) g_boxDisplayLost->store(true);
  _exit(kBoxDisplayLost);
}

void boxRequestRefused(const char* text) { std::fprintf(stderr, "message box: %s\n", text); }

// From now on a broken display connection ends the box process with
// kBoxDisplayLost, not with Xlib's exit status 1, which tells nothing apart.
void watchBoxDisplay() {
  void* shared = mmap(nullptr, sizeof(std::atomic<bool>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared != MAP_FAILED) g_boxDisplayLost = new (shared) std::atomic<bool>(false);
  watchDisplayConnections(boxDisplayLost, boxRequestRefused);
}

// The box process's status when SDL could not show the box, or stopped
// showing it.
int boxNotShown() { return g_boxDisplayLost && g_boxDisplayLost->load() ? kBoxDisplayLost : kBoxNotShown; }

// East Asian Wide and Fullwidth characters (CJK, kana, Hangul, fullwidth
// forms, emoji), which fonts draw two columns wide. The symbol and emoji
// blocks that hold them are taken whole: the few narrow symbols there count
// two, which ends a line a little sooner, never past the box.
constexpr struct {
  char32_t first, last;
} kWideCharacters[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A}, {0x23E9, 0x23F3}, {0x25FD, 0x25FE},
    {0x2614, 0x27BF},   {0x2B1B, 0x2B55},   {0x2E80, 0xA4CF}, {0xA960, 0xA97F}, {0xAC00, 0xD7A3},
    {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F}, {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6},
    {0x16FE0, 0x1B2FF}, {0x1F000, 0x1FAFF}, {0x20000, 0x3FFFD},
};

size_t displayColumns(char32_t c) {
  for (const auto& wide : kWideCharacters) {
    if (c >= wide.first && c <= wide.last) return 2;
  }
  return 1;
}

// The byte offset after the characters of `text` that fill at most `columns`
// display columns, and after one character at least (its size when shorter).
// A byte that starts no character counts as one.
size_t offsetAfterColumns(std::string_view text, size_t columns) {
  size_t at = 0;
  for (size_t used = 0; at < text.size();) {
    char32_t c = static_cast<unsigned char>(text[at]);
    size_t length = 1;
    if (c >= 0xC0) {
      const size_t more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
      c &= 0x3Fu >> more;
      for (; length <= more && at + length < text.size(); ++length) {
        const auto next = static_cast<unsigned char>(text[at + length]);
        if ((next & 0xC0) != 0x80) break;
        c = c << 6 | (next & 0x3Fu);
      }
    }
    used += displayColumns(c);
    if (used > columns && at > 0) break;
    at += length;
  }
  return at;
}

// One line of the text (no line feed in it), broken into lines of at most
// `columns` display columns.
void breakLine(std::string_view line, size_t columns, std::string& out) {
  for (size_t limit; (limit = offsetAfterColumns(line, columns)) < line.size();) {
    // At the last space that fits, else after the last '/' (a long path),
    // else within the word.
    size_t end = line.rfind(' ', limit), next = end + 1;
    if (end == std::string_view::npos || end == 0) {
      const size_t slash = line.rfind('/', limit - 1);
      end = next = slash != std::string_view::npos && slash > 0 ? slash + 1 : limit;
    }
    out.append(line.substr(0, line.find_last_not_of(' ', end - 1) + 1)).push_back('\n');
    line.remove_prefix(std::min(line.find_first_not_of(' ', next), line.size()));
  }
  out.append(line);
}

}  // namespace

std::string breakBoxLines(std::string_view text, size_t columns) {
  std::string out;
  for (size_t start = 0;;) {
    const size_t end = text.find('\n', start);
    breakLine(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start),
              std::max<size_t>(columns, 1), out);
    if (end == std::string_view::npos) return out;
    out.push_back('\n');
    start = end + 1;
  }
}

bool dialogsShown() { return !textToStderr(); }

void showErrorMessage(const std::string& title, const std::string& text) { showBox(kErrorBox, title, text, ""); }

bool askYesNo(const std::string& title, const std::string& text, const std::string& unaskedNote) {
  const std::string answer = " (answered No)" + (unaskedNote.empty() ? "" : " " + unaskedNote);
  return showBox(kQuestionBox, title, text, answer.c_str()) == kBoxAnsweredYes;
}

bool isMessageBoxProcess(int argc, char** argv) { return argc >= 2 && std::strcmp(argv[1], kBoxSwitch) == 0; }

int runMessageBoxProcess(int argc, char** argv) {
  if (argc != 6) return kBoxNotShown;
  ::setpgid(0, 0);  // started as a group leader; keep to it when started by hand
  int64_t program = 0;
  const char* programEnd = argv[3] + std::strlen(argv[3]);
  const auto [parsed, error] = std::from_chars(argv[3], programEnd, program);
  // The program's end, even by SIGKILL, ends the box and the process SDL may
  // draw it in (they share this group).
  if (error != std::errc() || parsed != programEnd || !killGroupWithParent(program)) return kBoxNotShown;
  if (const char* driver = videoDriverToPrefer()) SDL_SetHint(SDL_HINT_VIDEO_DRIVER, driver);
  watchBoxDisplay();

  const char* title = argv[4];
  const std::string lines = breakBoxLines(argv[5], kBoxColumns);
  const char* text = lines.c_str();
  if (std::strcmp(argv[2], kQuestionBox) == 0) {
    const SDL_MessageBoxButtonData buttons[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Yes"},
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "No"},
    };
    const SDL_MessageBoxData box{SDL_MESSAGEBOX_INFORMATION, nullptr, title, text, 2, buttons, nullptr};
    int answer = 0;
    if (!SDL_ShowMessageBox(&box, &answer)) return boxNotShown();
    return answer == 1 ? kBoxAnsweredYes : kBoxClosed;
  }
  return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, nullptr) ? kBoxClosed : boxNotShown();
}

}  // namespace platform
