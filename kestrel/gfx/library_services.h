#pragma once
// What the library's entry points call in the GX texture cache (texture/texture_cache.h). Main thread.
namespace kestrel::gx {
// Frame-end maintenance of the GX texture cache, after the FIFO drain.
void texture_cache_end_frame();
}  // namespace kestrel::gx
