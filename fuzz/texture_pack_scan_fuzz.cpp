// The texture-pack folder scan over files whose names come from the input:
// names written by the replacement grammar (dump names and their variants:
// the "m" part, "$" hashes, "arb", letter case of the extension) and names
// mutated from them or made of raw bytes, in a few folders of a pack, the
// dump folder among them. Every file whose name parses is registered under
// the key its name carries (one file per key), a name the grammar wrote
// registers under the key it was written from, everything else is skipped,
// and the scan changes no file, inside the pack or beside it.
//
// Input: a flag byte (bit 0: texture dumping on), then entries until the
// input ends: a kind byte (bits 0-2 the folder, bit 3 a grammar name, else
// raw bytes), then the name's fields.
#include <SDL3/SDL_stdinc.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "fuzz/fuzz_input.h"
#include "kestrel/config.h"
#include "kestrel/log.h"
#include "kestrel/texture/replacement_key.h"
#include "kestrel/texture/replacement_registry.h"
#include "kestrel/texture/replacement_workers.h"
#include "tests/support/temp_dir.h"
#include "util/file_util.h"

using namespace kestrel::texture;
namespace fs = std::filesystem;

namespace {

// Folders of the pack; from kFirstDumpFolder on the dump folder (the cache
// folder is the pack itself) as it is named and in other letter case.
const char* const kFolders[] = {"", "a", "A", "a/b", "texture_dumps", "TEXTURE_DUMPS"};
constexpr size_t kFirstDumpFolder = 4;
constexpr size_t kMaxFiles = 24;

void check(bool condition, const std::string& what) {
  if (condition) return;
  std::fprintf(stderr, "texture pack scan: %s\n", what.c_str());
  std::abort();
}

struct PackFile {
  fs::path path;
  std::string name;
  bool inDumps = false;
  std::optional<TextureKey> written;  // the key a grammar name was written from
};

// A name as the replacement grammar writes it, with the key it carries:
// tex1_<W>x<H>[_m]_<hash>[_<palette>]_<format>[_arb], "arb" only without a palette.
std::pair<std::string, TextureKey> grammar_name(FuzzInput& in) {
  const uint8_t shape = in.take<uint8_t>();
  TextureKey key;
  key.width = in.take<uint16_t>();
  key.height = in.take<uint16_t>();
  key.textureHash = in.take<uint64_t>();
  key.hasPalette = shape & 1;
  key.paletteHash = key.hasPalette ? in.take<uint64_t>() : 0;
  key.format = in.take<uint8_t>();
  std::string name = fmt::format("tex1_{}x{}", key.width, key.height);
  if (shape & 2) name += "_m";
  if (shape & 4) key.textureHash = kAnyTexture;
  if (shape & 4) {
    name += "_$";
  } else {
    name += shape & 8 ? fmt::format("_{:x}", key.textureHash) : fmt::format("_{:016x}", key.textureHash);
  }
  if (key.hasPalette && (shape & 16)) key.paletteHash = kAnyPalette;
  if (key.hasPalette) name += shape & 16 ? "_$" : fmt::format("_{:016X}", key.paletteHash);
  name += fmt::format("_{}", key.format);
  if ((shape & 32) && !key.hasPalette) name += "_arb";  // never after a palette part
  static const char* const kExtensions[] = {".dds", ".png", ".DDS", ".pNg"};
  name += kExtensions[shape >> 6];
  return {name, key};
}

// A grammar name changed at one place: a mip level's "_mip<n>" before the
// extension, or a character replaced, inserted or removed.
std::string changed_name(FuzzInput& in, std::string name) {
  const uint8_t how = in.take<uint8_t>();
  const size_t at = in.take<uint8_t>() % name.size();
  const char c = static_cast<char>(in.take<uint8_t>());
  const size_t dot = name.rfind('.');
  switch (how % 4) {
    case 0: name.insert(dot == std::string::npos ? name.size() : dot, "_mip" + std::to_string(how >> 2)); break;
    case 1: name[at] = c; break;
    case 2: name.insert(at, 1, c); break;
    default: name.erase(at, 1); break;
  }
  return name;
}

// Raw bytes; `usable` keeps them inside their folder.
std::string raw_name(FuzzInput& in) {
  const auto bytes = in.take_bytes(in.take<uint8_t>() % 64);
  return std::string(bytes.begin(), bytes.end());
}

bool usable(std::string& name) {
  for (char& c : name)
    if (c == '/' || c == '\0') c = '_';
  return !name.empty() && name != "." && name != ".." && name.size() <= 200;
}

// The rules a pack file is taken by, written out again: a ".dds" or ".png"
// extension in any case, no "_mip" and digits at the end of the stem, and
// not inside the dump folder.
bool candidate(const PackFile& f) {
  const size_t dot = f.name.rfind('.');
  if (dot == std::string::npos || f.inDumps) return false;
  std::string extension = f.name.substr(dot);
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (extension != ".dds" && extension != ".png") return false;
  const std::string stem = f.name.substr(0, dot);
  size_t digits = 0;
  while (digits < stem.size() && stem[stem.size() - 1 - digits] >= '0' && stem[stem.size() - 1 - digits] <= '9')
    ++digits;
  return !(digits > 0 && stem.substr(0, stem.size() - digits).ends_with("_mip"));
}

using Fields = std::tuple<uint64_t, uint64_t, uint32_t, uint32_t, uint32_t, uint8_t>;
Fields fields(const TextureKey& k) {
  return {k.textureHash, k.paletteHash, k.width, k.height, k.format, k.hasPalette};
}

// Every file below `root` with its bytes.
std::map<fs::path, std::string> tree(const fs::path& root) {
  std::map<fs::path, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) {
      out[entry.path()] = "folder";
      continue;
    }
    std::ifstream file(entry.path(), std::ios::binary);
    out[entry.path()] = std::string(std::istreambuf_iterator<char>(file), {});
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SDL_GetEnvironment();  // as after SDL_Init: made once, before workers read hints
  kestrel::log_config().logLevel = 4;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  set_loading_paused(true);  // previews stay queued (stopping the workers clears it): the scan is the subject
  FuzzInput in(data, size);
  const qvtest::TempDir root;
  const fs::path pack = root / "pack";
  const std::string cache = path_to_utf8(pack) + "/";
  KestrelConfig& config = kestrel::library_config();
  const KestrelConfig saved = config;
  config.cachePath = cache.c_str();
  config.dumpTextures = in.take<uint8_t>() & 1;
  const fs::path beside = root / "beside.txt";
  std::ofstream(beside) << "not part of the pack";

  std::vector<PackFile> files;
  while (!in.rest().empty() && files.size() < kMaxFiles) {
    const uint8_t kind = in.take<uint8_t>();
    PackFile f;
    const size_t folder = (kind & 7) % std::size(kFolders);
    f.inDumps = folder >= kFirstDumpFolder;
    if (kind & 8) {
      auto [name, key] = grammar_name(in);
      f.name = name;
      if (kind & 16) {
        f.name = changed_name(in, name);
      } else {
        f.written = key;
      }
    } else {
      f.name = raw_name(in);
    }
    if (!usable(f.name)) continue;
    const fs::path dir = pack / kFolders[folder];
    fs::create_directories(dir);
    f.path = dir / f.name;
    if (fs::exists(f.path)) continue;
    std::ofstream(f.path, std::ios::binary) << f.name.size();
    files.push_back(f);
  }
  fs::create_directories(pack);
  const auto before = tree(root.path());

  const std::vector<RegistrationHandle> handles = scan_folder(pack, 0);

  // Each handle: a distinct key, registered from a file of the pack whose name carries it.
  std::set<Fields> registered;
  for (const RegistrationHandle& handle : handles) {
    check(std::holds_alternative<TextureKey>(handle.key), "a scan registered a runtime key");
    const TextureKey& key = std::get<TextureKey>(handle.key);
    check(registered.insert(fields(key)).second, "a key registered twice");
    std::lock_guard lock(registry_mutex());
    const Registration* best = best_registration(handle.key);
    check(best && best->id == handle.id, "a handle that is not its key's registration");
    bool fromPack = false;
    for (const PackFile& f : files)
      if (f.path == best->path) {
        fromPack = candidate(f);
        check(parse_texture_name(f.name) == key,
              "a file registered under a key its name does not carry: " + f.name);
      }
    check(fromPack, "a registration from a file the scan should have skipped");
  }
  // Each file the rules take whose name parses: its key registered; a name
  // the grammar wrote: under the key it was written from.
  for (const PackFile& f : files) {
    const std::optional<TextureKey> parsed = parse_texture_name(f.name);
    if (f.written) check(parsed == f.written, "a grammar name that does not carry its key: " + f.name);
    if (!candidate(f) || !parsed) continue;
    check(registered.count(fields(*parsed)) == 1, "a replacement file not registered: " + f.name);
  }
  std::map<fs::path, std::string> after = tree(root.path());
  const fs::path dumps = pack / "texture_dumps";
  if (config.dumpTextures && !before.count(dumps)) after.erase(dumps);  // made by the scan when missing
  check(after == before, "the scan changed files");

  shutdown();  // unregisters everything and stops the workers
  config = saved;
  return 0;
}
