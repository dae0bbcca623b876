#pragma once
// An SDL IO stream over a file descriptor, for files opened relative to a
// folder's descriptor, which SDL cannot open itself. Unbuffered: every read
// and write is the system's own, so a failure shows at the call that met it.
#include <SDL3/SDL_iostream.h>

namespace platform {

// Takes over `fd` (closed by SDL_CloseIO, or here on failure); null with
// SDL's error when no stream can be made. Thread-safe; the stream itself is
// used by one thread at a time.
SDL_IOStream* streamFromDescriptor(int fd);

} // namespace platform
