// An update package as the unpacker may meet it (the digest is checked
// first, but the unpacker must hold on its own): whatever the archive holds,
// nothing is written outside the unpack folder.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path root = scratch().path();
  const fs::path package = root / "package";
  const fs::path out = root / "out";
  fs::remove_all(out);
  fs::create_directory(out);
  if (!write_file(package, {data, size})) std::abort();
  std::string error;
  if (!update::extractPackage(package, out, error) && error.rfind("the package could not be unpacked (", 0) != 0) {
    std::abort();
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(root)) {
    if (entry.path() != package && entry.path() != out) std::abort();
  }
  return 0;
}
