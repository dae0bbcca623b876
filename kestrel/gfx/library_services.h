#pragma once
// What the library's entry points call in the GX texture cache. Main thread.
// Until it exists, the body in library_services_placeholder.cpp does nothing.
namespace kestrel::gx {
// Frame-end maintenance of the GX texture cache, after the FIFO drain.
void texture_cache_end_frame();
}  // namespace kestrel::gx
