// memset, memcpy and memmove over guest memory: one host operation when the
// ranges lie in MEM1, else byte by byte through the guest's loads and stores
// (RAM, or the locked cache and register paths above 0xCC000000).
#include <cstring>

#include "runtime/memory.h"
#include "runtime/os_misc.h"

namespace hle {

namespace {

uint8_t* mem1Bytes(uint32_t address, uint32_t count) {
  return guest::hostSpan(address, count)->data();  // inside MEM1: always RAM
}

void copyForward(uint32_t dst, uint32_t src, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) guest::store8(dst + i, guest::load8(src + i));
}

void copyBackward(uint32_t dst, uint32_t src, uint32_t count) {
  for (uint32_t i = count; i-- > 0;) guest::store8(dst + i, guest::load8(src + i));
}

}  // namespace

bool inMemFastPath(uint32_t address, uint32_t count) {
  return address < guest::kMmioBase && count <= guest::kMem1Size &&
         (address & guest::kRamMask) + uint64_t{count} <= guest::kMem1Size &&
         uint64_t{address} + count - 1 < guest::kMmioBase;
}

void HLE_memset(guest::Ctx& ctx) {
  const uint32_t dst = ctx.gpr[3];
  const uint8_t value = static_cast<uint8_t>(ctx.gpr[4]);
  const uint32_t count = ctx.gpr[5];
  if (count == 0) return;
  if (inMemFastPath(dst, count)) {
    std::memset(mem1Bytes(dst, count), value, count);
    return;
  }
  for (uint32_t i = 0; i < count; ++i) guest::store8(dst + i, value);
}

// A forward copy: where the destination lies inside the source range, the
// byte path repeats the leading bytes, as the console's memcpy does.
void HLE_memcpy(guest::Ctx& ctx) {
  const uint32_t dst = ctx.gpr[3], src = ctx.gpr[4], count = ctx.gpr[5];
  if (count == 0) return;
  const bool forwardSafe = src >= dst || dst - src >= count;
  if (forwardSafe && inMemFastPath(dst, count) && inMemFastPath(src, count)) {
    std::memmove(mem1Bytes(dst, count), mem1Bytes(src, count), count);
    return;
  }
  copyForward(dst, src, count);
}

void HLE_memmove(guest::Ctx& ctx) {
  const uint32_t dst = ctx.gpr[3], src = ctx.gpr[4], count = ctx.gpr[5];
  if (count == 0) return;
  if (inMemFastPath(dst, count) && inMemFastPath(src, count)) {
    std::memmove(mem1Bytes(dst, count), mem1Bytes(src, count), count);
  } else if (src < dst) {
    copyBackward(dst, src, count);
  } else {
    copyForward(dst, src, count);
  }
}

}  // namespace hle
