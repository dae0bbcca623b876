/*
 * Gathers facts about the machine from the platform layer and writes them to the log, one line
 * each. A fact that cannot be read is logged as an error and reported as "Unknown", so the report
 * goes on to the end.
 */
#include "kestrel/system_info.h"

#include "kestrel/log.h"
#include "platform/cpu_info.h"

namespace kestrel::system_info {

namespace {
constexpr LogModule SystemInfoLog{"kestrel::system_info"};
}

std::string cpu_model() {
  auto model = platform::cpuModelName();
  if (!model) {
    SystemInfoLog.error("Failed to read /proc/cpuinfo");
    return "Unknown";
  }
  return *model;
}

std::string os_version() {
  const auto os = platform::osInfo();
  if (!os) {
    SystemInfoLog.error("uname failed");
    return "Unknown";
  }
  return fmt::format("{} {} ({})", os->sysname, os->release, os->version);
}

void log_gpus(std::span<const GpuSummary> gpus) {
  for (const GpuSummary& gpu : gpus) SystemInfoLog.info("Detected GPU: {}", gpu.name);
}

void log_system_info(std::span<const GpuSummary> gpus) {
  SystemInfoLog.info("CPU model: {}", cpu_model());
  if (const auto bytes = platform::totalMemoryBytes()) {
    // The shift divides by 1048576 and drops the remainder: 8589934592 bytes print as 8192 MiB.
    SystemInfoLog.info("Memory: {} MiB", *bytes >> 20);
  } else {
    SystemInfoLog.error("sysinfo failed");
    SystemInfoLog.info("Memory: Unknown");
  }
  const auto os = platform::osInfo();
  // A failure is silent here because os_version below logs it.
  SystemInfoLog.info("Architecture: {}", os ? os->machine : std::string("Unknown"));
  SystemInfoLog.info("OS: {}", os_version());
  log_gpus(gpus);
}

}  // namespace kestrel::system_info
