#pragma once
// The guest functions of the sample's input (input_layout.h).
#include "runtime/module_rt.h"

namespace sample {

void padLoop(guest::Ctx& ctx);
// One retrace's input (frame number `frame`): PADRead for the four pads, then
// port 0 used as the game uses it.
void readPads(guest::Ctx& ctx, uint32_t frame);

}  // namespace sample
