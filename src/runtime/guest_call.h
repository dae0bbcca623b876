#pragma once
// Calls from host code into a guest function: on a copy of the caller's
// context, in a fresh frame 1024 bytes below its stack pointer, arguments in
// r3 upwards, result from r3. The caller's context is left unchanged.
// Threads: the host thread that holds the guest CPU (interrupt callbacks).
#include <cstddef>
#include <cstdint>

#include "runtime/ctx.h"

namespace guest {

// Integer arguments go in r3 to r10, as the guest's calling convention passes them.
inline constexpr size_t kMaxCallArguments = 8;

uint32_t callWithArguments(Ctx& ctx, uint32_t function, const uint32_t* args, size_t count);

template <typename... Args>
uint32_t call(Ctx& ctx, uint32_t function, Args... args) {
  static_assert(sizeof...(Args) <= kMaxCallArguments, "guest calls take r3 to r10");
  const uint32_t values[sizeof...(Args) + 1] = {static_cast<uint32_t>(args)..., 0};
  return callWithArguments(ctx, function, values, sizeof...(Args));
}

}  // namespace guest
