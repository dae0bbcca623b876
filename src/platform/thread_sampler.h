#pragma once
// Sampling another thread of this process from outside: the interrupted
// instruction pointer and its native call stack. A signal sent to the
// sampled thread copies its registers and the top of its stack in the
// handler (no allocation, no locks, no library calls), so the thread stops
// only for the few microseconds the handler runs; the sampler then walks the
// copy with the unwind tables. A thread blocked in a system call is not
// woken for its instruction pointer alone: the kernel reports where it waits.
#include <cstdint>

namespace platform {

// A thread as a sampler reaches it; taken by the thread itself.
struct SampledThread {
  bool valid = false;
  int tid = 0;
  uintptr_t stackLow = 0, stackHigh = 0;  // the thread's own stack
};
SampledThread currentSampledThread();

inline constexpr int kMaxSampleFrames = 32;

struct NativeSample {
  uint64_t ip = 0;  // the interrupted instruction
  int frameCount = 0;  // frames[0] is ip, then return addresses outward
  uint64_t frames[kMaxSampleFrames] = {};
};

// Fills `out` with the thread's instruction pointer and up to maxFrames
// frames, interrupting it once unless one frame is asked of a blocked thread.
// False, with `out` zeroed, when the thread has ended, blocks the signal or
// does not answer within a quarter of a second. Any thread but the sampled
// one; samplers take turns.
bool sampleThread(const SampledThread& thread, int maxFrames, NativeSample* out);

}  // namespace platform
