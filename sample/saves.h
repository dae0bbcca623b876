#pragma once
// The guest functions of the sample's saves (save_layout.h).
#include "runtime/module_rt.h"

namespace sample {

void saveLoop(guest::Ctx& ctx);
void saveRound(guest::Ctx& ctx);
void cardDone(guest::Ctx& ctx);
void saveAlarm(guest::Ctx& ctx);

}  // namespace sample
