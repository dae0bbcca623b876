/*
 * Keeps the registered texture replacements, grouped by lookup key, and decides which one wins for
 * a key. Adding or removing a registration also drops the key's cached texture and requests a
 * rebind, so the change reaches textures already in use. The registry mutex guards all of this
 * state; the register and unregister functions take it themselves, while the search and preview
 * helpers expect it to be held. Removal has two phases: cancel reads and erase under the mutex,
 * then wait for running reads after releasing it.
 */
#include "kestrel/texture/replacement_registry.h"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "kestrel/texture/replacement_cache.h"
#include "kestrel/texture/replacement_workers.h"

namespace kestrel::texture {
namespace {

struct ReplacementRegistry {
  std::mutex mutex;
  std::unordered_map<ReplacementLookupKey, std::vector<Registration>, ReplacementLookupKeyHash> registry;
  // Ids start at 1, leaving 0 for a handle that names no registration. They are not reused, so an
  // old handle cannot match a newer registration.
  uint64_t nextId = 1;
  uint64_t nextSequence = 1;
  // Counts registrations, not distinct keys: two under one content key count as 2.
  uint32_t contentKeyCount = 0;
  uint64_t previewBytes = 0;
};

// Never destroyed: workers may still reach it while the process exits.
ReplacementRegistry& state() {
  static auto* registry = new ReplacementRegistry;
  return *registry;
}

// Registry mutex held.
void drop_preview(Registration& registration) {
  // Every single preview removal goes through here to keep previewBytes in step with the previews
  // held. The subtraction stops at 0 rather than wrapping to a huge total.
  if (!registration.preview) return;
  const uint64_t bytes = registration.preview->data.size();
  ReplacementRegistry& s = state();
  s.previewBytes = bytes < s.previewBytes ? s.previewBytes - bytes : 0;
  registration.preview.reset();
  registration.previewComplete = false;
}

bool is_content_key(const ReplacementLookupKey& key) { return std::holds_alternative<TextureKey>(key); }

// "packs/tree.dds" with "/" gives "tree.dds"; text without a separator comes back whole. The
// result is a view into the text passed in.
std::string_view after_last(std::string_view text, std::string_view separators) {
  const size_t cut = text.find_last_of(separators);
  return cut == std::string_view::npos ? text : text.substr(cut + 1);
}

// Registry mutex held. Appends the registration, queues its preview and asks
// for the key to be looked up again.
RegistrationHandle add_registration(const ReplacementLookupKey& key, Registration registration) {
  ReplacementRegistry& s = state();
  // A lookup never reaches the registration this one supersedes: its preview goes.
  if (Registration* superseded = best_registration(key); superseded && registration.priority >= superseded->priority) {
    // An equal priority supersedes as well, because best_registration() prefers the later
    // sequence. This happens before the push_back, which may move the list and leave the pointer
    // dangling.
    drop_preview(*superseded);
  }
  registration.id = s.nextId++;
  registration.sequence = s.nextSequence++;
  const RegistrationHandle handle{registration.id, key};
  std::vector<Registration>& list = s.registry[key];
  list.push_back(std::move(registration));
  if (is_content_key(key)) ++s.contentKeyCount;
  const Registration& added = list.back();
  // Only the best registration of a key keeps a preview: no read for one that is not.
  if (added.source != ReplacementSource::Memory && best_registration(key) == &added) {
    queue_preview(make_load_request(key, added));
  }
  erase_cached(key);
  gx::request_texture_rebind();
  return handle;
}

using ReadStates = std::vector<std::shared_ptr<VirtualReadState>>;

// Registry mutex held: what every removal does for one registration.
void release_registration(Registration& registration, ReadStates& states) {
  // Cancelling under the registry mutex stops further reads at once. The shared pointer put in
  // states keeps the read state alive for wait_for_reads() after the registration is erased.
  if (registration.readState) {
    registration.readState->cancel();
    states.push_back(registration.readState);
  }
  drop_queued_requests(registration.id);
  forget_failed(registration.id);
  drop_preview(registration);
}

// Returns false for a handle whose registration is already gone, so removing twice changes nothing
// the second time. An emptied list is erased with its key, which lets registry_empty() become true
// again.
bool remove_registration(const RegistrationHandle& handle, ReadStates& states) {
  ReplacementRegistry& s = state();
  const auto found = s.registry.find(handle.key);
  if (found == s.registry.end()) return false;
  std::vector<Registration>& list = found->second;
  const auto it = std::find_if(list.begin(), list.end(), [&](const Registration& r) { return r.id == handle.id; });
  if (it == list.end()) return false;
  release_registration(*it, states);
  if (is_content_key(handle.key) && s.contentKeyCount > 0) --s.contentKeyCount;
  erase_cached(handle.key);
  list.erase(it);
  if (list.empty()) s.registry.erase(found);
  return true;
}

// After the registry mutex is released: no read of a removed registration runs.
void wait_for_reads(const ReadStates& states) {
  // Waiting with the registry mutex held would deadlock if a running callback needed that mutex.
  // For the same reason a callback must not unregister its own registration: it would wait for
  // itself to finish.
  for (const auto& readState : states) readState->wait_idle();
}

}  // namespace

void VirtualReadState::cancel() {
  {
    // Changing the flag under the mutex keeps a waiting reader from missing it between its check
    // and its sleep. A callback already running is not interrupted; its result is discarded.
    std::lock_guard lock(mutex);
    cancelled = true;
  }
  changed.notify_all();
}

// Idleness is lasting only after cancel(); before that, another read may start as soon as this
// returns.
void VirtualReadState::wait_idle() {
  std::unique_lock lock(mutex);
  changed.wait(lock, [&] { return !busy; });
}

std::mutex& registry_mutex() { return state().mutex; }

RegistrationHandle register_memory(const ReplacementLookupKey& key, const InMemoryImage& image, int32_t priority) {
  const auto* runtime = std::get_if<uint64_t>(&key);
  // Only the runtime form of a key can be zero here; a content key skips that test. A refused
  // image gives an empty handle and leaves the registry untouched.
  if ((runtime && *runtime == 0) || !image.data || image.size == 0 || image.width == 0 || image.height == 0 ||
      image.mipCount == 0) {
    return {};
  }
  Registration registration;
  registration.priority = priority;
  registration.source = ReplacementSource::Memory;
  registration.image = image;
  registration.image.label = {};
  registration.label = std::string(image.label);
  std::lock_guard lock(registry_mutex());
  return add_registration(key, std::move(registration));
}

RegistrationHandle register_virtual(std::string_view name, VirtualReadCallback callback, void* userData,
                                    int32_t priority) {
  if (!callback) return {};
  // The key comes from the last path component alone, while the callback later receives the full
  // name. "packs/tree.dds" is parsed as "tree.dds".
  const std::string_view fileName = after_last(name, "/");
  const auto key = parse_texture_name(fileName);
  if (!key) return {};
  Registration registration;
  registration.priority = priority;
  registration.source = ReplacementSource::Virtual;
  registration.label = fmt::format("TextureReplacement {}", fileName);
  registration.name = std::string(name);
  registration.readCallback = callback;
  registration.userData = userData;
  // One state per registration, so its reads run one after another while those of other
  // registrations can overlap.
  registration.readState = std::make_shared<VirtualReadState>();
  std::lock_guard lock(registry_mutex());
  return add_registration(*key, std::move(registration));
}

RegistrationHandle register_file(const TextureKey& key, const std::filesystem::path& path, int32_t priority) {
  Registration registration;
  registration.priority = priority;
  registration.source = ReplacementSource::File;
  // The view points into the temporary string from path.string(), which lives until the end of
  // this statement; format copies the text before that.
  registration.label = fmt::format("TextureReplacement {}", after_last(path.string(), "/\\"));
  registration.path = path;
  std::lock_guard lock(registry_mutex());
  return add_registration(key, std::move(registration));
}

void unregister(const RegistrationHandle& handle) { unregister_handles({&handle, 1}); }

void unregister_handles(std::span<const RegistrationHandle> handles) {
  ReadStates states;
  {
    std::lock_guard lock(registry_mutex());
    bool removed = false;
    for (const RegistrationHandle& handle : handles) {
      // The |= always evaluates the removal, so every handle is processed even after one
      // succeeded. One rebind request then covers the whole batch.
      if (handle.id != 0) removed |= remove_registration(handle, states);
    }
    if (removed) gx::request_texture_rebind();
  }
  wait_for_reads(states);
}

void unregister_key(const ReplacementLookupKey& key) {
  ReadStates states;
  {
    std::lock_guard lock(registry_mutex());
    ReplacementRegistry& s = state();
    const auto found = s.registry.find(key);
    if (found == s.registry.end()) return;
    if (is_content_key(key)) {
      // The whole list goes at once, so the count drops by its length: 5 content registrations, 2
      // of them here, leaves 3.
      const auto count = static_cast<uint32_t>(found->second.size());
      s.contentKeyCount = count < s.contentKeyCount ? s.contentKeyCount - count : 0;
    }
    for (Registration& registration : found->second) release_registration(registration, states);
    erase_cached(key);
    s.registry.erase(found);
    gx::request_texture_rebind();
  }
  wait_for_reads(states);
}

void unregister_everything() {
  ReadStates states;
  {
    std::lock_guard lock(registry_mutex());
    ReplacementRegistry& s = state();
    for (auto& [key, list] : s.registry) {
      for (Registration& registration : list) {
        if (registration.readState) {
          registration.readState->cancel();
          states.push_back(registration.readState);
        }
        drop_queued_requests(registration.id);
      }
    }
    s.registry.clear();
    // The totals are reset in one go, so no preview is subtracted singly. nextId keeps counting,
    // so handles from before the clear stay unmatched.
    s.contentKeyCount = 0;
    s.previewBytes = 0;
    clear_replacement_cache();
    gx::request_texture_rebind();
  }
  wait_for_reads(states);
}

// The pointer stays good when other keys are added, but not once this key's entry is erased, so it
// must not outlive the hold on the mutex.
std::vector<Registration>* find_registrations(const ReplacementLookupKey& key) {
  const auto found = state().registry.find(key);
  return found == state().registry.end() ? nullptr : &found->second;
}

std::vector<Registration>& registrations_for(const ReplacementLookupKey& key) { return state().registry[key]; }

// Searches by id because the registration may have been removed since the request was made; null
// then tells the caller that the request is stale.
Registration* find_registration(const LoadRequest& request) {
  std::vector<Registration>* list = find_registrations(request.key);
  if (!list) return nullptr;
  for (Registration& registration : *list) {
    if (registration.id == request.registrationId) return &registration;
  }
  return nullptr;
}

// Highest priority wins, and the newest among equals: with (priority 5, sequence 1), (9, 2) and
// (9, 4), the last is chosen. The list is not sorted, so each call scans it whole.
Registration* best_registration(const ReplacementLookupKey& key) {
  std::vector<Registration>* list = find_registrations(key);
  if (!list) return nullptr;
  Registration* best = nullptr;
  for (Registration& registration : *list) {
    if (!best || registration.priority > best->priority ||
        (registration.priority == best->priority && registration.sequence > best->sequence)) {
      best = &registration;
    }
  }
  return best;
}

uint32_t content_key_count() { return state().contentKeyCount; }

bool registry_empty() { return state().registry.empty(); }

// The visitor runs during iteration and must not add or remove keys.
void for_each_registered_key(const std::function<void(const ReplacementLookupKey&)>& visit) {
  for (const auto& [key, list] : state().registry) visit(key);
}

bool keep_preview(const ReplacementLookupKey& key, Registration& registration, gfx::ConvertedTexture preview,
                  bool complete) {
  // Compares addresses, so the registration must be the element in the registry and not a copy of
  // it.
  if (best_registration(key) != &registration) return false;
  drop_preview(registration);
  ReplacementRegistry& s = state();
  const uint64_t bytes = preview.data.size();
  // previewBytes never exceeds the budget, so the subtraction cannot wrap. The old preview was
  // released first, so its bytes count as free; if the new one does not fit, the registration is
  // left without a preview.
  if (bytes > kPreviewBudget - s.previewBytes) return false;
  s.previewBytes += bytes;
  registration.preview = std::move(preview);
  registration.previewComplete = complete;
  return true;
}

uint64_t preview_bytes() { return state().previewBytes; }

}  // namespace kestrel::texture
