// The process-wide registry of named actions: append-only, so an id once
// given always names the same action. Created on first use (thread-safe);
// used on the main thread.
#include <deque>

#include "kestrel/input/binding.h"

namespace kestrel::binding {

namespace {

struct Registry {
  std::deque<ActionDesc> actions;  // entries never move
  std::unordered_map<std::string, ActionId> ids;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

ActionId intern_action(const ActionDesc& desc) {
  if (desc.name.empty()) return 0;
  Registry& r = registry();
  if (const auto it = r.ids.find(desc.name); it != r.ids.end())
    return r.actions[it->second - 1].kind == desc.kind ? it->second : 0;
  r.actions.push_back(desc);
  const ActionId id = r.actions.size();
  r.ids.emplace(desc.name, id);
  return id;
}

ActionId find_action(std::string_view name) {
  Registry& r = registry();
  const auto it = r.ids.find(std::string(name));
  return it == r.ids.end() ? 0 : it->second;
}

const ActionDesc* action_by_id(ActionId id) {
  Registry& r = registry();
  return id == 0 || id > r.actions.size() ? nullptr : &r.actions[id - 1];
}

uint32_t action_is_analog(ActionId id) {
  const ActionDesc* desc = action_by_id(id);
  return desc ? desc->kind : ActionAnalog;
}

}  // namespace kestrel::binding
