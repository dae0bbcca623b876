// Module-side support, compiled into every game module and never into the
// host (see module_rt.h).
#include "runtime/module_rt.h"

namespace guest::rt {

const HostApi* host = nullptr;

namespace {
thread_local TraceRing t_ring{};
}  // namespace

const ModuleInfo* attach(const HostApi* api, const ModuleInfo* info) {
  if (!api || api->version != kHostApiVersion) return nullptr;
  host = api;
  return info;
}

TraceRing* traceRing() { return &t_ring; }

}  // namespace guest::rt
