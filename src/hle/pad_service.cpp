/*
 * Keeps one mutex-guarded mailbox of four controller records, filled by the main loop, and answers
 * the guest's pad calls from it. A guest read copies the records out, takes the current input
 * frame, adds the Start hold and scripted steps to the copy, and writes it to guest memory in
 * big-endian form. Script text is parsed on the first read and stays fixed after that. Rumble
 * travels the other way: a guest command is stored with a changed flag, which the main loop clears
 * when it takes the command.
 */
#include "hle/pad_service.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "gx/game_hooks.h"
#include "hle/pad_input_frames.h"
#include "runtime/hle_registry.h"
#include "runtime/log.h"
#include "runtime/memory.h"

namespace hle {

namespace {

constexpr uint16_t kButtonA = 0x0100, kButtonB = 0x0200, kButtonL = 0x0040, kButtonR = 0x0020;
constexpr uint16_t kButtonStart = 0x1000;

struct ButtonName {
  const char* name;
  uint16_t bit;
};
constexpr ButtonName kButtonNames[] = {{"A", kButtonA},         {"B", kButtonB},     {"X", 0x0400},
                                       {"Y", 0x0800},           {"Z", 0x0010},       {"L", kButtonL},
                                       {"R", kButtonR},         {"UP", 0x0008},      {"DOWN", 0x0004},
                                       {"LEFT", 0x0001},        {"RIGHT", 0x0002},   {"START", kButtonStart}};

struct PadMailbox {
  std::mutex mutex;  // guards everything below
  std::array<PADStatus, kPadPortCount> status;
  std::array<int32_t, kPadPortCount> rumble{};
  std::array<bool, kPadPortCount> rumbleChanged{};
  bool parsed = false;
  std::vector<ScriptedInputStep> steps;  // written once, on the first read
  uint32_t scriptedPorts = 0;
  uint32_t reads = 0;

  PadMailbox() {
    // An err of -1 makes all four ports read as unconnected until the first publish.
    for (PADStatus& s : status) s = PADStatus{0, 0, 0, 0, 0, 0, 0, 0, 0, -1, 0};
  }
};

PadMailbox& mailbox() {
  static PadMailbox m;
  return m;
}

// Read and written only by readPadStatus (one guest thread at a time).
std::atomic<uint32_t> g_matchStart{0};

uint32_t leadingInt(std::string_view text) {
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value;
}

// substr throws when its position is past the end, so a text that is too short gives an empty view
// instead, which leadingInt turns into 0.
std::string_view after(std::string_view text, size_t at, size_t skip) {
  return at + skip <= text.size() ? text.substr(at + skip) : std::string_view();
}

void applyName(std::string_view name, ScriptedInputStep& step) {
  if (name.empty()) return;
  for (const ButtonName& b : kButtonNames) {
    if (name == b.name) {
      step.buttons |= b.bit;
      return;
    }
  }
  if (name == "STICKUP") step.stickY = 100;
  else if (name == "STICKDOWN") step.stickY = -100;
  else if (name == "STICKLEFT") step.stickX = -100;
  else if (name == "STICKRIGHT") step.stickX = 100;
  else logMessage(kLogWarn, "PSQT_INPUT: unknown button '%s'", std::string(name).c_str());
}

// "600-m/120:A*3@2" gives frame 600, period 120, button A, hold 3 and port index 1. A match step
// such as "m+30:START" skips two characters and gets frame 30, counted from the match start.
bool parseStep(std::string_view text, ScriptedInputStep& step) {
  const size_t colon = text.find(':');
  if (text.empty() || colon == std::string_view::npos) return false;
  const std::string_view timing = text.substr(0, colon);
  if (text[0] == 'm') {
    step.match = 1;
    step.frame = leadingInt(after(text, 0, 2));
  } else {
    step.frame = leadingInt(text);
    if (const size_t repeat = timing.find("-m/"); text.size() >= 3 && repeat != std::string_view::npos)
      step.period = leadingInt(after(timing, repeat, 3));
  }
  std::string_view buttons = text.substr(colon + 1);
  // The port suffix is cut off before the hold is looked for, so the hold has to come first:
  // "A@2*3" loses its "*3" and keeps the default hold of 6. A port outside 1 to 4 falls back to
  // index 0.
  if (const size_t at = buttons.find('@'); at != std::string_view::npos) {
    const uint32_t port = leadingInt(after(buttons, at, 1));
    step.port = port >= 1 && port <= 4 ? static_cast<uint8_t>(port - 1) : 0;
    buttons = buttons.substr(0, at);
  }
  if (const size_t star = buttons.find('*'); star != std::string_view::npos) {
    step.hold = leadingInt(after(buttons, star, 1));
    buttons = buttons.substr(0, star);
  }
  while (!buttons.empty()) {
    const size_t plus = buttons.find('+');
    applyName(buttons.substr(0, plus), step);
    buttons = plus == std::string_view::npos ? std::string_view() : buttons.substr(plus + 1);
  }
  return true;
}

// Buttons are ORed in, so the player's own presses survive, while a non-zero stick value replaces
// the player's. A, B, L and R also get a full analog value to match the digital bit.
void applyStep(const ScriptedInputStep& step, PADStatus& s) {
  s.button |= step.buttons;
  if (step.stickX != 0) s.stickX = step.stickX;
  if (step.stickY != 0) s.stickY = step.stickY;
  if (step.buttons & kButtonA) s.analogA = 255;
  if (step.buttons & kButtonB) s.analogB = 255;
  if (step.buttons & kButtonL) s.triggerL = 255;
  if (step.buttons & kButtonR) s.triggerR = 255;
}

// The step's start frame for the read at frame f; false when it is skipped.
bool stepStart(const ScriptedInputStep& step, uint32_t f, uint32_t matchStart, uint32_t& start) {
  if (step.match) {
    start = step.frame + matchStart;
    return matchStart != 0;
  }
  // Repeats run until a match start is known. The f < step.frame test keeps the unsigned
  // subtraction from wrapping. With frame 600 and period 120, frame 841 gives 841 - 241 % 120 =
  // 840, so the step is one frame into its repeat.
  if (step.period != 0) {
    if (matchStart != 0 || f < step.frame) return false;
    start = f - (f - step.frame) % step.period;
    return true;
  }
  start = step.frame;
  return true;
}

void applyScript(const PadMailbox& m, uint32_t f, PADStatus status[kPadPortCount]) {
  uint32_t matchStart = g_matchStart.load();
  // Zero stands for no match yet; the first read that finds detection armed and the course overlay
  // loaded stores its frame, and later reads keep that value.
  if (matchStart == 0 && matchDetectionArmed() && isCourseOverlayLoaded()) {
    matchStart = f;
    g_matchStart.store(f);
    logMessage(kLogInfo, "scripted input: players' match from frame %u", f);
  }
  // A scripted port counts as connected on each read, even between its steps, so a script works
  // with no controller plugged in.
  for (uint32_t port = 0; port < kPadPortCount; ++port)
    if (m.scriptedPorts >> port & 1) status[port].err = 0;
  for (const ScriptedInputStep& step : m.steps) {
    uint32_t start = 0;
    // f >= start is tested first because f - start is unsigned. A step with hold 6 starting at 840
    // is active for frames 840 to 845.
    if (stepStart(step, f, matchStart, start) && f >= start && f - start < step.hold)
      applyStep(step, status[step.port]);
  }
}

void storeU16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value);
}

void HLE_PADInit(guest::Ctx& ctx) { ctx.gpr[3] = 1; }
void HLE_PADReset(guest::Ctx& ctx) { ctx.gpr[3] = 1; }
void HLE_PADRecalibrate(guest::Ctx& ctx) { ctx.gpr[3] = 1; }
void HLE_PADSetSpec(guest::Ctx&) {}
void HLE_PADSetSamplingCallback(guest::Ctx& ctx) { ctx.gpr[3] = 0; }

void HLE_PADRead(guest::Ctx& ctx) {
  PADStatus status[kPadPortCount];
  // Done before the address check, so a call with a bad address still counts as a read and, in
  // reads mode, still advances the input frame.
  readPadStatus(status);
  const auto out = guest::hostSpan(ctx.gpr[3], kPadPortCount * sizeof(PADStatus));
  if (!out) {
    logMessage(kLogError, "HLE_PADRead: status records at 0x%08X are outside guest memory", ctx.gpr[3]);
    ctx.gpr[3] = 0;
    return;
  }
  uint32_t connected = 0;
  for (uint32_t i = 0; i < kPadPortCount; ++i) {
    uint8_t* at = out->data() + i * sizeof(PADStatus);
    storeU16(at, status[i].button);
    std::memcpy(at + 2, &status[i].stickX, 9);  // stickX .. err, single bytes
    at[11] = 0;
    // Port 0 is the top bit: ports 0 and 2 connected give 0x80000000 | 0x20000000 = 0xA0000000.
    if (status[i].err == 0) connected |= 0x80000000u >> i;
  }
  ctx.gpr[3] = connected;
}

void HLE_PADControlMotor(guest::Ctx& ctx) { postRumble(ctx.gpr[3], static_cast<int32_t>(ctx.gpr[4])); }

void HLE_PADControlAllMotors(guest::Ctx& ctx) {
  const auto commands = guest::hostSpan(ctx.gpr[3], 16);
  if (!commands) {
    logMessage(kLogError, "HLE_PADControlAllMotors: commands at 0x%08X are outside guest memory", ctx.gpr[3]);
    return;
  }
  for (uint32_t i = 0; i < kPadPortCount; ++i) {
    const uint8_t* c = commands->data() + 4 * i;
    postRumble(i, static_cast<int32_t>(uint32_t{c[0]} << 24 | uint32_t{c[1]} << 16 | uint32_t{c[2]} << 8 | c[3]));
  }
}

[[maybe_unused]] const bool g_padRegistered = (initPad(), true);

}  // namespace

std::vector<ScriptedInputStep> parseScriptedInput(std::string_view text) {
  std::vector<ScriptedInputStep> steps;
  while (true) {
    const size_t comma = text.find(',');
    ScriptedInputStep step;
    if (parseStep(text.substr(0, comma), step)) steps.push_back(step);
    if (comma == std::string_view::npos) break;
    text = text.substr(comma + 1);
  }
  return steps;
}

void publishPadStatus(const PADStatus status[kPadPortCount]) {
  PadMailbox& m = mailbox();
  std::lock_guard lock(m.mutex);
  std::copy(status, status + kPadPortCount, m.status.begin());
}

void readPadStatus(PADStatus status[kPadPortCount]) {
  PadMailbox& m = mailbox();
  {
    std::lock_guard lock(m.mutex);
    if (!m.parsed) {
      // Set even when the variable is absent, so the environment is looked up once.
      m.parsed = true;
      if (const char* script = std::getenv("PSQT_INPUT")) {
        m.steps = parseScriptedInput(script);
        for (const ScriptedInputStep& step : m.steps) m.scriptedPorts |= 1u << step.port;
        logMessage(kLogInfo, "scripted input: %zu steps", m.steps.size());
      }
    }
    std::copy(m.status.begin(), m.status.end(), status);
    ++m.reads;
  }
  const uint32_t frame = readInputFrame();
  if (frame < startHoldLimit()) status[0].button |= kButtonStart;
  // The mutex is already released here; the steps and the port mask do not change once the first
  // read has parsed them.
  if (!m.steps.empty()) applyScript(m, frame, status);
}

uint32_t padStatusReads() {
  PadMailbox& m = mailbox();
  std::lock_guard lock(m.mutex);
  return m.reads;
}

void postRumble(uint32_t port, int32_t command) {
  if (port >= kPadPortCount) return;
  PadMailbox& m = mailbox();
  std::lock_guard lock(m.mutex);
  // A repeat of the stored command raises no flag. Commands do not queue: if 1 and then 0 arrive
  // before a take, the main loop gets just the 0.
  if (m.rumble[port] == command) return;
  m.rumble[port] = command;
  m.rumbleChanged[port] = true;
}

bool takeRumble(uint32_t port, int32_t& command) {
  PadMailbox& m = mailbox();
  std::lock_guard lock(m.mutex);
  if (!m.rumbleChanged[port]) return false;
  m.rumbleChanged[port] = false;
  command = m.rumble[port];
  return true;
}

void initPad() {
  registerHandler("PADInit", HLE_PADInit);
  registerHandler("PADReset", HLE_PADReset);
  registerHandler("PADRecalibrate", HLE_PADRecalibrate);
  registerHandler("PADSetSpec", HLE_PADSetSpec);
  registerHandler("PADRead", HLE_PADRead);
  registerHandler("PADControlMotor", HLE_PADControlMotor);
  registerHandler("PADControlAllMotors", HLE_PADControlAllMotors);
  registerHandler("PADSetSamplingCallback", HLE_PADSetSamplingCallback);
}

}  // namespace hle
