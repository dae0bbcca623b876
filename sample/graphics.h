#pragma once
// The guest functions of the sample's graphics (graphics_layout.h).
#include "runtime/module_rt.h"

namespace sample {

void graphicsInit(guest::Ctx& ctx);
void drawFrame(guest::Ctx& ctx);
void drawHudBar(guest::Ctx& ctx);

}  // namespace sample
