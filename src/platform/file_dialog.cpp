#include "platform/file_dialog.h"

#include <SDL3/SDL_dialog.h>
#include <SDL3/SDL_events.h>
#include <SDL3/SDL_init.h>
#include <SDL3/SDL_properties.h>
#include <SDL3/SDL_timer.h>

#include <cstdlib>

#include "platform/message_box.h"

namespace platform {

namespace {

struct Answer {
  bool done = false;
  std::string path;
};

void answered(void* userdata, const char* const* files, int) {
  Answer& answer = *static_cast<Answer*>(userdata);
  if (files && files[0]) answer.path = files[0];
  answer.done = true;
}

}  // namespace

std::string chooseFileToOpen(const std::string& title, const std::vector<FileFilter>& filters,
                             const std::string& initialFolder) {
  if (const char* scripted = std::getenv("PSQT_OPEN_DIALOG")) return scripted;
  if (!dialogsShown() || !SDL_InitSubSystem(SDL_INIT_VIDEO)) return {};
  std::vector<SDL_DialogFileFilter> sdlFilters;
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
  while (!answer.done) {
    SDL_PumpEvents();
    SDL_Delay(10);
  }
  SDL_DestroyProperties(props);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return answer.path;
}

}  // namespace platform
