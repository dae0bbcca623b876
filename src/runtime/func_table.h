#pragma once
// Records of the game module's code tables, shared byte for byte with the
// module: its functions by guest address, its SDK symbols and its overlays.
// Layouts are little-endian with 64-bit pointers.
#include <cstddef>
#include <cstdint>

#include "runtime/ctx.h"

namespace guest {

// Runs one guest function (or stands in for one) on a context: arguments in
// r3 upwards, result in r3.
using HostFunction = void (*)(Ctx& ctx);

struct FunctionEntry {
  uint32_t address;  // for an overlay's table: offset from the overlay's base
  uint32_t pad;
  HostFunction function;  // null: no host function for this address
};

struct SymbolEntry {
  const char* name;  // from the game's symbol map: SDK names the host looks up, and its own
  uint32_t address;
  uint32_t pad;
};

struct OverlayCheck {
  uint32_t offset;    // from the overlay's base
  uint32_t expected;  // guest word there, as the code was compiled from it
};

inline constexpr uint32_t kOverlayCheckCount = 8;

struct OverlayInfo {
  const char* name;  // empty: unused descriptor
  uint32_t id;       // the odd module id the game passes when it loads the overlay
  uint32_t size;
  uint32_t linkAddress;
  uint32_t relocatable;  // 0: must be loaded at its link address
  const FunctionEntry* functions;
  uint32_t functionCount;
  uint32_t checkCount;  // 0 to 8
  OverlayCheck checks[kOverlayCheckCount];
};

// Entries of the host-function table the module calls through.
inline constexpr uint32_t kHostFunctionTableSize = 512;

static_assert(sizeof(FunctionEntry) == 16 && offsetof(FunctionEntry, function) == 8);
static_assert(sizeof(SymbolEntry) == 16 && offsetof(SymbolEntry, address) == 8);
static_assert(sizeof(OverlayInfo) == 104);
static_assert(offsetof(OverlayInfo, id) == 8 && offsetof(OverlayInfo, size) == 12);
static_assert(offsetof(OverlayInfo, linkAddress) == 16 && offsetof(OverlayInfo, relocatable) == 20);
static_assert(offsetof(OverlayInfo, functions) == 24 && offsetof(OverlayInfo, functionCount) == 32);
static_assert(offsetof(OverlayInfo, checkCount) == 36 && offsetof(OverlayInfo, checks) == 40);

}  // namespace guest

namespace hle {
// An SDK function answered by the host, or a game hook.
using Handler = guest::HostFunction;
}  // namespace hle
