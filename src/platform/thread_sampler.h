#pragma once
// Sampling another thread of this process from outside: the interrupted
// instruction pointer and its native call stack. A signal sent to the
// sampled thread records them in its handler (no allocation, no locks), so
// the thread stops only for the few microseconds the handler runs.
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

// Interrupts the thread once and fills `out` with its instruction pointer and
// up to maxFrames frames (walked by frame pointers within the thread's
// stack). False, with `out` zeroed, when the thread has ended, blocks the
// signal or does not answer within a quarter of a second. Any thread but the
// sampled one; samplers take turns.
bool sampleThread(const SampledThread& thread, int maxFrames, NativeSample* out);

}  // namespace platform
