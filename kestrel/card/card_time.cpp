#include <ctime>

#include "kestrel/card/card_blocks.h"

namespace kestrel::card {

namespace {
constexpr int64_t kSecondsFrom1970To2000 = 946684800;
}

int64_t card_time() { return card_time_at(std::time(nullptr)); }

// Card time stamps count local wall-clock seconds, as the console's clock does.
// Called only from the running guest thread, so the shared buffers of the C
// time functions are safe here; each result is copied out at once.
int64_t card_time_at(std::time_t now) {
  const std::tm* utcFields = std::gmtime(&now);
  if (!utcFields) return static_cast<int64_t>(now) - kSecondsFrom1970To2000;
  std::tm utc = *utcFields;
  utc.tm_isdst = 0;
  const int64_t zone = static_cast<int64_t>(now) - static_cast<int64_t>(std::mktime(&utc));
  const std::tm* local = std::localtime(&now);
  const int64_t dst = local && local->tm_isdst > 0 ? 3600 : 0;
  return static_cast<int64_t>(now) + zone + dst - kSecondsFrom1970To2000;
}

}  // namespace kestrel::card
