// Cache database files as a damaged disk or another program may leave them:
// the first byte picks the file ("initial_pipeline_cache.db" beside the
// program, "pipeline_cache.db" or "dawn_cache.db" in the cache folder), the
// rest is its content. Opening, seeding, pruning, loading, storing and
// pruning again must end in data or a logged error, never a crash or a read
// past a row.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/library_folder.h"
#include "kestrel/gfx/dawn_cache.h"
#include "kestrel/gfx/pipeline/pipeline_cache_db.h"
#include "kestrel/log.h"
#include "util/file_util.h"

namespace {

void exercise_pipeline_cache() {
  using namespace kestrel::gfx;
  reset_pipeline_cache_db();
  load_pipeline_cache();
  if (open_pipeline_cache_db()) {
    PipelineCacheRow row;
    row.type = 1;
    row.hash = 42;
    row.configVersion = kGxConfigLayout.version;
    row.config.append(nullptr, kGxConfigLayout.size, 0);
    upsert_pipeline_cache_row(row);
  }
  close_pipeline_cache_db();
}

void exercise_dawn_cache() {
  std::vector<uint8_t> value(4096, 7);
  for (const char* key : {"a", "b", "c"}) {
    const uint64_t size = kestrel::dawn_cache_load(key, 1, nullptr, 0);
    std::vector<uint8_t> buffer(size < (1u << 20) ? size : 0);
    kestrel::dawn_cache_load(key, 1, buffer.data(), buffer.size());
  }
  kestrel::dawn_cache_store("b", 1, value.data(), value.size());
  kestrel::prune_dawn_cache();
  kestrel::detail::reset_dawn_cache();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestrel::log_config().logLevel = 5;
  FuzzInput in(data, size);
  static const char* const kFiles[] = {"initial_pipeline_cache.db", "pipeline_cache.db", "dawn_cache.db"};
  const unsigned which = in.take<uint8_t>() % 3;
  const std::filesystem::path dir = library_folder();
  std::error_code ec;
  for (const char* name : kFiles) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
      std::filesystem::remove(dir / (std::string(name) + suffix), ec);
  }
  if (!write_file(dir / kFiles[which], in.rest())) std::abort();
  if (which == 2) exercise_dawn_cache();
  else exercise_pipeline_cache();
  return 0;
}
