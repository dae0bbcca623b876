// A disc image as the player gives it (plain, CISO or GCZ): opened, its FST
// walked, the head of every file read, and its DOL's layout checked and
// loaded into guest RAM the way boot does.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "runtime/boot.h"
#include "runtime/disc.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "tests/support/temp_dir.h"
#include "util/file_util.h"

namespace {

constexpr uint32_t kDolHeaderSize = 0x100;
constexpr int kDolSections = 18;

// What loadDol does with an accepted layout: each section into guest RAM.
void load_dol(Disc& disc) {
  uint8_t header[kDolHeaderSize];
  if (!disc.read(disc.dolOffset, header, sizeof header)) return;
  std::string reason;
  if (!boot::checkImageLayout(header, disc.fstSize, &reason)) return;
  for (int s = 0; s < kDolSections; ++s) {
    const uint32_t offset = guest::readBe32(header + 4 * s);
    const uint32_t address = guest::readBe32(header + 0x48 + 4 * s);
    const uint32_t size = guest::readBe32(header + 0x90 + 4 * s);
    if (size == 0) continue;
    const auto target = guest::hostSpan(address, size);
    if (!target) std::abort();  // an accepted section must lie in guest RAM
    disc.read(uint64_t{disc.dolOffset} + offset, target->data(), static_cast<int32_t>(size));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const qvtest::TempDir dir;
  setLogLevel(kLogFatal);
  guest::initMemory();
  const auto path = dir / "disc.img";
  if (!write_file(path, {data, size})) std::abort();

  Disc disc;
  if (!disc.open(path_to_utf8(path))) return 0;
  std::vector<uint8_t> head(4096);
  for (const DiscFile& file : disc.files) {
    const uint32_t length = std::min<uint32_t>(file.length, static_cast<uint32_t>(head.size()));
    disc.read(file.offset, head.data(), static_cast<int32_t>(length));
  }
  load_dol(disc);
  return 0;
}
