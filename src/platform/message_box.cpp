#include "platform/message_box.h"

#include <SDL3/SDL_messagebox.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

bool textToStderr() {
  const char* mode = std::getenv("PSQT_MESSAGE_BOX");
  if (mode && std::strcmp(mode, "stderr") == 0) return true;
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return !(x11 && *x11) && !(wayland && *wayland);
}

}  // namespace

bool dialogsShown() { return !textToStderr(); }

void showErrorMessage(const std::string& title, const std::string& text) {
  if (!textToStderr() &&
      SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), text.c_str(), nullptr))
    return;
  std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  std::fflush(stderr);
}

bool askYesNo(const std::string& title, const std::string& text) {
  if (!textToStderr()) {
    const SDL_MessageBoxButtonData buttons[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Yes"},
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "No"},
    };
    const SDL_MessageBoxData box{SDL_MESSAGEBOX_INFORMATION, nullptr, title.c_str(), text.c_str(), 2, buttons,
                                 nullptr};
    int answer = 0;
    if (SDL_ShowMessageBox(&box, &answer)) return answer == 1;
  }
  std::fprintf(stderr, "%s: %s (answered No)\n", title.c_str(), text.c_str());
  std::fflush(stderr);
  return false;
}

}  // namespace platform
