#pragma once
// The console hardware the guest runtime emulates as register files: VI, AI,
// DSP mailbox, ARAM and EXI.
namespace hw {

// Maps the VI, AI, DSP and EXI register windows, allocates ARAM and queues the
// DSP's first mail. Boot calls it once, after guest memory exists.
void init();

}  // namespace hw
