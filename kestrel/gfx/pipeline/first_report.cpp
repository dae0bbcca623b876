/*
 * Inserts each message into a mutex-guarded set that is never destroyed; only an insert that adds
 * returns true.
 */
#include "kestrel/gfx/pipeline/first_report.h"

#include <mutex>

#include <absl/container/flat_hash_set.h>

namespace kestrel::gfx {

bool first_report(const std::string& message) {
  static std::mutex mutex;
  static auto& reported = *new absl::flat_hash_set<std::string>;
  std::lock_guard lock(mutex);
  return reported.insert(message).second;
}

}  // namespace kestrel::gfx
