#pragma once
// Texture dumping and the missing-key report: with dumping on, each game
// texture no registration replaces is reported once in the log, with the
// registered keys close to it, and written once as an RGBA8 DDS named by its
// key in the cache folder's "texture_dumps" (so that the file replaces that
// very texture when put in a texture pack).
//
// Registry mutex held (inside a content lookup, on the FIFO processor thread).
#include <filesystem>
#include <optional>

#include "kestrel/gx/gx_records.h"
#include "kestrel/texture/replacement_key.h"

namespace kestrel::texture {

inline constexpr uint32_t kReportedCandidates = 8;

void report_missing_key(const TextureKey& key, const gx::LoadedTexObj& object);
void dump_texture(const TextureKey& key, const gx::LoadedTexObj& object);
// The palette slot of an indexed texture object, when it holds a palette.
std::optional<gx::LoadedTlut> loaded_tlut_of(const gx::LoadedTexObj& object);
// The cache folder's "texture_dumps"; empty without a cache folder.
std::filesystem::path texture_dump_folder();
// Lets every key be reported and dumped again.
void forget_reported_keys();

}  // namespace kestrel::texture
