#pragma once
// The disc-image reader's plain function interface. The project's own reader
// stands in for the nod library: it presents a GameCube disc image as one flat
// byte range. It reads plain ISO/GCM images and the CISO and GCZ containers;
// any other container (RVZ, WIA, NFS, WBFS, TGC) and Wii discs are refused with
// an error naming the format, never misread.
//
// Threads: a handle is used by one thread at a time (callers serialise seek
// and read); nod_error_message reports the last error of the calling thread.
// Its texts do not repeat the image's path: the caller names the image.
#include <cstddef>
#include <cstdint>

extern "C" {

typedef struct NodHandle NodHandle;

// 0 and *out set on success; non-zero on failure (see nod_error_message).
// `options` is reserved and must be null.
int32_t nod_disc_open(const char* utf8Path, const void* options, NodHandle** out);

// The text of the calling thread's last error; empty when there was none.
const char* nod_error_message(void);

// whence: 0 from the start, 1 from the current position, 2 from the end.
// Returns the new position, or -1 on failure (the position is unchanged).
// Positions past the end are allowed; reads there return 0.
int64_t nod_seek(NodHandle* handle, int64_t offset, int32_t whence);

// Reads up to `count` bytes at the current position and advances it.
// Returns the number of bytes read, 0 at the end, negative on an error.
int64_t nod_read(NodHandle* handle, void* dst, size_t count);

// Closes the image; null is ignored.
void nod_disc_close(NodHandle* handle);
}
