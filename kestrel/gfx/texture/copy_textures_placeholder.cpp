// Placeholder copy-texture cache: destinations are remembered with their
// copy information but get no texture.
#include "kestrel/gfx/texture/copy_textures.h"

#include <unordered_map>

namespace kestrel::gx {
namespace {

std::unordered_map<uint64_t, CopyDestination>& destinations() {
  static std::unordered_map<uint64_t, CopyDestination> map;
  return map;
}

}  // namespace

CopyDestination& acquire_copy_texture(const CopyTextureKey& key) {
  CopyDestination& d = destinations()[key.destination];
  d.info.key = key;
  ++d.info.generation;
  return d;
}

const CopyDestination* find_copy_destination(uint64_t address) {
  auto it = destinations().find(address);
  return it == destinations().end() ? nullptr : &it->second;
}

}  // namespace kestrel::gx
