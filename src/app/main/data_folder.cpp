#include "app/main/data_folder.h"

#include <SDL3/SDL_error.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrel/gfx/sqlite_cache.h"
#include "platform/file_lock.h"
#include "runtime/boot.h"
#include "runtime/log.h"
#include "util/atomic_file_writer.h"
#include "util/file_util.h"

#ifndef QV_SHADER_STAMP_DIGITS
#error "the build defines QV_SHADER_STAMP_DIGITS (a hash of the shader and pipeline-key sources)"
#endif

namespace {

constexpr const char* kShaderCaches[] = {"pipeline_cache.db", "dawn_cache.db"};
constexpr std::string_view kStamp = "shaders:" QV_SHADER_STAMP_DIGITS;
// More than any stamp: a longer one is as stale as a shorter one.
constexpr size_t kStampReadLimit = 63;

// A start that has to leave a stale cache in place writes this build's stamp
// followed by "+<file>" for each cache it has cleared (or an earlier start of
// it had): no build reads that as its own stamp, and this build's next start
// clears only the caches not named, so that one it has filled since is kept.
constexpr char kClearedMark = '+';

// A partial stamp names every cache but one at most, and is read whole.
constexpr size_t longestPartialStamp() {
  size_t all = 0, shortest = kStampReadLimit;
  for (const std::string_view name : kShaderCaches) {
    all += 1 + name.size();
    shortest = std::min(shortest, 1 + name.size());
  }
  return kStamp.size() + all - shortest;
}
static_assert(longestPartialStamp() <= kStampReadLimit);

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

std::string readStamp(const std::filesystem::path& path) {
  const IoStreamHandle file = open_file(path, "rb");
  if (!file) return {};
  char bytes[kStampReadLimit];
  const size_t n = SDL_ReadIO(file.get(), bytes, sizeof bytes);
  return std::string(bytes, n);
}

// The caches that an earlier start of this build cleared, by a partial
// stamp; none for any other content.
std::vector<std::string> clearedBefore(const std::string& stamp) {
  if (!stamp.starts_with(kStamp)) return {};
  std::vector<std::string> cleared;
  std::string_view rest = std::string_view(stamp).substr(kStamp.size());
  while (!rest.empty()) {
    if (rest[0] != kClearedMark) return {};
    rest.remove_prefix(1);
    const std::string_view name = rest.substr(0, rest.find(kClearedMark));
    rest.remove_prefix(name.size());
    if (std::find(std::begin(kShaderCaches), std::end(kShaderCaches), name) == std::end(kShaderCaches)) return {};
    cleared.emplace_back(name);
  }
  return cleared;
}

bool writeStamp(const std::filesystem::path& file, const std::string& stamp) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(stamp.data());
  return write_file_atomic(file, std::span(bytes, stamp.size()));
}

// After a start that left a stale cache in place: a partial stamp names the
// caches cleared, when there are any, so that a later start clears what is
// left and no more.
void noteClearedCaches(const std::filesystem::path& stampFile, const std::string& found,
                       const std::vector<std::string>& cleared) {
  if (cleared.empty()) return;
  std::string partial(kStamp);
  for (const std::string& name : cleared) partial += kClearedMark + name;
  if (partial == found || writeStamp(stampFile, partial)) return;
  logMessage(kLogWarn, "new build: cannot note the caches cleared in '%s' (%s): the next start clears them again",
             path_to_utf8(stampFile).c_str(), SDL_GetError());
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
    case kestrel::gfx::StaleCacheRemoval::Held:
      logMessage(kLogWarn,
                 "new build: '%s' is still held by another copy of the program that sets it aside or clears it (or "
                 "is stopped): it is left as it is, this run goes without that cache, and a later start clears it",
                 path.c_str());
      return;
    case kestrel::gfx::StaleCacheRemoval::ClaimUnchecked:
      logMessage(kLogWarn,
                 "new build: %s, so whether another copy of the program has '%s' open cannot be checked: it is "
                 "left as it is, and this run goes without that cache",
                 error.c_str(), path.c_str());
      return;
    case kestrel::gfx::StaleCacheRemoval::NotRemoved:
      logMessage(kLogWarn, "new build: cannot clear '%s' (%s): this run goes without that cache", path.c_str(),
                 error.c_str());
      return;
    case kestrel::gfx::StaleCacheRemoval::Removed: return;
  }
}

// Takes the turn at the stamp into `turn`. Copies of the program started
// together take turns from the stamp's read to its write, so the copy after
// one that renewed it reads it renewed and clears nothing (it would read the
// first copy's open caches as another build's), and none writes an older
// view of it over a newer one. A turn takes a moment, or at most the wait
// for another build's copies to let go of the caches and a claim's wait for
// each cache (a copy setting one aside meanwhile): one held longer belongs
// to a stopped copy (in a debugger, by Ctrl-Z), and this start goes on
// without it, saying so, as it does silently where no turn can be taken (no
// locks, a folder that cannot be written). A quit request ends the process
// at this point of a start, and the wait with it.
void takeStampTurn(platform::FileLock& turn, const std::filesystem::path& stampFile) {
  const auto wait =
      kestrel::gfx::cache_release_wait() + (std::size(kShaderCaches) + 1) * kestrel::gfx::cache_claim_wait();
  const std::string lock = path_to_utf8(stampFile) + ".lock";
  if (turn.take(lock, platform::FileLock::Mode::Exclusive, std::chrono::steady_clock::now() + wait, nullptr, nullptr,
                nullptr) == platform::FileLock::Result::HeldElsewhere) {
    logMessage(kLogWarn,
               "new build: another copy of the program has held '%s' for %lld ms: this start goes on without it",
               lock.c_str(), static_cast<long long>(wait.count()));
  }
}

// Clears the caches another build made (`found` is the stamp read) and
// renews the stamp, or notes what it cleared when one stays. Copies that
// have them open are waited for, once for both caches: one quitting as this
// one starts (a restart) lets go in a moment, and this run then has both.
void clearStaleCaches(const std::filesystem::path& base, const std::filesystem::path& stampFile,
                      const std::string& found) {
  std::vector<std::string> cleared = clearedBefore(found);
  bool kept = false;
  const auto release = kestrel::gfx::cache_release_wait();
  std::string path;
  bool waited = false;
  const kestrel::gfx::StaleCacheWait users{std::chrono::steady_clock::now() + release, [&] {
    if (std::exchange(waited, true)) return;
    logMessage(kLogInfo,
               "new build: '%s' is open in another copy of the program: waiting up to %lld ms for it to let go of "
               "the shader caches",
               path.c_str(), static_cast<long long>(release.count()));
  }};
  for (const char* name : kShaderCaches) {
    if (std::find(cleared.begin(), cleared.end(), name) != cleared.end()) continue;
    path = path_to_utf8(base / name);
    std::string error;
    const kestrel::gfx::StaleCacheRemoval removal = kestrel::gfx::remove_stale_cache_database(path, &error, users);
    if (removal == kestrel::gfx::StaleCacheRemoval::Removed) {
      cleared.emplace_back(name);
      continue;
    }
    kept = true;
    logStaleCacheKept(path, removal, error);
  }
  if (kept) {
    noteClearedCaches(stampFile, found, cleared);
    return;
  }
  if (!writeStamp(stampFile, shaderCacheStamp())) {
    logMessage(kLogWarn, "new build: cleared the shader caches, but cannot write '%s' (%s): the next start clears them again",
               path_to_utf8(stampFile).c_str(), SDL_GetError());
    return;
  }
  logMessage(kLogInfo, "new build: cleared the shader caches");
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
  static const std::string stamp(kStamp);
  return stamp;
}

void checkShaderCacheStamp(const std::string& folder) {
  const std::filesystem::path base = path_from_utf8(folder);
  const std::filesystem::path stampFile = base / "shader_cache.stamp";
  // A kill while a start wrote the stamp leaves the writer's temporary file.
  const LeftoverSweep sweep = remove_writer_leftovers_for(stampFile);
  if (!sweep.line.empty()) logMessage(sweep.level, "shader cache stamp: %s", sweep.line.c_str());
  if (readStamp(stampFile) == kStamp) return;
  platform::FileLock turn;
  takeStampTurn(turn, stampFile);
  const std::string found = readStamp(stampFile);  // again: the copy before may have renewed it
  if (found != kStamp) clearStaleCaches(base, stampFile, found);
}
