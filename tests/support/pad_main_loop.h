#pragma once
// What one main-loop frame does with input, for tests that run the sample
// game's pad loop: pump the window, PADRead into the pad mailbox, and pass
// the guest's motor commands back to PADControlMotor. Main thread.
#include <cstdint>
#include <cstring>
#include <vector>

#include "hle/pad_service.h"
#include "kestrel/gfx/window.h"
#include "kestrel/input/pad.h"

namespace qvtest {

// Appends port 0's motor commands of this frame to `port0Commands` when given.
inline void padMainLoopFrame(std::vector<int32_t>* port0Commands = nullptr) {
  kestrel::window::poll_events();
  HostPadStatus host[kPadPorts];
  kestrel::pad::PADRead(host);
  hle::PADStatus status[hle::kPadPortCount];
  for (uint32_t port = 0; port < kPadPorts; ++port) std::memcpy(&status[port], &host[port], sizeof status[port]);
  hle::publishPadStatus(status);
  for (uint32_t port = 0; port < kPadPorts; ++port) {
    int32_t command = 0;
    if (!hle::takeRumble(port, command)) continue;
    kestrel::pad::PADControlMotor(static_cast<int32_t>(port), command);
    if (port == 0 && port0Commands) port0Commands->push_back(command);
  }
}

}  // namespace qvtest
