/*
 * Wraps Linux's pthread, scheduler and /proc interfaces, turning their error codes into bools,
 * optionals or empty results. CPU time is read in two ways: a thread takes a handle on itself,
 * through which others later read its own clock, or the whole process is listed from /proc, each
 * thread's line going through one parser. Nothing is kept between calls, so a handle carries all
 * that the first way needs.
 */
#include "platform/thread_platform.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>

namespace platform {

namespace {

// Index at or below `limit` that does not split a UTF-8 sequence.
size_t utf8CutPoint(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text.size();
  // text[cut] is the first byte dropped. While it is a continuation byte (10xxxxxx) the cut moves
  // back to the lead byte, dropping the whole character: 14 ASCII letters and a two-byte one, at
  // limit 15, are cut to 14.
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

}  // namespace

bool setCurrentThreadName(const std::string& name) {
  // Cut beforehand because pthread_setname_np refuses a name that is too long instead of
  // shortening it.
  const std::string cut = name.substr(0, utf8CutPoint(name, kMaxThreadNameBytes));
  return pthread_setname_np(pthread_self(), cut.c_str()) == 0;
}

std::string currentThreadName() {
  char buffer[kMaxThreadNameBytes + 1] = {};
  if (pthread_getname_np(pthread_self(), buffer, sizeof(buffer)) != 0) return {};
  return buffer;
}

std::optional<uint32_t> currentCpu() {
  const int cpu = sched_getcpu();
  if (cpu < 0) return std::nullopt;
  return static_cast<uint32_t>(cpu);
}

std::optional<std::vector<uint32_t>> currentThreadAffinity() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (pthread_getaffinity_np(pthread_self(), sizeof(set), &set) != 0) return std::nullopt;
  std::vector<uint32_t> cpus;
  for (uint32_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

bool setCurrentThreadAffinity(const std::vector<uint32_t>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  bool any = false;
  for (const uint32_t cpu : cpus) {
    // CPU_SET must stay within the fixed-size set; a list holding only such numbers leaves `any`
    // false and fails.
    if (cpu >= CPU_SETSIZE) continue;
    CPU_SET(cpu, &set);
    any = true;
  }
  return any && pthread_setaffinity_np(pthread_self(), sizeof(set), &set) == 0;
}

ThreadHandle currentThreadHandle() {
  ThreadHandle handle;
  clockid_t clock{};
  if (pthread_getcpuclockid(pthread_self(), &clock) == 0) handle = {true, clock};
  return handle;
}

std::optional<double> threadCpuMs(const ThreadHandle& thread) {
  timespec used{};
  if (!thread.valid || clock_gettime(thread.cpuClock, &used) != 0) return std::nullopt;
  return static_cast<double>(used.tv_sec) * 1000.0 + static_cast<double>(used.tv_nsec) / 1e6;
}

std::optional<ThreadCpuTime> parseThreadStat(std::string_view line, long ticksPerSecond) {
  // The name may hold spaces and parentheses: it ends at the last ')'.
  const size_t open = line.find('('), close = line.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open || ticksPerSecond <= 0)
    return std::nullopt;
  // After the name: state, then fields 4 to 13, then utime and stime.
  constexpr int kUtimeField = 11;
  // The state is index 0 here, so the line's field n has index n - 3: utime (14) is 11, stime (15)
  // is 12.
  std::string_view rest = line.substr(close + 1);
  uint64_t ticks[2] = {};
  for (int field = 0; field <= kUtimeField + 1; ++field) {
    const size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(start);
    // The last field may have no space after it: npos then becomes the rest's length.
    const size_t end = std::min(rest.find(' '), rest.size());
    if (field >= kUtimeField) {
      const auto [at, error] = std::from_chars(rest.data(), rest.data() + end, ticks[field - kUtimeField]);
      if (error != std::errc{} || at != rest.data() + end) return std::nullopt;
    }
    rest.remove_prefix(end);
  }
  // For example, 250 + 50 ticks at 100 per second give 3000 ms.
  const double ms = static_cast<double>(ticks[0] + ticks[1]) * 1000.0 / static_cast<double>(ticksPerSecond);
  return ThreadCpuTime{std::string(line.substr(open + 1, close - open - 1)), ms};
}

std::vector<ThreadCpuTime> processThreadCpuTimes() {
  // On failure this is -1, which the parser rejects for each line, leaving the list empty.
  const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  std::vector<ThreadCpuTime> threads;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream stat(task.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;  // the thread ended meanwhile
    if (std::optional<ThreadCpuTime> thread = parseThreadStat(line, ticksPerSecond)) threads.push_back(*thread);
  }
  return threads;
}

}  // namespace platform
