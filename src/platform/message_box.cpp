#include "platform/message_box.h"

#include <SDL3/SDL_hints.h>
#include <SDL3/SDL_messagebox.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/box_lines.h"
#include "platform/display_connection.h"
#include "platform/process.h"
#include "platform/quit_signals.h"
#include "platform/video_driver.h"
#include "platform/x11_box_lines.h"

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
// Lines of a length that reads well, and shorter where the screen the box
// appears on is narrow.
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
  // What it started goes with it: SDL draws the box in a process of its own,
  // which a kill of this one (an OOM kill, a task manager) would leave on
  // screen while the program goes on.
  if (const std::optional<int> status = waitForGroupOrQuit(box, quit)) return *status;
  g_quitDuringBox.store(true, std::memory_order_relaxed);
  return kBoxNotShown;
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

}  // namespace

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
  // Without an X box to measure, SDL asks the desktop's dialog program.
  std::optional<std::string> lines = breakLinesForX11Box(argv[5], fitsColumns(kBoxColumns));
  if (!lines) lines = breakBoxLines(argv[5], kBoxColumns);
  const char* text = lines->c_str();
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
