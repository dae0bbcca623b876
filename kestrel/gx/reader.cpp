#include "kestrel/gx/reader.h"

#include "kestrel/log.h"

namespace kestrel::gx {

namespace {
constexpr LogModule Log{"kestrel::reader"};
}

void Reader::overrun(uint64_t n) const {
  Log.fatal("Reader overrun: need {} bytes at offset {}, have {}", n, pos, size - pos);
}

}  // namespace kestrel::gx
