// Pipeline-cache rows as a damaged disk or another program may leave them,
// read back by the cache's loader into pipeline resolution. The input gives
// rows (type, version, blob size and version word, frame, bytes), written
// with SQLite's own calls into a fresh "pipeline_cache.db". Beyond crashes, it
// stops at a wrong result: a row handed on that the loader must drop (another
// type, version, size or version word, or a GX configuration no shader can be
// made for), a valid row not handed on, a configuration remembered under a key
// that is not its hash, with bytes other than its row's, or with a first frame
// other than the smallest of its rows.
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/library_folder.h"
#include "kestrel/gfx/frame_services.h"
#include "kestrel/gfx/pipeline/pipeline_cache_db.h"
#include "kestrel/gfx/pipeline/pipeline_resolution.h"
#include "kestrel/gfx/pipeline/pipeline_resolution_state.h"
#include "kestrel/gx/shader_info.h"
#include "kestrel/log.h"
#include "util/file_util.h"

using namespace kestrel::gfx;

namespace {

constexpr const char* kSchema =
    "CREATE TABLE kestrel_schema(value INTEGER); INSERT INTO kestrel_schema VALUES (1);"
    "CREATE TABLE pipeline_cache (type INTEGER NOT NULL, hash INTEGER NOT NULL, config_version INTEGER NOT NULL,"
    " config_size INTEGER NOT NULL, config BLOB NOT NULL, first_frame_used INTEGER NOT NULL,"
    " PRIMARY KEY (type, hash));"
    "CREATE INDEX pipeline_cache_load_order_idx ON pipeline_cache(type, config_version, first_frame_used);";

struct Row {
  int64_t type, version, frame;
  std::vector<uint8_t> config;
};

// One row from the input: mostly of a current layout, so that the loader's
// checks past the first are reached.
Row take_row(FuzzInput& in) {
  const uint8_t choice = in.take<uint8_t>();
  const StoredConfigLayout& layout = choice & 1 ? kGxConfigLayout : kClearConfigLayout;
  Row row;
  row.type = choice & 0x80 ? in.take<int8_t>() : layout.type;
  row.version = choice & 2 ? in.take<int32_t>() : layout.version;
  const size_t size = choice & 4 ? in.take<uint16_t>() % 3000 : layout.size;
  row.frame = choice & 8 ? in.take<int64_t>() : in.take<uint16_t>();
  row.config.assign(size, 0);
  const uint32_t word = choice & 16 ? in.take<uint32_t>() : layout.version;
  if (size > 0) std::memcpy(row.config.data(), &word, std::min<size_t>(4, size));
  if (size > 4) {
    const auto bytes = in.take_bytes(std::min<size_t>(size - 4, choice & 32 ? size : in.take<uint8_t>()));
    std::memcpy(row.config.data() + 4, bytes.data(), bytes.size());
  }
  return row;
}

void write_rows(const std::filesystem::path& db, const std::map<std::pair<int64_t, uint64_t>, Row>& rows) {
  sqlite3* conn = nullptr;
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_open(db.c_str(), &conn) != SQLITE_OK || sqlite3_exec(conn, kSchema, nullptr, nullptr, nullptr) ||
      sqlite3_prepare_v2(conn, "INSERT INTO pipeline_cache VALUES (?, ?, ?, ?, ?, ?)", -1, &insert, nullptr)) {
    std::abort();
  }
  for (const auto& [key, row] : rows) {
    sqlite3_bind_int64(insert, 1, row.type);
    sqlite3_bind_int64(insert, 2, static_cast<int64_t>(key.second));
    sqlite3_bind_int64(insert, 3, row.version);
    sqlite3_bind_int64(insert, 4, static_cast<int64_t>(row.config.size()));
    // An empty blob still needs a pointer, or it is bound as NULL.
    const void* blob = row.config.empty() ? static_cast<const void*>("") : row.config.data();
    sqlite3_bind_blob(insert, 5, blob, static_cast<int>(row.config.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 6, row.frame);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_close(conn);
}

// Whether the loader must hand the row on, by the layout rules alone and, for
// GX, whether a shader can be made for it.
bool loadable(const Row& row) {
  const StoredConfigLayout* layout = row.type == kGxConfigLayout.type      ? &kGxConfigLayout
                                     : row.type == kClearConfigLayout.type ? &kClearConfigLayout
                                                                           : nullptr;
  if (!layout || row.version != layout->version || row.config.size() != layout->size) return false;
  uint32_t word = 0;
  std::memcpy(&word, row.config.data(), 4);
  if (word != layout->version) return false;
  if (layout != &kGxConfigLayout) return true;
  kestrel::gx::PipelineConfig config;
  std::memcpy(static_cast<void*>(&config), row.config.data(), sizeof config);
  return kestrel::gx::build_shader_info(config.shaderConfig).uniformSize <= kestrel::gx::kMaxUniformSize;
}

struct Expected {
  std::vector<uint8_t> config;
  uint32_t firstFrame;
};

template <class Config>
const void* config_bytes(const detail::RememberedConfig& remembered) {
  const Config* config = std::get_if<Config>(&remembered.config);
  return config;
}

// What pipeline resolution remembers must be exactly the loadable rows: each
// configuration under its own hash, with its bytes and its first frame.
void check_remembered(const std::map<uint64_t, Expected>& expected) {
  detail::PipelineResolution& r = detail::resolution();
  std::lock_guard lock(r.mutex);
  if (r.configs.size() != expected.size()) std::abort();
  for (const auto& [key, remembered] : r.configs) {
    const auto want = expected.find(key);
    if (want == expected.end() || remembered.firstFrameUsed != want->second.firstFrame) std::abort();
    const void* bytes = remembered.type == ShaderType::GX
                            ? config_bytes<kestrel::gx::PipelineConfig>(remembered)
                            : config_bytes<kestrel::gfx::clear::PipelineConfig>(remembered);
    const std::vector<uint8_t>& config = want->second.config;
    if (!bytes || config_hash(remembered.type, bytes, config.size()) != key ||
        std::memcmp(bytes, config.data(), config.size()) != 0) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestrel::log_config().logLevel = 5;
  clear_library_folder();
  const std::filesystem::path db = library_folder() / "pipeline_cache.db";
  FuzzInput in(data, size);
  std::map<std::pair<int64_t, uint64_t>, Row> rows;  // by primary key: a later row replaces an earlier one
  for (uint32_t n = in.take<uint8_t>() % 16; n > 0; --n) {
    Row row = take_row(in);
    const uint64_t hash = in.take<uint64_t>();
    rows[{row.type, hash}] = std::move(row);
  }
  write_rows(db, rows);

  std::map<uint64_t, Expected> expected;
  size_t handedOn = 0;
  for (const auto& [key, row] : rows) {
    if (!loadable(row)) continue;
    ++handedOn;
    const auto type = static_cast<ShaderType>(row.type);
    const auto frame = static_cast<uint32_t>(row.frame);
    auto [it, added] = expected.try_emplace(config_hash(type, row.config.data(), row.config.size()),
                                            Expected{row.config, frame});
    it->second.firstFrame = std::min(it->second.firstFrame, frame);
  }

  reset_pipeline_cache_db();
  if (load_pipeline_cache() != handedOn || pipeline_cache_disabled()) std::abort();
  check_remembered(expected);
  shutdown_pipeline_cache();
  return 0;
}
