#pragma once
// The guest functions of the game itself (game_layout.h).
#include "runtime/module_rt.h"

namespace sample {

void runGame(guest::Ctx& ctx);
void hotLoop(guest::Ctx& ctx);

}  // namespace sample
