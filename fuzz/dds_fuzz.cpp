// DDS files as players supply them: the whole and the limited readers must
// refuse anything outside the accepted subset without reading past the input.
#include <cstdlib>

#include "kestrel/gfx/texture/block_info.h"
#include "kestrel/gfx/texture/dds.h"

using namespace kestrel::gfx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  const auto whole = load_dds(bytes);
  if (whole && whole->data.size() != texture_data_size(whole->format, whole->width, whole->height, whole->mipCount)) {
    std::abort();
  }
  for (const uint32_t limit : {1u, 64u}) {
    const auto preview = load_dds_limited(bytes, limit);
    if (preview && (preview->texture.width > limit || preview->texture.height > limit)) std::abort();
  }
  return 0;
}
