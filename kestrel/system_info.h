#pragma once
// The system report logged once at start-up (module "kestrel::system_info").
// Plain types only: the caller turns its WebGPU adapter info into GpuSummary.
#include <span>
#include <string>

namespace kestrel::system_info {

struct GpuSummary {
  std::string name;  // what the adapter calls itself
};

// CPU model, memory, architecture, OS, then the GPU lines.
void log_system_info(std::span<const GpuSummary> gpus = {});
std::string cpu_model();   // "Unknown" when it cannot be read
std::string os_version();  // "Unknown" when it cannot be read
void log_gpus(std::span<const GpuSummary> gpus);

}  // namespace kestrel::system_info
