#pragma once
// The guest GX path as the game's start-up leaves it: zeroed guest memory, the
// FIFO front end mapped with its FIFO in guest RAM, and a fresh bridge with
// default switches and settings as its sink.
#include <cstring>

#include "app/settings.h"
#include "gx/bridge.h"
#include "gx/bridge_state.h"
#include "gx/bridge_switches.h"
#include "gx/fifo/front_end_state.h"
#include "gx/fifo_hardware.h"
#include "runtime/memory.h"

namespace qvtest {

inline void startGuestGx() {
  guest::initMemory();
  std::memset(guest::ram, 0, guest::kRamSize);
  gxfifo::resetState();
  gxfifo::mapHardware();
  gxbridge::setSwitches({});
  settings() = Settings{};
  gxbridge::resetBridge();
  gxbridge::install();
  // FIFO base, end and write pointer, then the CP enables, as GX start-up writes them.
  guest::writeSlow(0xCC00300C, 0x00200000, 4);
  guest::writeSlow(0xCC003010, 0x00280000, 4);
  guest::writeSlow(0xCC003014, 0x00200000, 4);
  guest::writeSlow(0xCC000002, 0x11, 2);
}

}  // namespace qvtest
