// Replacement file names: any name parses or is refused, and the dump name of
// a parsed key parses back to the same key.
#include <cstdlib>
#include <string_view>

#include "kestrel/texture/replacement_key.h"

using namespace kestrel::texture;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto key = parse_texture_name({reinterpret_cast<const char*>(data), size});
  if (key && parse_texture_name(dump_file_name(*key)) != key) std::abort();
  return 0;
}
