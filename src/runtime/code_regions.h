#pragma once
// Calls into guest code by guest address.
#include <cstdint>

#include "runtime/ctx.h"

namespace guest {

// Runs the guest function at the address on the context; does not return
// when the address cannot be resolved. Thread of the calling guest code.
void callIndirect(Ctx* ctx, uint32_t address);

}  // namespace guest
