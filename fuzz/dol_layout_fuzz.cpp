// A DOL header and an FST size as a disc gives them to boot's layout check.
// Whatever the check accepts is loaded into guest RAM section by section, so
// every accepted section must lie inside one stretch of guest RAM.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_input.h"
#include "runtime/boot.h"
#include "runtime/memory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  guest::initMemory();
  FuzzInput in(data, size);
  const uint32_t fstSize = in.take<uint32_t>();
  uint8_t header[0x100] = {};
  const auto bytes = in.take_bytes(sizeof header);
  std::memcpy(header, bytes.data(), bytes.size());
  std::string reason;
  if (!boot::checkImageLayout(header, fstSize, &reason)) {
    if (reason.empty()) std::abort();  // a refusal says why
    return 0;
  }
  for (int s = 0; s < 18; ++s) {
    const uint32_t address = guest::readBe32(header + 0x48 + 4 * s);
    const uint32_t sectionSize = guest::readBe32(header + 0x90 + 4 * s);
    if (sectionSize != 0 && !guest::hostSpan(address, sectionSize)) std::abort();
  }
  return 0;
}
