// Stand-in until the virtual test pad exists: no pad is attached.
#include "kestrel/input/virtual_pad.h"

void initVirtualPad() {}
void runVpadPlan() {}
