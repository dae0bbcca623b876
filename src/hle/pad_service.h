#pragma once
// The PAD service: the game's eight PAD SDK calls answered from the pad
// mailbox, through which the main loop hands the current controller records to
// the guest and takes back the game's rumble commands. The mailbox also adds
// scripted input (PSQT_INPUT) and the Start hold of the intro skip.
// Threads: the main thread (publish, take rumble) and guest threads (the
// handlers) meet under the pad mutex.
#include <cstdint>
#include <string_view>
#include <vector>

namespace hle {

// One controller's state in host byte order (big-endian at the same offsets in
// guest memory).
struct PADStatus {
  uint16_t button;
  int8_t stickX, stickY;
  int8_t substickX, substickY;
  uint8_t triggerL, triggerR;
  uint8_t analogA, analogB;
  int8_t err;  // 0 connected, -1 none
  uint8_t padding;
};
static_assert(sizeof(PADStatus) == 12);
inline constexpr uint32_t kPadPortCount = 4;

// Registers the PAD handlers under their SDK names (also done by a static
// initialiser of the service).
void initPad();

// Main thread, once per frame: the four current records.
void publishPadStatus(const PADStatus status[kPadPortCount]);
// The records a PADRead sees: the mailbox's, with the Start hold and the
// scripted steps applied.
void readPadStatus(PADStatus status[kPadPortCount]);
// How many reads have taken the mailbox's records: a read counted after a
// publish returned saw what it published. Any thread.
uint32_t padStatusReads();
// A changed command for ports 0..3 is stored and flagged; others are dropped.
void postRumble(uint32_t port, int32_t command);
// The port's command when it changed since the last take.
bool takeRumble(uint32_t port, int32_t& command);

struct ScriptedInputStep {
  uint32_t frame = 0;  // first frame (after the match start for a match step)
  uint32_t hold = 6;   // frames the step stays active
  uint16_t buttons = 0;
  int8_t stickX = 0, stickY = 0;  // 0 leaves the stick alone
  uint8_t port = 0;
  uint8_t match = 0;
  uint32_t period = 0;  // repeat interval; 0 = once
};
// Parses a PSQT_INPUT value: steps "frame:buttons" joined by ",".
std::vector<ScriptedInputStep> parseScriptedInput(std::string_view text);

}  // namespace hle
