#pragma once
// The sample game imports the PAD service's SDK functions, which live in
// qv_hle; test programs that load the sample module without that library
// register these stand-ins from a static initialiser. No pad is connected.
#include "runtime/hle_registry.h"

namespace qvtest {

inline bool registerPadStandIns() {
  hle::registerHandler("PADInit", [](guest::Ctx& ctx) { ctx.gpr[3] = 1; });
  hle::registerHandler("PADRead", [](guest::Ctx& ctx) { ctx.gpr[3] = 0; });
  hle::registerHandler("PADControlMotor", [](guest::Ctx&) {});
  return true;
}

}  // namespace qvtest
