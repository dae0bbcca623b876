#pragma once
// A frame dumped with PSQT_GX_DUMP made playable in another process: the
// stream's host pointers (the dumping program's copies) are pointed into the
// dumped guest RAM instead. Arrays are matched to the array log line the
// bridge wrote when it emitted the load, textures to the guest address their
// id was hashed from, palettes to the address their load carries; EFB copy
// keys are names only and stay as they are. Every pointer into the image is
// checked against the hash the stream carries for those bytes.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <xxhash.h>

#include "gx/bridge_state.h"
#include "kestrel/gfx/texture/gx_texture_size.h"
#include "kestrel/gx/command_stream.h"
#include "kestrel/gx/draw_decoding.h"
#include "kestrel/gx/gx_state.h"
#include "kestrel/gx/register_decoders.h"
#include "tests/support/disc_images.h"
#include "tests/support/text_files.h"

namespace qvtest {

struct GxDump {
  std::vector<uint8_t> stream;
  std::string arrayLog;
  std::vector<uint8_t> ram;  // the first 24 MiB of guest RAM
};

inline GxDump loadGxDump(const std::filesystem::path& folder, uint32_t frame) {
  const std::string n = std::to_string(frame);
  return {readBytes(folder / ("gxframe_" + n + ".bin")), readText(folder / ("gxarrays_" + n + ".txt")),
          readBytes(folder / ("gxmem_" + n + ".bin"))};
}

namespace dumpreplay {

namespace kgx = kestrel::gx;

inline uint32_t be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
inline uint64_t be64(const uint8_t* p) { return uint64_t{be32(p)} << 32 | be32(p + 4); }
inline std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", v);
  return text;
}
inline void putBe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
}

// Payload bytes after the 0x50 opcode and its sub-command; nullopt for one
// the bridge never emits.
inline std::optional<size_t> extensionPayload(uint16_t sub, const uint8_t* p, size_t left) {
  using namespace kgx;
  if (sub >= GX_KESTREL_LOAD_ARRAYBASE && sub < GX_KESTREL_LOAD_ARRAYBASE + 16) return 13;
  switch (sub) {
    case GX_KESTREL_SET_VIEWPORT: return 24;
    case GX_KESTREL_SET_SCISSOR: return 16;
    case GX_KESTREL_SET_PROJECTION: return 64;
    case GX_KESTREL_POP_DEBUG_GROUP:
    case GX_KESTREL_END_OFFSCREEN: return 0;
    case GX_KESTREL_PUSH_DEBUG_GROUP:
    case GX_KESTREL_INSERT_DEBUG_MARKER:
      if (left < 2) return std::nullopt;
      return 2 + (size_t{p[0]} << 8 | p[1]);
    case GX_KESTREL_LOAD_TEXOBJ: return 34;
    case GX_KESTREL_LOAD_TLUT: return 23;
    case GX_KESTREL_INVALIDATE_TEXOBJ:
    case GX_KESTREL_INVALIDATE_TLUT: return 4;
    case GX_KESTREL_INVALIDATE_COPY:
    case GX_KESTREL_SET_COPY_TARGET:
    case GX_KESTREL_BEGIN_OFFSCREEN: return 8;
    case GX_KESTREL_SET_COPY_SRC: return 16;
    case GX_KESTREL_SET_COPY_DST: return 13;
    case GX_KESTREL_DRAW_SIZED:
      if (left < 5) return std::nullopt;
      return 5 + size_t{be32(p + 1)};
    case GX_KESTREL_SET_PIPELINE_WAIT: return 1;
    case GX_KESTREL_SET_SCREEN_PLANE: return 12;
    case GX_KESTREL_SET_DEPTH_BIAS: return 20;
    default: return std::nullopt;
  }
}

struct ArrayLine {
  uint32_t array, base, size;
};

inline std::vector<ArrayLine> parseArrayLog(const std::string& text) {
  std::vector<ArrayLine> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    unsigned n = 0, base = 0, size = 0;
    if (std::sscanf(line.c_str(), "%u %x %u", &n, &base, &size) == 3 && n < 16) lines.push_back({n, base, size});
  }
  return lines;
}

// Every array use of the frame is logged, but only some were emitted: the
// first use of an array in the frame and a use whose base or copy size
// changed. Walking the log alongside the stream pairs each emitted load
// with its line.
class ArrayMatcher {
 public:
  explicit ArrayMatcher(const std::string& log) : lines_(parseArrayLog(log)) {}

  std::optional<uint32_t> base(uint32_t n, uint64_t pointer, uint32_t size) {
    for (; next_ < lines_.size(); ++next_) {
      const ArrayLine& l = lines_[next_];
      Seen& s = seen_[l.array];
      const bool emitted = !s.any || l.base != s.base || l.size != s.size;
      s = {true, l.base, l.size};
      if (l.array != n || !emitted) continue;
      ++next_;
      if (l.size != size) return std::nullopt;
      if (const auto known = bases_.find(pointer); known != bases_.end() && known->second != l.base)
        return std::nullopt;
      bases_[pointer] = l.base;
      return l.base;
    }
    return std::nullopt;
  }

 private:
  struct Seen {
    bool any = false;
    uint32_t base = 0, size = 0;
  };
  std::vector<ArrayLine> lines_;
  size_t next_ = 0;
  Seen seen_[16];
  std::map<uint64_t, uint32_t> bases_;
};

constexpr uint32_t kRamMask = 0x01FFFFFF;
constexpr uint32_t kTmemBase = 0xF0000000, kTmemSize = 1u << 20;

class Rebaser {
 public:
  Rebaser(std::vector<uint8_t>& stream, const std::string& arrayLog, std::span<const uint8_t> ram)
      : stream_(stream), arrays_(arrayLog), ram_(ram) {}

  // Empty when every pointer found its bytes; else what did not.
  std::string run() {
    const kgx::GXState saved = kgx::g_gxState;  // vertex sizes follow the stream's CP loads
    kgx::g_gxState = kgx::GXState{};
    std::string error;
    size_t at = 0;
    while (at < stream_.size() && error.empty()) error = step(at);
    kgx::g_gxState = saved;
    return error;
  }

 private:
  std::string step(size_t& at) {
    uint8_t* p = stream_.data() + at;
    const size_t left = stream_.size() - at;
    const uint8_t command = p[0] & 0xF8;
    const auto need = [&](size_t n) { return n <= left; };
    size_t length = 0;
    switch (command) {
      case kgx::GX_NOP:
      case kgx::GX_CMD_INVL_VC: length = 1; break;
      case kgx::GX_LOAD_CP_REG:
        length = 6;
        if (need(6)) kgx::write_cp_register(p[1], be32(p + 2));
        break;
      case kgx::GX_LOAD_XF_REG: length = need(5) ? 5 + 4 * size_t{(be32(p + 1) >> 16) + 1} : 5; break;
      case kgx::GX_LOAD_INDX_A:
      case kgx::GX_LOAD_INDX_B:
      case kgx::GX_LOAD_INDX_C:
      case kgx::GX_LOAD_INDX_D:
      case kgx::GX_LOAD_BP_REG: length = 5; break;
      case kgx::GX_CMD_CALL_DL: length = 9; break;
      case kgx::GX_CMD_KESTREL: {
        if (!need(3)) return at_(at, "a cut extension command");
        const uint16_t sub = static_cast<uint16_t>(p[1] << 8 | p[2]);
        const auto payload = extensionPayload(sub, p + 3, left - 3);
        if (!payload) return at_(at, "an unknown extension command " + std::to_string(sub));
        length = 3 + *payload;
        if (!need(length)) break;
        if (std::string e = rebase(sub, p + 3); !e.empty()) return at_(at, e);
        break;
      }
      default:
        if (command < kgx::GX_DRAW_QUADS) return at_(at, "an unknown opcode " + std::to_string(p[0]));
        length = need(3) ? 3 + size_t{kgx::vertex_size(p[0] & 7)} * (size_t{p[1]} << 8 | p[2]) : 3;
        break;
    }
    if (!need(length)) return at_(at, "a command cut at the end of the stream");
    at += length;
    return {};
  }

  static std::string at_(size_t at, const std::string& what) { return what + " at offset " + std::to_string(at); }

  uint64_t into(uint32_t address) const { return reinterpret_cast<uintptr_t>(ram_.data() + (address & kRamMask)); }
  bool inRam(uint32_t address, size_t size) const {
    return (address & kRamMask) < ram_.size() && ram_.size() - (address & kRamMask) >= size;
  }
  bool hashes(uint32_t address, size_t size, uint32_t hash) const {
    return inRam(address, size) && gxbridge::contentHash(ram_.data() + (address & kRamMask), size) == hash;
  }

  std::string rebase(uint16_t sub, uint8_t* payload) {
    using namespace kgx;
    if (sub >= GX_KESTREL_LOAD_ARRAYBASE && sub < GX_KESTREL_LOAD_ARRAYBASE + 16) {
      const uint32_t n = sub - GX_KESTREL_LOAD_ARRAYBASE, size = be32(payload + 8);
      const auto base = arrays_.base(n, be64(payload), size);
      if (!base) return "array " + std::to_string(n) + "'s load that no array log line matches";
      if (!inRam(*base, size)) return "array " + std::to_string(n) + " outside the RAM image";
      putBe64(payload, into(*base));
    } else if (sub == GX_KESTREL_SET_COPY_TARGET || sub == GX_KESTREL_INVALIDATE_COPY) {
      copyKeys_.insert(be64(payload));
    } else if (sub == GX_KESTREL_LOAD_TLUT) {
      const uint32_t entries = uint32_t{payload[13]} << 8 | payload[14];
      const uint32_t address = be32(payload + 15) & ~0x80000000u;
      if (!hashes(address, 2 * size_t{entries}, be32(payload + 19)))
        return "a palette whose bytes at " + hex(address) + " are not in the RAM image";
      putBe64(payload + 1, into(address));
    } else if (sub == GX_KESTREL_LOAD_TEXOBJ) {
      return rebaseTexture(payload);
    }
    return {};
  }

  // The id is a hash of the texture's guest address (TMEM addresses for
  // preloaded ones) seeded with its shape: the address is found by trying
  // every 32-byte aligned one. Preloaded bytes came from RAM by a TMEM load;
  // they are found by their content hash.
  std::string rebaseTexture(uint8_t* payload) {
    const uint64_t pointer = be64(payload + 1);
    if (pointer == 0 || copyKeys_.count(pointer)) return {};
    const uint32_t width = be32(payload + 9), height = be32(payload + 13), format = be32(payload + 17);
    const bool mipmapped = payload[25] != 0;
    const uint32_t id = be32(payload + 26), hash = be32(payload + 30);
    const uint64_t seed = (uint64_t{width} << 32) + (uint64_t{height} << 4) + format;
    std::optional<uint32_t> address;
    for (uint32_t a = 0; a < ram_.size() && !address; a += 32) {
      if (static_cast<uint32_t>(XXH3_64bits_withSeed(&a, sizeof a, seed)) == id) address = a;
    }
    for (uint32_t a = kTmemBase; a < kTmemBase + kTmemSize && !address; a += 32) {
      if (static_cast<uint32_t>(XXH3_64bits_withSeed(&a, sizeof a, seed)) == id) address = a;
    }
    if (!address) return "a texture whose id matches no address";
    const size_t size = textureBytes(*address, hash, width, height, format, mipmapped);
    if (size == 0) return "a texture at " + hex(*address) + " whose bytes are not in the RAM image";
    putBe64(payload + 1, into(found_));
    return {};
  }

  // Its size in bytes once its bytes are found (their address in found_), else 0.
  size_t textureBytes(uint32_t address, uint32_t hash, uint32_t width, uint32_t height, uint32_t format,
                      bool mipmapped) {
    // The stream does not carry the level count: every count the size could have is tried.
    for (uint32_t levels = 1; levels <= (mipmapped ? 11u : 1u); ++levels) {
      const auto size = static_cast<size_t>(kgx::gx_texture_size(format, width, height, levels));
      if (address < kTmemBase) {
        if (hashes(address, size, hash)) return found_ = address, size;
        continue;
      }
      for (uint32_t a = 0; a + size <= ram_.size(); a += 32) {
        if (hashes(a, size, hash)) return found_ = a, size;
      }
    }
    return 0;
  }

  std::vector<uint8_t>& stream_;
  ArrayMatcher arrays_;
  std::span<const uint8_t> ram_;
  std::set<uint64_t> copyKeys_;
  uint32_t found_ = 0;
};

}  // namespace dumpreplay

// Points the dumped stream's host pointers into `ram` (which must outlive
// every replay of the stream). Empty when all were found; else what was not.
inline std::string rebaseGxDump(std::vector<uint8_t>& stream, const std::string& arrayLog,
                                std::span<const uint8_t> ram) {
  return dumpreplay::Rebaser(stream, arrayLog, ram).run();
}

}  // namespace qvtest
