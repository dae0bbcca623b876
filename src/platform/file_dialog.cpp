/*
 * Turns SDL's asynchronous file chooser into a blocking call. A scripted answer comes first, then
 * the check whether dialogs may be shown, and only after both is SDL's video subsystem started.
 * The callback fills an Answer on the waiting caller's stack, and the caller pumps events until
 * the flag in it is set, then hands out the path or the failure.
 */
#include "platform/file_dialog.h"

#include <SDL3/SDL_dialog.h>
#include <SDL3/SDL_error.h>
#include <SDL3/SDL_events.h>
#include <SDL3/SDL_init.h>
#include <SDL3/SDL_properties.h>
#include <SDL3/SDL_timer.h>

#include <atomic>
#include <cstdlib>

#include "platform/message_box.h"

namespace platform {

namespace {

// Filled by SDL's callback, which may run on a thread of its own.
struct Answer {
  // Set last, with release order, and read with acquire: once it reads true both strings are
  // complete and the callback no longer touches them.
  std::atomic<bool> done{false};
  std::string path;
  std::string failure;
};

void answered(void* userdata, const char* const* files, int) {
  Answer& answer = *static_cast<Answer*>(userdata);
  if (!files) {
    // SDL's error text is per thread: read it on the thread that answers.
    const char* error = SDL_GetError();
    answer.failure = *error ? error : "the file chooser failed";
  } else if (files[0]) {
    // An empty list is a cancelled dialog: path and failure both stay empty.
    answer.path = files[0];
  }
  answer.done.store(true, std::memory_order_release);
}

}  // namespace

std::string chooseFileToOpen(const std::string& title, const std::vector<FileFilter>& filters,
                             const std::string& initialFolder, std::string* failure) {
  failure->clear();
  if (const char* scripted = std::getenv("PSQT_OPEN_DIALOG")) return scripted;
  if (!dialogsShown()) return {};
  if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) {
    *failure = SDL_GetError();
    return {};
  }
  std::vector<SDL_DialogFileFilter> sdlFilters;
  // The entries point into the strings of `filters`, and the dialog is given this array itself:
  // both must stay unchanged until the answer is in.
  for (const FileFilter& filter : filters) sdlFilters.push_back({filter.name.c_str(), filter.pattern.c_str()});
  const SDL_PropertiesID props = SDL_CreateProperties();
  SDL_SetStringProperty(props, SDL_PROP_FILE_DIALOG_TITLE_STRING, title.c_str());
  SDL_SetPointerProperty(props, SDL_PROP_FILE_DIALOG_FILTERS_POINTER, sdlFilters.data());
  SDL_SetNumberProperty(props, SDL_PROP_FILE_DIALOG_NFILTERS_NUMBER, static_cast<Sint64>(sdlFilters.size()));
  if (!initialFolder.empty())
    SDL_SetStringProperty(props, SDL_PROP_FILE_DIALOG_LOCATION_STRING, (initialFolder + "/").c_str());
  SDL_SetBooleanProperty(props, SDL_PROP_FILE_DIALOG_MANY_BOOLEAN, false);
  Answer answer;
  SDL_ShowFileDialogWithProperties(SDL_FILEDIALOG_OPENFILE, answered, &answer, props);
  // The answer arrives through the event loop.
  while (!answer.done.load(std::memory_order_acquire)) {
    SDL_PumpEvents();
    SDL_Delay(10);
  }
  SDL_DestroyProperties(props);
  // SDL counts the uses of a subsystem, so this gives back only the one taken above.
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  *failure = std::move(answer.failure);
  return answer.path;
}

}  // namespace platform
