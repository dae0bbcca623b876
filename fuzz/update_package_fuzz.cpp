// An update package as the unpacker may meet it (the digest is checked
// first, but the unpacker must hold on its own): whatever the archive holds,
// nothing is written outside the unpack folder, and a package it accepts holds
// no link that leads outside it, resolved by the system's own rules.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "online/package_unpack.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path root = scratch().path();
  const fs::path package = root / "package";
  const fs::path out = root / "out";
  fs::remove_all(out);
  fs::create_directory(out);
  if (!write_file(package, {data, size})) std::abort();
  std::string error;
  if (update::extractPackage(package, out, error)) {
    if (!linksStayInside(out)) std::abort();
  } else if (error.rfind("the package could not be unpacked (", 0) != 0) {
    std::abort();
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(root)) {
    if (entry.path() != package && entry.path() != out) std::abort();
  }
  return 0;
}
