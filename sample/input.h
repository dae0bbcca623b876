#pragma once
// The guest functions of the sample's input (input_layout.h).
#include "runtime/module_rt.h"

namespace sample {

void padLoop(guest::Ctx& ctx);

}  // namespace sample
