#pragma once
// The HLE registry: host handlers of SDK functions and game hooks, by SDK
// name. Filled by static initialisers before main, read without a lock after.
#include "runtime/func_table.h"

namespace hle {

// Stores the handler under the name; a second registration replaces it.
void registerHandler(const char* name, Handler handler);
// The handler registered under exactly that name, or null.
Handler findHandler(const char* name);

// For a service file's static initialiser:
//   static const hle::Registration kOpen{"CARDOpen", HLE_CARDOpen};
struct Registration {
  Registration(const char* name, Handler handler) { registerHandler(name, handler); }
};

}  // namespace hle
