#pragma once
// Every replacement source the program may use: images a host hands over in
// memory, files found in texture-pack folders and virtual files read through
// a host callback, each under a lookup key with a priority. Several sources
// may share a key; the best (highest priority, then latest) is the one
// lookups use. Every change asks the texture cache to resolve textures again.
//
// One mutex guards the registry (and the replacement cache kept with it); it
// is taken before the worker pool's mutex and before a read state's mutex.
// Public operations take it themselves; the functions marked "registry mutex
// held" expect the caller to hold it.
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/gfx/texture/converted_texture.h"
#include "kestrel/texture/replacement_key.h"

namespace kestrel::texture {

struct LoadRequest;

enum class ReplacementSource : uint32_t { Memory = 0, File = 1, Virtual = 2 };

// Fills `out` with the named file's bytes; true on success. Called from any
// texture worker, never twice at once for one registration.
using VirtualReadCallback = bool (*)(void* user, const char* name, std::vector<uint8_t>& out);

// Serialises the read callback of one virtual registration and lets removal
// cancel reads that have not begun and wait for the one running.
struct VirtualReadState {
  std::mutex mutex;
  std::condition_variable changed;
  bool busy = false;
  bool cancelled = false;

  void cancel();
  void wait_idle();
};

// GX texel data a host keeps valid while the registration exists.
struct InMemoryImage {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t mipCount = 0;
  int32_t format = 0;  // GXTexFmt
  std::string_view label;
};

struct Registration {
  uint64_t id = 0;
  int32_t priority = 0;
  uint64_t sequence = 0;
  ReplacementSource source = ReplacementSource::Memory;
  InMemoryImage image;  // Memory only; its label is `label`
  std::string label;
  std::filesystem::path path;  // File
  std::string name;            // Virtual, folders included
  VirtualReadCallback readCallback = nullptr;
  void* userData = nullptr;
  std::shared_ptr<VirtualReadState> readState;  // Virtual
  std::optional<gfx::ConvertedTexture> preview;  // small mips of a .dds source
  bool previewComplete = false;
};

struct RegistrationHandle {
  uint64_t id = 0;  // 0: refused
  ReplacementLookupKey key = uint64_t{0};
};

RegistrationHandle register_memory(const ReplacementLookupKey& key, const InMemoryImage& image, int32_t priority);
RegistrationHandle register_virtual(std::string_view name, VirtualReadCallback callback, void* userData,
                                    int32_t priority);
RegistrationHandle register_file(const TextureKey& key, const std::filesystem::path& path, int32_t priority);

// Registers every replacement image under `folder` (recursively, following
// links) with `priority`; the first file in path order wins a key. Files of
// the texture dump folder and extra mip levels ("_mip<N>") are left out.
std::vector<RegistrationHandle> scan_folder(const std::filesystem::path& folder, int32_t priority);
// Unregisters `handles`, scans again and replaces them with the new handles.
void rescan_folder(const std::filesystem::path& folder, std::vector<RegistrationHandle>& handles, int32_t priority);

void unregister(const RegistrationHandle& handle);
void unregister_handles(std::span<const RegistrationHandle> handles);
void unregister_key(const ReplacementLookupKey& key);
void unregister_everything();

// Registry mutex held for the rest.
std::mutex& registry_mutex();
std::vector<Registration>* find_registrations(const ReplacementLookupKey& key);
std::vector<Registration>& registrations_for(const ReplacementLookupKey& key);
Registration* find_registration(const LoadRequest& request);
Registration* best_registration(const ReplacementLookupKey& key);
// Registrations keyed by content (a TextureKey).
uint32_t content_key_count();
bool registry_empty();
// Every registered key, in the registry's own order.
void for_each_registered_key(const std::function<void(const ReplacementLookupKey&)>& visit);

// Previews are kept only for the best registration of a key (the one a
// lookup reaches) and within kPreviewBudget bytes in all; false when this
// one is not kept.
inline constexpr uint64_t kPreviewBudget = uint64_t{64} << 20;
bool keep_preview(const ReplacementLookupKey& key, Registration& registration, gfx::ConvertedTexture preview,
                  bool complete);
uint64_t preview_bytes();

// Scan helpers.
// "_mip" and one or more digits end the stem of an extra mip level.
bool is_mip_sibling(std::string_view fileName);
// Component-wise: ASCII case folded first, then plain bytes; fewer components first.
bool compare_paths(const std::vector<std::string>& a, const std::vector<std::string>& b);

}  // namespace kestrel::texture
