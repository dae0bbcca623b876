#pragma once
// What the machine reports about its processors, memory and kernel:
// /proc/cpuinfo, sysinfo, uname and the sysfs cache topology.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class CacheType { Data, Instruction, Unified, Other };

// One cache a processor uses, as sysfs lists it.
struct CacheInfo {
  uint32_t level = 0;
  CacheType type = CacheType::Other;
  std::vector<uint32_t> sharedCpus;  // processors sharing this cache, ascending
};

inline constexpr const char* kSysfsCpuRoot = "/sys/devices/system/cpu";

// The caches of processor `cpu` (empty when sysfs does not list them).
std::vector<CacheInfo> cpuCaches(uint32_t cpu, const std::string& sysfsRoot = kSysfsCpuRoot);

// Parses a kernel CPU list such as "0-3,8,10-11"; nullopt when malformed.
std::optional<std::vector<uint32_t>> parseCpuList(std::string_view text);

// The last "model name" of the cpuinfo file ("" when it has none);
// nullopt when the file cannot be read.
std::optional<std::string> cpuModelName(const std::string& cpuinfoPath = "/proc/cpuinfo");

// Total physical memory in bytes, nullopt when sysinfo fails.
std::optional<uint64_t> totalMemoryBytes();

struct OsInfo {
  std::string sysname, release, version, machine;
};
std::optional<OsInfo> osInfo();

}  // namespace platform
