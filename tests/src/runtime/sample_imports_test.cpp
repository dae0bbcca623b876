// The sample game imports SDK functions of services this test program does
// not link (the CARD service lives in qv_hle). Every load of the sample module
// binds all its imports, so stand-ins are registered before any test runs:
// each answers "no card".
#include <cstdint>
#include <initializer_list>

#include "runtime/hle_registry.h"

namespace {

void noCard(guest::Ctx& ctx) { ctx.gpr[3] = static_cast<uint32_t>(-3); }

[[maybe_unused]] const bool g_registered = [] {
  for (const char* name :
       {"CARDInit", "CARDGetResultCode", "CARDProbeEx", "CARDMount", "CARDUnmount", "CARDCheck",
        "CARDCheckAsync", "CARDFormat", "CARDFormatAsync", "CARDFreeBlocks", "CARDGetSerialNo",
        "CARDOpen", "CARDClose", "CARDCreate", "CARDCreateAsync", "CARDRead", "CARDReadAsync",
        "CARDWrite", "CARDWriteAsync", "CARDDelete", "CARDFastDeleteAsync", "CARDGetStatus",
        "CARDSetStatus", "CARDSetStatusAsync", "CARDRenameAsync", "CARDGetSectorSize"}) {
    hle::registerHandler(name, noCard);
  }
  return true;
}();

}  // namespace
