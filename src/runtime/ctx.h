#pragma once
// The guest CPU context and the guest address map. Shared byte for byte with
// the game module: the module's generated code addresses these words directly,
// so the layout below never changes without a new host-interface version.
// Every field is in host byte order; guest data in memory is big-endian.
#include <cstddef>
#include <cstdint>

namespace guest {

struct Ctx {
  uint32_t gpr[32];   // r1 stack pointer, r3.. arguments, r3 result
  double ps0[32];     // f0..f31, first halves of the paired singles
  double ps1[32];     // second halves
  uint32_t module640; // module words: owned by the code generator
  uint32_t module644;
  uint32_t lr;
  uint32_t module652;
  uint32_t xerCa;     // 0 or 1
  uint32_t xerSo;
  uint32_t xerOv;
  uint32_t module668; // copied into the context of every new guest thread
  uint32_t gqr[8];
  uint32_t msr;       // 0x8000 (EE) enables external interrupts
  uint32_t hid2;
  uint32_t srr0;
  uint32_t srr1;
  uint32_t module720;
  uint32_t module724;
  uint32_t relocBase; // load address of the relocatable code module running
  uint32_t module732;
};

static_assert(sizeof(Ctx) == 736);
static_assert(offsetof(Ctx, gpr) == 0);
static_assert(offsetof(Ctx, ps0) == 128);
static_assert(offsetof(Ctx, ps1) == 384);
static_assert(offsetof(Ctx, module640) == 640);
static_assert(offsetof(Ctx, lr) == 648);
static_assert(offsetof(Ctx, module652) == 652);
static_assert(offsetof(Ctx, xerCa) == 656);
static_assert(offsetof(Ctx, xerSo) == 660);
static_assert(offsetof(Ctx, xerOv) == 664);
static_assert(offsetof(Ctx, module668) == 668);
static_assert(offsetof(Ctx, gqr) == 672);
static_assert(offsetof(Ctx, msr) == 704);
static_assert(offsetof(Ctx, hid2) == 708);
static_assert(offsetof(Ctx, srr0) == 712);
static_assert(offsetof(Ctx, srr1) == 716);
static_assert(offsetof(Ctx, module720) == 720);
static_assert(offsetof(Ctx, relocBase) == 728);
static_assert(offsetof(Ctx, module732) == 732);

inline constexpr uint32_t kMsrEe = 0x8000;

// Guest address map. Below kMmioBase is RAM, mirrored every 32 MiB; the
// locked cache is mirrored over 0xE0000000-0xEFFFFFFF; the rest is unmapped.
inline constexpr uint32_t kRamSize = 0x02000000;
inline constexpr uint32_t kRamMask = kRamSize - 1;
inline constexpr uint32_t kMem1Size = 0x01800000;  // what the console's OS knows as MEM1
inline constexpr uint32_t kMmioBase = 0xCC000000;
inline constexpr uint32_t kMmioSize = 0x00010000;
inline constexpr uint32_t kFifoPipeOffset = 0x8000;  // write-gather pipe and its mirrors
inline constexpr uint32_t kLockedCacheBase = 0xE0000000;
inline constexpr uint32_t kLockedCacheEnd = 0xF0000000;
inline constexpr uint32_t kLockedCacheSize = 0x4000;
inline constexpr uint32_t kLockedCacheMask = kLockedCacheSize - 1;
// Zeroed bytes behind each block, so an unaligned access of up to this many
// bytes that starts in the last bytes of a block stays inside the allocation.
inline constexpr uint32_t kBlockSlack = 64;

inline constexpr bool isRamAddress(uint32_t address) { return address < kMmioBase; }
inline constexpr bool isLockedCacheAddress(uint32_t address) {
  return address >= kLockedCacheBase && address < kLockedCacheEnd;
}
inline constexpr bool isMmioAddress(uint32_t address) {
  return address - kMmioBase < kMmioSize;
}

}  // namespace guest
