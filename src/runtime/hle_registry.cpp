#include "runtime/hle_registry.h"

#include <map>
#include <string>

namespace hle {

namespace {

// Function-local so registrations from other files' static initialisers
// never meet an unconstructed map.
std::map<std::string, Handler, std::less<>>& registry() {
  static std::map<std::string, Handler, std::less<>> handlers;
  return handlers;
}

}  // namespace

void registerHandler(const char* name, Handler handler) { registry()[name] = handler; }

Handler findHandler(const char* name) {
  const auto& handlers = registry();
  const auto it = handlers.find(std::string_view(name));
  return it == handlers.end() ? nullptr : it->second;
}

}  // namespace hle
