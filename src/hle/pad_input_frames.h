#pragma once
// The PAD service's input-frame counter, as the retrace reaches it.

// Adds one input frame (in frames mode only). Called once per delivered
// retrace, on the guest CPU.
void countInputFrame();
