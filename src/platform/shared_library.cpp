#include "platform/shared_library.h"

#include <dlfcn.h>

namespace platform {

void* openSharedLibrary(const std::string& path, std::string* error) {
  // A bare name would be searched on the library path; the module is a file.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library && error) {
    const char* reason = dlerror();
    *error = reason ? reason : "unknown error";
  }
  return library;
}

void* sharedLibrarySymbol(void* library, const char* name) { return dlsym(library, name); }

void closeSharedLibrary(void* library) {
  if (library) dlclose(library);
}

}  // namespace platform
