/*
 * Reports textures for which no replacement was found and can save them as images.
 * report_missing_key is the entry: it passes each key once, warns, lists registered keys that
 * resemble it and, when dumping is on, calls dump_texture. The set of keys already reported has no
 * lock of its own, so the caller must hold the registry mutex, which the candidate search needs
 * too.
 */
#include "kestrel/texture/texture_dump.h"

#include <string>
#include <unordered_set>

#include "kestrel/config.h"
#include "kestrel/gfx/texture/block_info.h"
#include "kestrel/gfx/texture/dds.h"
#include "kestrel/gfx/texture/texture_decode.h"
#include "kestrel/gx/gx_state.h"
#include "kestrel/texture/replacement_registry.h"
#include "kestrel/texture/texture_log.h"
#include "util/file_util.h"

namespace kestrel::texture {
namespace {

struct TextureKeyHash {
  size_t operator()(const TextureKey& key) const { return ReplacementLookupKeyHash{}(ReplacementLookupKey{key}); }
};

// Guarded by the registry mutex; never destroyed (workers may outlive statics).
std::unordered_set<TextureKey, TextureKeyHash>& reported() {
  static auto* keys = new std::unordered_set<TextureKey, TextureKeyHash>;
  return *keys;
}

// The caller has already matched format and palette use; null means too unlike to list. For a
// missing 64x64 texture, a 64x32 one with another hash is "same width/format", while a 32x64 one
// is listed only if the hash matches.
const char* candidate_reason(const TextureKey& missing, const TextureKey& other) {
  const bool sameTexture = other.textureHash == missing.textureHash;
  if (other.width != missing.width) return sameTexture ? "same texture hash" : nullptr;
  if (other.height == missing.height) return sameTexture ? "same texture/dimensions" : "same dimensions";
  return sameTexture ? "same texture hash" : "same width/format";
}

// A null registration gives an empty string, so the log line is still written.
std::string source_path(const Registration* registration) {
  if (!registration) return {};
  if (registration->source == ReplacementSource::Virtual) return registration->name;
  return path_to_utf8(registration->path);
}

void report_candidates(const TextureKey& missing) {
  uint32_t listed = 0, omitted = 0;
  for_each_registered_key([&](const ReplacementLookupKey& registered) {
    const auto* other = std::get_if<TextureKey>(&registered);
    if (!other || other->format != missing.format || other->hasPalette != missing.hasPalette) return;
    const char* reason = candidate_reason(missing, *other);
    if (!reason) return;
    // Past the limit, matches are only counted, for the summary line after the walk.
    if (listed == kReportedCandidates) {
      ++omitted;
      return;
    }
    ++listed;
    Log.warn("texture_replacement: candidate ({}) {} path={}", reason, describe_key(*other),
             source_path(best_registration(registered)));
  });
  if (omitted != 0) {
    Log.warn("texture_replacement: omitted {} additional candidate(s) for missing key {}", omitted,
             describe_key(missing));
  }
}

// The first level as RGBA8, when the texture is one the conversion expands.
gfx::ConvertedTexture first_level_rgba8(const TextureKey& shape, const gx::LoadedTexObj& object) {
  const auto* texels = reinterpret_cast<const uint8_t*>(uintptr_t(object.data));
  const std::span<const uint8_t> data{texels, gx_first_mip_size(object)};
  if (!texels || data.empty()) return {};
  if (!gfx::is_indexed(shape.format)) return gfx::convert_texture(shape.format, shape.width, shape.height, 1, data);
  const auto tlut = loaded_tlut_of(object);
  if (!tlut) return {};
  // Palette entries take two bytes each: 256 entries make a span of 512 bytes.
  const std::span<const uint8_t> entries{reinterpret_cast<const uint8_t*>(uintptr_t(tlut->data)),
                                         size_t{tlut->entryCount} * 2};
  return gfx::convert_paletted_texture(shape.format, shape.width, shape.height, 1, data, GXTlutFmt(tlut->format),
                                       tlut->entryCount, entries);
}

}  // namespace

// An empty result means that no cache path is set; scan_folder then excludes nothing and
// dump_texture writes nothing. The folder is not created here.
std::filesystem::path texture_dump_folder() {
  const char* cache = library_config().cachePath;
  if (!cache || !*cache) return {};
  return path_from_utf8(cache) / "texture_dumps";
}

void report_missing_key(const TextureKey& key, const gx::LoadedTexObj& object) {
  // The key is recorded before anything else happens, so a dump that fails or is not possible is
  // not tried again on the next lookup.
  if (!reported().insert(key).second) return;
  Log.warn("texture_replacement: missing runtime key {}", describe_key(key));
  report_candidates(key);
  if (library_config().dumpTextures) dump_texture(key, object);
}

// Size and format come from the object itself, while `key` only names the file.
void dump_texture(const TextureKey& key, const gx::LoadedTexObj& object) {
  const TextureKey shape = texture_key(object);
  const gfx::ConvertedTexture pixels = first_level_rgba8(shape, object);
  // The size test makes sure the pixels match the dimensions passed to the writer: at four bytes a
  // pixel, 64x32 must give exactly 8192 bytes.
  if (pixels.format != WGPUTextureFormat_RGBA8Unorm ||
      pixels.data.size() != gfx::texture_data_size(WGPUTextureFormat_RGBA8Unorm, shape.width, shape.height, 1)) {
    return;  // kept in a format the device samples directly, or not convertible
  }
  const std::filesystem::path folder = texture_dump_folder();
  if (folder.empty() || !::create_directory(folder)) return;
  gfx::write_dds_rgba8(folder / dump_file_name(key), shape.width, shape.height,
                       {pixels.data.data(), size_t(pixels.data.size())});
}

// Slots 0 to 19 are accepted, and the range test has to come before the array is indexed. A slot
// whose data is 0 holds no palette. The slot is returned as a copy.
std::optional<gx::LoadedTlut> loaded_tlut_of(const gx::LoadedTexObj& object) {
  if (object.tlut > 19) return std::nullopt;
  const gx::LoadedTlut& slot = gx::g_gxState.tluts[object.tlut];
  if (slot.data == 0) return std::nullopt;
  return slot;
}

// Registry mutex held. Afterwards each key that is still missing is reported, and dumped if
// enabled, once more.
void forget_reported_keys() { reported().clear(); }

}  // namespace kestrel::texture
