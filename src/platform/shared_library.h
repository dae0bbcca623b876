#pragma once
// Loading code libraries at run time (the game module). Called from the
// booting thread only.
#include <string>

namespace platform {

// The library at a UTF-8 path, loaded with all its symbols bound now, or
// null with the system's reason in `error`.
void* openSharedLibrary(const std::string& path, std::string* error);
// The address of an exported symbol, or null.
void* sharedLibrarySymbol(void* library, const char* name);
void closeSharedLibrary(void* library);

}  // namespace platform
