// The release service's answer to the latest-release request, as any server
// (or anything between it and the player) may send it. Reading it never
// throws or crashes, and a release it accepts always has a tag and an https://
// page to open.
#include <cstdlib>
#include <string>

#include "online/update_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  const update::Release r = update::readReleaseAnswer(body, update::kDefaultRepository);
  if (r.state == update::CheckState::Failed) {
    if (r.error != "unexpected answer from GitHub") std::abort();
    return 0;
  }
  if (r.state != update::CheckState::Available && r.state != update::CheckState::UpToDate) std::abort();
  if (r.pageUrl.rfind("https://", 0) != 0) std::abort();
  if (!r.asset.name.empty() && r.asset.name != update::kPackageName) std::abort();
  return 0;
}
