// Stand-in until the PAD service exists: there are no input frames to count.
#include "hle/pad_input_frames.h"

void countInputFrame() {}
