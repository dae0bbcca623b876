#include "platform/message_box.h"

#include <SDL3/SDL_hints.h>
#include <SDL3/SDL_messagebox.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
// there). A quit request that came meanwhile is passed on after the text.
int showBox(const char* kind, const std::string& title, const std::string& text, const char* answer) {
  QuitRequestWatch quit;
  const int status = showInBoxProcess(kind, title, text, quit);
  if (status != kBoxClosed && status != kBoxAnsweredYes) {
    std::fprintf(stderr, "%s: %s%s\n", title.c_str(), text.c_str(), answer);
    std::fflush(stderr);
  }
  return status;
}

// Ends this box process and the box SDL forks from it (they share a group).
void endBoxGroup(int) { ::kill(0, SIGKILL); }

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
  struct sigaction ending = {};
  ending.sa_handler = endBoxGroup;
  sigemptyset(&ending.sa_mask);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &ending, nullptr);
  // The program's end, even by SIGKILL, ends the box.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (std::to_string(::getppid()) != argv[3]) return kBoxNotShown;  // it ended before the line above
  if (const char* driver = videoDriverToPrefer()) SDL_SetHint(SDL_HINT_VIDEO_DRIVER, driver);

  const char* title = argv[4];
  const char* text = argv[5];
  if (std::strcmp(argv[2], kQuestionBox) == 0) {
    const SDL_MessageBoxButtonData buttons[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Yes"},
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "No"},
    };
    const SDL_MessageBoxData box{SDL_MESSAGEBOX_INFORMATION, nullptr, title, text, 2, buttons, nullptr};
    int answer = 0;
    if (!SDL_ShowMessageBox(&box, &answer)) return kBoxNotShown;
    return answer == 1 ? kBoxAnsweredYes : kBoxClosed;
  }
  return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, nullptr) ? kBoxClosed : kBoxNotShown;
}

}  // namespace platform
