#pragma once
// Dear ImGui's build configuration: its ini and log files go through SDL
// streams (imgui_files.cpp) instead of the C library's FILE, and no debug
// tools.
#define IMGUI_DISABLE_DEFAULT_FILE_FUNCTIONS
// The debug tools count every allocation in the live context; the render
// worker frees its draw-data copies and allocates for the back end, which
// would then write the main thread's context.
#define IMGUI_DISABLE_DEBUG_TOOLS

struct SDL_IOStream;
typedef SDL_IOStream* ImFileHandle;

ImFileHandle ImFileOpen(const char* fileName, const char* mode);
bool ImFileClose(ImFileHandle file);
// (u64)-1 when the size cannot be told.
unsigned long long ImFileGetSize(ImFileHandle file);
// Whole items moved; fewer than `count` on a short read or write.
unsigned long long ImFileRead(void* data, unsigned long long size, unsigned long long count, ImFileHandle file);
unsigned long long ImFileWrite(const void* data, unsigned long long size, unsigned long long count,
                               ImFileHandle file);
