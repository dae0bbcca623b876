// settings.ini as the player may have edited it (or an editor re-encoded it).
// Reading it and writing it back must settle at once: a second read of the
// written file writes the same bytes (a value that does not survive its own
// round trip is lost on the next start).
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "app/settings.h"
#include "runtime/log.h"
#include "tests/support/temp_dir.h"
#include "util/file_util.h"

namespace {

std::filesystem::path scratch_file() {
  static const qvtest::TempDir dir;
  return dir / "settings.ini";
}

std::vector<uint8_t> load_and_save(const std::filesystem::path& path) {
  settings() = Settings{};
  loadSettings(path_to_utf8(path));
  auto written = read_file(path);
  if (!written) std::abort();
  return *written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setLogLevel(kLogFatal);
  unsetenv("PSQT_SET");
  const std::filesystem::path path = scratch_file();
  // A file that is not text is set aside once; every input starts without one.
  std::filesystem::remove(path.string() + ".corrupt");
  if (!write_file(path, {data, size})) std::abort();
  const std::vector<uint8_t> first = load_and_save(path);
  if (load_and_save(path) != first) std::abort();
  return 0;
}
