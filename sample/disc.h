#pragma once
// The guest functions of the sample's disc part (disc_layout.h).
#include "runtime/module_rt.h"

namespace sample {

void dvdOpen(guest::Ctx& ctx);
void discLoader(guest::Ctx& ctx);
void dvdReadDone(guest::Ctx& ctx);
void dvdCancelDone(guest::Ctx& ctx);
// The loader's work, for other parts that need the files first: returns once
// the three reads have completed.
void loadDiscFiles(guest::Ctx& ctx);

}  // namespace sample
