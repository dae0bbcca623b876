// An update package as the unpacker may meet it (the digest is checked
// first, but the unpacker must hold on its own): whatever the archive holds,
// nothing is written outside the unpack folder, what is written stays within
// the byte limit as the system counts file sizes (holes and padding
// included), and a package it accepts holds no link that leads outside it,
// resolved by the system's own rules. The limit is small, so that a package
// passing it stays small on disk.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unordered_set>

#include "online/package_unpack.h"
#include "platform/file_identity.h"
#include "tests/support/temp_dir.h"
#include "util/file_util.h"

namespace {

namespace fs = std::filesystem;

// Only the package and the unpack folder may ever be in here.
const qvtest::TempDir& scratch() {
  static const qvtest::TempDir dir;
  return dir;
}

// Whether every link under `out` resolves, through the links on its way, to
// a place inside `out` (a missing part resolved by name).
bool linksStayInside(const fs::path& out) {
  const fs::path base = fs::canonical(out);
  for (auto it = fs::recursive_directory_iterator(out); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_symlink()) continue;
    std::error_code ec;
    const fs::path target = fs::read_symlink(it->path(), ec);
    if (ec || target.is_absolute()) return false;
    const fs::path resolved = fs::weakly_canonical(it->path().parent_path() / target, ec);
    if (ec) continue;  // a loop: no place at all
    const fs::path relative = resolved.lexically_relative(base);
    if (relative.empty() || *relative.begin() == "..") return false;
  }
  return true;
}

// The sizes of the files under `out` added up, each file once however many
// names it has.
uint64_t bytesUnder(const fs::path& out) {
  std::unordered_set<platform::FileIdentity, platform::FileIdentityHash> seen;
  uint64_t bytes = 0;
  for (auto it = fs::recursive_directory_iterator(out); it != fs::recursive_directory_iterator(); ++it) {
    if (!fs::is_regular_file(it->symlink_status())) continue;
    const auto identity = platform::fileIdentity(it->path().c_str());
    if (!identity) std::abort();
    if (seen.insert(*identity).second) bytes += fs::file_size(it->path());
  }
  return bytes;
}

constexpr update::UnpackLimits kLimits{1 << 20, update::kPackageLimits.entries};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path root = scratch().path();
  const fs::path package = root / "package";
  const fs::path out = root / "out";
  fs::remove_all(out);
  fs::create_directory(out);
  if (!write_file(package, {data, size})) std::abort();
  std::string error;
  if (update::extractPackage(package, out, error, kLimits)) {
    if (!linksStayInside(out)) std::abort();
  } else if (error.rfind("the package could not be unpacked (", 0) != 0) {
    std::abort();
  }
  if (bytesUnder(out) > kLimits.bytes) std::abort();
  for (const fs::directory_entry& entry : fs::directory_iterator(root)) {
    if (entry.path() != package && entry.path() != out) std::abort();
  }
  return 0;
}
