#pragma once
// The sample game imports the CARD and DVD services' SDK functions, which
// live in qv_hle; test programs that load the sample module without those
// services register these stand-ins from a static initialiser (every load
// binds all imports). The CARD ones answer "no card", the DVD ones do nothing.
#include <cstdint>
#include <initializer_list>

#include "runtime/hle_registry.h"

namespace qvtest {

inline bool registerCardStandIns() {
  static constexpr hle::Handler noCard = [](guest::Ctx& ctx) { ctx.gpr[3] = static_cast<uint32_t>(-3); };
  for (const char* name :
       {"CARDInit", "CARDGetResultCode", "CARDProbeEx", "CARDMount", "CARDUnmount", "CARDCheck",
        "CARDCheckAsync", "CARDFormat", "CARDFormatAsync", "CARDFreeBlocks", "CARDGetSerialNo",
        "CARDOpen", "CARDClose", "CARDCreate", "CARDCreateAsync", "CARDRead", "CARDReadAsync",
        "CARDWrite", "CARDWriteAsync", "CARDDelete", "CARDFastDeleteAsync", "CARDGetStatus",
        "CARDSetStatus", "CARDSetStatusAsync", "CARDRenameAsync", "CARDGetSectorSize"}) {
    hle::registerHandler(name, noCard);
  }
  static constexpr hle::Handler nothing = [](guest::Ctx& ctx) { ctx.gpr[3] = 0; };
  for (const char* name : {"DVDReadAsyncPrio", "DVDCancelAsync", "DVDGetCommandBlockStatus"})
    hle::registerHandler(name, nothing);
  return true;
}

}  // namespace qvtest
