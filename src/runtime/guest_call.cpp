/*
 * Writes a new stack frame into guest memory and runs the target through callIndirect on a private
 * register copy.
 */
#include "runtime/guest_call.h"

#include "runtime/code_regions.h"
#include "runtime/memory.h"

namespace guest {

namespace {
constexpr uint32_t kCallFrameSize = 1024;
}  // namespace

uint32_t callWithArguments(Ctx& ctx, uint32_t function, const uint32_t* args, size_t count) {
  Ctx local = ctx;
  // Aligned down to 16 bytes first: 0x80001238 gives 0x80000E30.
  local.gpr[1] = (ctx.gpr[1] & ~0xFu) - kCallFrameSize;
  store32(local.gpr[1], ctx.gpr[1]);  // the frame's back-chain link
  for (size_t i = 0; i < count && i < kMaxCallArguments; ++i) local.gpr[3 + i] = args[i];
  local.lr = 0;
  callIndirect(&local, function);
  return local.gpr[3];
}

}  // namespace guest
