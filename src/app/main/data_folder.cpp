#include "app/main/data_folder.h"

#include <SDL3/SDL_error.h>

#include <cstdlib>
#include <filesystem>
#include <span>

#include "kestrel/gfx/sqlite_cache.h"
#include "runtime/boot.h"
#include "runtime/log.h"
#include "util/file_util.h"

#ifndef QV_SHADER_STAMP_DIGITS
#error "the build defines QV_SHADER_STAMP_DIGITS (a hash of the shader and pipeline-key sources)"
#endif

namespace {

constexpr const char* kShaderCaches[] = {"pipeline_cache.db", "dawn_cache.db"};

std::string envText(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string defaultParent() {
  if (const std::string appData = envText("APPDATA"); !appData.empty()) return appData;
  if (const std::string xdg = envText("XDG_DATA_HOME"); !xdg.empty()) return xdg;
  if (const std::string home = envText("HOME"); !home.empty()) return home + "/.local/share";
  return ".";
}

// At most 63 bytes of the file: a longer stamp is as stale as a shorter one.
std::string readStamp(const std::filesystem::path& path) {
  const IoStreamHandle file = open_file(path, "rb");
  if (!file) return {};
  char bytes[63];
  const size_t n = SDL_ReadIO(file.get(), bytes, sizeof bytes);
  return std::string(bytes, n);
}

// Why a start of a new build left another build's cache at `path`: this run
// goes without it.
void logStaleCacheKept(const std::string& path, kestrel::gfx::StaleCacheRemoval removal, const std::string& error) {
  switch (removal) {
    case kestrel::gfx::StaleCacheRemoval::InUse:
      logMessage(kLogWarn,
                 "new build: '%s' is open in another copy of the program: it is left to it, this run goes "
                 "without that cache, and a later start clears it",
                 path.c_str());
      return;
    case kestrel::gfx::StaleCacheRemoval::ClaimUnchecked:
      logMessage(kLogWarn,
                 "new build: cannot make '%s.lock' (%s), so whether another copy of the program has '%s' open "
                 "cannot be checked: it is left as it is, and this run goes without that cache",
                 path.c_str(), error.c_str(), path.c_str());
      return;
    case kestrel::gfx::StaleCacheRemoval::NotRemoved:
      logMessage(kLogWarn, "new build: cannot clear '%s' (%s): this run goes without that cache", path.c_str(),
                 error.c_str());
      return;
    case kestrel::gfx::StaleCacheRemoval::Removed: return;
  }
}

}  // namespace

std::string dataFolder() {
  std::string folder = envText("BROOKMERE_DATA");
  if (!folder.empty()) {
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  } else {
    folder = defaultParent() + "/Quillon Vesper";
  }
  ::create_directory(path_from_utf8(folder));
  return folder;
}

std::string exeFolder() { return path_to_utf8(boot::exeDirectory()); }

const std::string& shaderCacheStamp() {
  static const std::string stamp = "shaders:" QV_SHADER_STAMP_DIGITS;
  return stamp;
}

void checkShaderCacheStamp(const std::string& folder) {
  const std::filesystem::path base = path_from_utf8(folder);
  const std::string& stamp = shaderCacheStamp();
  if (readStamp(base / "shader_cache.stamp") == stamp) return;
  bool cleared = true;
  for (const char* name : kShaderCaches) {
    const std::string path = path_to_utf8(base / name);
    std::string error;
    const kestrel::gfx::StaleCacheRemoval removal = kestrel::gfx::remove_stale_cache_database(path, &error);
    if (removal == kestrel::gfx::StaleCacheRemoval::Removed) continue;
    cleared = false;
    logStaleCacheKept(path, removal, error);
  }
  // The old stamp stays, so that a later start clears what is left.
  if (!cleared) return;
  const auto* bytes = reinterpret_cast<const uint8_t*>(stamp.data());
  const std::filesystem::path stampFile = base / "shader_cache.stamp";
  if (!write_file(stampFile, std::span(bytes, stamp.size()))) {
    logMessage(kLogWarn, "new build: cleared the shader caches, but cannot write '%s' (%s): the next start clears them again",
               path_to_utf8(stampFile).c_str(), SDL_GetError());
    return;
  }
  logMessage(kLogInfo, "new build: cleared the shader caches");
}
