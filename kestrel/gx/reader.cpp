/*
 * Holds the reader's out-of-line parts: the fatal overrun report and the hex dump for logs.
 */
#include "kestrel/gx/reader.h"

#include <algorithm>

#include "kestrel/log.h"

namespace kestrel::gx {

namespace {
constexpr LogModule ReaderLog{"kestrel::reader"};
}

void Reader::overrun(uint64_t n) const {
  ReaderLog.fatal("Reader overrun: need {} bytes at offset {}, have {}", n, pos, size - pos);
}

HexDump hex_dump_around(const Reader& reader, uint64_t at, uint64_t after) {
  const uint64_t first = at > 16 ? at - 16 : 0;
  const uint64_t end = std::min(reader.size, at + after);
  std::string text;
  for (uint64_t i = first; i < end; ++i)
    text += i == at ? fmt::format("[{:02x}]", reader.data[i]) : fmt::format(" {:02x}", reader.data[i]);
  // The last offset is inclusive: in a long range, at 100 and after 32 give bytes 84 to 131.
  return {first, end - 1, std::move(text)};
}

}  // namespace kestrel::gx
