#pragma once
// Calling-thread facilities of the operating system: name, current processor,
// processor affinity, and a handle through which other threads read the
// thread's CPU time. Each acts on the calling thread only, except threadCpuMs
// and processThreadCpuTimes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Longest thread name the kernel keeps (16 bytes with the terminator).
inline constexpr size_t kMaxThreadNameBytes = 15;

// Names the calling thread for debuggers and `ps`; longer names are cut to
// kMaxThreadNameBytes, never inside a UTF-8 sequence. False when the system refuses.
bool setCurrentThreadName(const std::string& name);
std::string currentThreadName();

// The processor the calling thread runs on now, or nullopt when unknown.
std::optional<uint32_t> currentCpu();

// Processors the calling thread may run on, ascending; nullopt on failure.
std::optional<std::vector<uint32_t>> currentThreadAffinity();
// Restricts the calling thread to `cpus`; false on failure or an empty list.
bool setCurrentThreadAffinity(const std::vector<uint32_t>& cpus);

// The calling thread as other threads may query it.
struct ThreadHandle {
  bool valid = false;
  int cpuClock = 0;  // the thread's CPU-time clock
};
ThreadHandle currentThreadHandle();
// CPU time (user plus system) the thread has used, in milliseconds; nullopt
// for an empty handle or a thread that has ended. Any thread.
std::optional<double> threadCpuMs(const ThreadHandle& thread);

// CPU time (user plus system) each live thread of this process has used, by
// the name the system keeps for it (cut as setCurrentThreadName cuts it), at
// the system's clock-tick resolution. Threads that end meanwhile are left out.
// Any thread.
struct ThreadCpuTime {
  std::string name;
  double cpuMs = 0;
};
std::vector<ThreadCpuTime> processThreadCpuTimes();

// One thread's entry of the system's per-thread statistics line ("tid (name)
// state ... utime stime ..."), at `ticksPerSecond`; nullopt when the line is
// cut short or malformed.
std::optional<ThreadCpuTime> parseThreadStat(std::string_view line, long ticksPerSecond);

}  // namespace platform
