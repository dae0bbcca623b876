// An AX command list as the game mails it: the input is laid into guest RAM
// at the list address (it holds the list and whatever its commands point at:
// voice blocks, buffers, updates) and into ARAM as sample data. Two lists run,
// so voice state carries from one to the next.
#include <algorithm>
#include <cstring>

#include "hle/ax_aram.h"
#include "hle/ax_mixer.h"
#include "runtime/log.h"
#include "runtime/memory.h"

namespace {

constexpr uint32_t kListAddress = 0x80100000;
constexpr size_t kWindow = 0x10000;  // bytes of input laid out

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setLogLevel(kLogFatal);
  guest::initMemory();
  // The window starts zeroed for every input. Clearing all 32 MiB would cost
  // more than most lists: stores a list makes outside the window stay for the
  // next input, as in the console's RAM.
  std::memset(guest::ramAt(kListAddress), 0, kWindow);
  std::memset(hw::aram(), 0, kWindow);
  ax::voiceStates.clear();
  ax::mixBuses = {};
  ax::outputMix = {};

  const size_t n = std::min(size, kWindow);
  std::memcpy(guest::ramAt(kListAddress), data, n);
  std::memcpy(hw::aram(), data, n);
  ax::runCommandList(kListAddress);
  ax::runCommandList(kListAddress);
  return 0;
}
