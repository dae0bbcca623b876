// PNG files as players supply them: decoded to RGBA8 or refused with a
// message, never read past the input or sized past the caps.
#include <cstdlib>

#include "kestrel/gfx/texture/png_reader.h"
#include "kestrel/log.h"

using namespace kestrel::gfx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestrel::log_config().logLevel = 4;
  const auto texture = load_png({data, size});
  if (texture && texture->data.size() != uint64_t{texture->width} * texture->height * 4) std::abort();
  return 0;
}
