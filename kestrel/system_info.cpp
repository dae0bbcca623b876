#include "kestrel/system_info.h"

#include "kestrel/log.h"
#include "platform/cpu_info.h"

namespace kestrel::system_info {

namespace {
constexpr LogModule Log{"kestrel::system_info"};
}

std::string cpu_model() {
  auto model = platform::cpuModelName();
  if (!model) {
    Log.error("Failed to read /proc/cpuinfo");
    return "Unknown";
  }
  return *model;
}

std::string os_version() {
  const auto os = platform::osInfo();
  if (!os) {
    Log.error("uname failed");
    return "Unknown";
  }
  return fmt::format("{} {} ({})", os->sysname, os->release, os->version);
}

void log_gpus(std::span<const GpuSummary> gpus) {
  for (const GpuSummary& gpu : gpus) Log.info("Detected GPU: {}", gpu.name);
}

void log_system_info(std::span<const GpuSummary> gpus) {
  Log.info("CPU model: {}", cpu_model());
  if (const auto bytes = platform::totalMemoryBytes()) {
    Log.info("Memory: {} MiB", *bytes >> 20);
  } else {
    Log.error("sysinfo failed");
    Log.info("Memory: Unknown");
  }
  const auto os = platform::osInfo();
  Log.info("Architecture: {}", os ? os->machine : std::string("Unknown"));
  Log.info("OS: {}", os_version());
  log_gpus(gpus);
}

}  // namespace kestrel::system_info
