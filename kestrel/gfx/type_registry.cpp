/*
 * Keeps the callbacks of custom draws and encoder tasks and gives them out under 64-bit handles.
 * The register functions refuse a null callback before taking the lock, then store the callback
 * data in one of two registries built from the same template. The find functions return a copy
 * made under the lock, so the mutex is no longer held when the caller uses the result. Both
 * registries share one mutex, and the template itself does no locking.
 */
#include "kestrel/gfx/gfx_log.h"
#include "kestrel/gfx/type_registry.h"

#include <mutex>
#include <string>
#include <vector>


namespace kestrel::gfx {

namespace {

// One registry: entries reused through a free stack, each carrying its generation.
template <typename Value>
struct Registry {
  struct Entry {
    std::string name;
    std::optional<Value> value;
    uint32_t generation = 1;
  };
  std::vector<Entry> entries;
  std::vector<uint32_t> freeIndices;

  uint64_t add(const char* name, const Value& value) {
    uint32_t index;
    if (!freeIndices.empty()) {
      index = freeIndices.back();
      freeIndices.pop_back();
    } else {
      index = uint32_t(entries.size());
      entries.emplace_back();
    }
    Entry& e = entries[index];
    e.name = name ? name : "";
    e.value = value;
    // The cast comes first, then the shift, then the or: index 0 in generation 1 gives
    // 0x100000000.
    return uint64_t(e.generation) << 32 | index;
  }

  // The pointer leads into the vector, so a later add or clear may invalidate it; callers use it
  // under the mutex.
  Entry* lookup(uint64_t handle) {
    const auto index = uint32_t(handle);
    if (handle == 0 || index >= entries.size()) return nullptr;
    Entry& e = entries[index];
    if (e.generation != uint32_t(handle >> 32) || !e.value) return nullptr;
    return &e;
  }

  void remove(uint64_t handle) {
    Entry* e = lookup(handle);
    if (!e) return;
    e->name.clear();
    e->value.reset();
    // The slot's next user gets a new handle: index 0, removed once, comes back as 0x200000000.
    // The name and value were emptied above, so lookup refuses the slot until add fills it.
    ++e->generation;
    freeIndices.push_back(uint32_t(e - entries.data()));
  }

  void clear() {
    entries.clear();
    freeIndices.clear();
  }
};

struct Registries {
  std::mutex mutex;
  Registry<DrawType> draws;
  Registry<EncoderTaskType> tasks;
};

Registries& registries() {
  static Registries r;
  return r;
}

}  // namespace

uint64_t register_draw_type(const DrawTypeDescriptor& descriptor) {
  if (descriptor.draw == nullptr) {
    Log.warn("register_draw_type: draw callback is null");
    return 0;
  }
  Registries& r = registries();
  std::lock_guard lock(r.mutex);
  return r.draws.add(descriptor.name, DrawType{descriptor.draw, descriptor.userData});
}

void unregister_draw_type(uint64_t handle) {
  Registries& r = registries();
  std::lock_guard lock(r.mutex);
  r.draws.remove(handle);
}

std::optional<DrawType> find_draw_type(uint64_t handle) {
  Registries& r = registries();
  std::lock_guard lock(r.mutex);
  if (auto* e = r.draws.lookup(handle)) return e->value;
  return std::nullopt;
}

uint64_t register_encoder_task_type(const EncoderTaskTypeDescriptor& descriptor) {
  if (descriptor.task == nullptr) {
    Log.warn("register_encoder_task_type: callback is null");
    return 0;
  }
  Registries& r = registries();
  std::lock_guard lock(r.mutex);
  return r.tasks.add(descriptor.name,
                     EncoderTaskType{descriptor.task, descriptor.userData, descriptor.completion});
}

void unregister_encoder_task_type(uint64_t handle) {
  Registries& r = registries();
  std::lock_guard lock(r.mutex);
  r.tasks.remove(handle);
}

std::optional<EncoderTaskType> find_encoder_task_type(uint64_t handle) {
  Registries& r = registries();
  std::lock_guard lock(r.mutex);
  if (auto* e = r.tasks.lookup(handle)) return e->value;
  return std::nullopt;
}

void clear_type_registries() {
  Registries& r = registries();
  std::lock_guard lock(r.mutex);
  r.draws.clear();
  r.tasks.clear();
}

}  // namespace kestrel::gfx
