/*
 * Interprets the AX command lists that the game leaves in guest memory. runCommandList reads one
 * command at a time and execute applies it to shared state: commands fill and mix mixBuses,
 * exchange them with guest buffers, render the voice list into them, and gather guest buffers in
 * outputMix for the final 16-bit output. The voice list head set by one command is kept for the
 * command that walks it, so order within a list matters. A command limit and a work budget renewed
 * for each list bound what a looping or oversized list can cost.
 */
#include "hle/ax_mixer.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "hle/ax_aram.h"
#include "hle/ax_output_dump.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/number_switches.h"

namespace ax {

// Buses come in threes of left, right and surround: main at 0, the first aux at 3 and the second
// at 6.
Buses mixBuses{};
std::array<Bus, 3> outputMix{};
// Keyed by the reduced block address, so the same block reached through different top address bits
// shares one state.
std::unordered_map<uint32_t, VoiceState> voiceStates;

namespace {

constexpr uint32_t kMaxCommands = 4096;
constexpr uint32_t kMaxVoicesPerList = 256;
// Work units (see WorkBudget) one list may spend: about four times a list of
// 256 voices at twice the output rate, a few milliseconds in an optimised build.
constexpr uint64_t kWorkPerList = uint64_t{1} << 20;
// Reading and writing back one parameter block, in the same units.
constexpr uint64_t kBlockCost = 32;
constexpr uint32_t kBufferBytes = kSamplesPerFrame * 4;
constexpr uint32_t kStatsPeriod = 400;

uint32_t g_voiceListHead = 0;
bool g_tableBuilt = false;
uint32_t g_listCount = 0;
uint32_t g_voiceCount = 0;
WorkBudget g_budget;
bool g_budgetLogged = false;

// Addresses taken from a list are cached main-memory addresses whatever the
// game wrote in the top bits.
constexpr uint32_t reduce(uint32_t address) { return (address & 0x1FFFFFF) | 0x80000000; }

// Big-endian halfwords of one guest range, or false when it leaves guest memory.
bool readWords(uint32_t address, uint16_t* out, uint32_t count) {
  const auto bytes = guest::hostSpan(address, count * 2);
  if (!bytes) return false;
  for (uint32_t i = 0; i < count; ++i) out[i] = guest::readBe16(bytes->data() + 2 * i);
  return true;
}

// Bytes a command takes in the list, operands included; 0 for unknown numbers.
uint32_t commandLength(uint16_t command) {
  // Lengths count the 2-byte command word: 6 is one address, 10 is two, and 12 is an address and
  // three volumes. 12 bytes is also what the six-word buffer in runCommandList holds, so a longer
  // command needs a larger buffer.
  switch (command) {
    case 3: case 15: return 2;
    case 0: case 2: case 6: case 9: case 13: case 17: return 6;
    case 4: case 5: case 16: case 14: case 18: return 10;
    case 1: return 12;
    default: return 0;
  }
}

const LogRange& logRange() {
  static const LogRange range = parseLogRange(std::getenv("PSQT_AX_LOGCMDS"));
  return range;
}

void logCommand(uint32_t pointer, uint16_t command) {
  // The sum is taken in 64 bits so that a large first plus count cannot wrap.
  const LogRange& range = logRange();
  if (range.count == 0 || g_listCount < range.first ||
      uint64_t{g_listCount} >= uint64_t{range.first} + range.count)
    return;
  // Always five operand words, whatever the command's own length.
  uint16_t w[5] = {};
  // Words are read singly so that one beyond guest memory stays 0 and the rest are still logged.
  for (uint32_t i = 0; i < 5; ++i) readWords(pointer + 2 + 2 * i, &w[i], 1);
  logMessage(kLogInfo, "AX list %u cmd %u args %08X %08X %04X", g_listCount, command,
             uint32_t{w[0]} << 16 | w[1], uint32_t{w[2]} << 16 | w[3], w[4]);
}

// Each bus takes three words: a 32-bit start and a signed 16-bit step. Words 0001 0000 FFFF give
// 65536, 65535, 65534 and so on. The sums are unsigned, so a ramp that overflows wraps.
void setupBuses(uint32_t address) {
  uint16_t table[kBusCount * 3];
  if (!readWords(address, table, kBusCount * 3)) {
    logMessage(kLogError, "AX: bus setup table %08X lies outside guest RAM", address);
    return;
  }
  for (uint32_t k = 0; k < kBusCount; ++k) {
    const uint32_t start = uint32_t{table[3 * k]} << 16 | table[3 * k + 1];
    const auto delta = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(table[3 * k + 2])));
    for (uint32_t j = 0; j < kSamplesPerFrame; ++j)
      mixBuses[k][j] = static_cast<int32_t>(start + delta * j);
  }
}

void addBuffersToBuses(uint32_t address, uint16_t main, uint16_t auxA, uint16_t auxB) {
  std::array<Bus, 3> in;
  if (!readBuffers(address, in)) return;
  const uint16_t volumes[3] = {main, auxA, auxB};
  for (uint32_t n = 0; n < 3; ++n)
    for (uint32_t group = 0; group < 3; ++group) {
      Bus& bus = mixBuses[3 * group + n];
      for (uint32_t j = 0; j < kSamplesPerFrame; ++j) {
        // Volumes are fractions of 0x8000: a sample of 1000 at 0x4000 adds 500. The product keeps
        // its low 32 bits and is then read as signed, so large samples wrap instead of saturating.
        const auto product = static_cast<int32_t>(static_cast<uint32_t>(in[n][j]) * volumes[group]);
        bus[j] = addWrap(bus[j], product >> 15);
      }
    }
}

// targets must point at three consecutive buses. They stay unchanged when the buffer cannot be
// read.
void addInto(Bus* targets, uint32_t address) {
  std::array<Bus, 3> in;
  if (!readBuffers(address, in)) return;
  for (uint32_t n = 0; n < 3; ++n)
    for (uint32_t j = 0; j < kSamplesPerFrame; ++j) targets[n][j] = addWrap(targets[n][j], in[n][j]);
}

// Aux send and return: the effect reads the send buffers and mixes its
// return buffers back into main.
void auxExchange(uint32_t firstBus, uint32_t send, uint32_t ret) {
  // Zero means no buffer and has to be tested before reduce, which would turn it into 0x80000000.
  // The send is written first, so a return buffer at the same address reads back what was just
  // sent.
  if (send != 0)
    writeBuffers(reduce(send), mixBuses[firstBus], mixBuses[firstBus + 1], mixBuses[firstBus + 2]);
  if (ret != 0) addInto(mixBuses.data(), reduce(ret));
}

// first and count are in entries of 4 bytes, a word index and its new value. Entries with an index
// past the block are ignored. The list address is read from the block on every call, so an update
// that changes it affects later sub-frames.
void applyUpdates(ParamBlock& local, uint32_t first, uint32_t count) {
  if (count == 0) return;
  // The update list address is the game's own, used without reduction.
  const uint32_t address = local.u32(pb::kUpdateList) + 4 * first;
  const auto bytes = guest::hostSpan(address, 4 * count);
  if (!bytes) {
    logMessage(kLogError, "AX: %u parameter updates at %08X lie outside guest memory", count, address);
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t index = guest::readBe16(bytes->data() + 4 * i);
    if (index < kParamBlockWords) local.word[index] = guest::readBe16(bytes->data() + 4 * i + 2);
  }
}

ParamBlock loadBlock(const uint8_t* bytes) {
  ParamBlock block;
  for (uint32_t i = 0; i < kParamBlockWords; ++i) block.word[i] = guest::readBe16(bytes + 2 * i);
  return block;
}

void storeWords(uint8_t* bytes, const ParamBlock& local, uint32_t first, uint32_t end) {
  for (uint32_t i = first; i < end; ++i) guest::writeBe16(bytes + 2 * i, local.word[i]);
}

// Words 0-3 (links) and 34-40 (updates) stay the game's; the rest is the mixer's.
void storeBlock(uint8_t* bytes, const ParamBlock& local) {
  storeWords(bytes, local, 4, pb::kUpdateCounts);
  storeWords(bytes, local, pb::kUpdateList + 2, kParamBlockWords);
}

// One parameter block through one list; true when the voice rendered.
bool processVoice(uint32_t blockAddress, uint8_t* bytes) {
  ParamBlock local = loadBlock(bytes);
  const bool wasRunning = local.word[pb::kState] == pb::kRunning;
  const bool hasUpdates = std::any_of(&local.word[pb::kUpdateCounts], &local.word[pb::kUpdateCounts + kSubFrames],
                                      [](uint16_t c) { return c != 0; });
  // A stopped voice without updates cannot start in this list, so its block is left untouched and
  // no state is created for it.
  if (!wasRunning && !hasUpdates) return false;

  VoiceState& state = voiceStates[blockAddress];
  // Stored history is only valid if the voice ran on from where the last list left it. A restart,
  // or a current address changed by the game, begins with fresh state.
  if (!state.valid || !wasRunning || local.u32(pb::kCurrentAddress) != state.lastCurrentAddress) {
    state = VoiceState{};
    state.valid = 1;
  }
  VoiceRun run;
  beginVoice(run, local, state);

  bool rendered = false;
  for (uint32_t k = 0; k < kSubFrames; ++k) {
    uint32_t first = 0;
    // Updates for all sub-frames lie in one list, so earlier counts give the starting entry: with
    // counts 2, 0, 3, sub-frame 2 starts at entry 2.
    for (uint32_t i = 0; i < k; ++i) first += local.word[pb::kUpdateCounts + i];
    applyUpdates(local, first, local.word[pb::kUpdateCounts + k]);
    if (local.word[pb::kState] == pb::kRunning) {
      // beginVoice saw the block before any update. A voice that an update has just started needs
      // its source loaded again from the updated words.
      if (!rendered && !wasRunning) reloadSource(run, local);
      rendered = true;
      renderSubFrame(run, local, k, mixBuses, hw::aram(), g_budget);
    } else if (rendered) {
      break;
    }
  }
  if (rendered) exportVoice(run, local, state);
  // Also runs when nothing was rendered, so that applied updates reach the guest's block.
  storeBlock(bytes, local);
  return rendered;
}

// The blocks one walk has visited: an open-addressed set with room to spare.
class WalkedBlocks {
 public:
  // False when the block was visited already.
  bool insert(uint32_t address) {
    // Hashes the address to a 10-bit slot and steps forward on a collision. The search ends
    // because a walk inserts at most 256 addresses into 1024 slots, so an empty one is always
    // found.
    for (uint32_t i = (address >> 5) * 0x9E3779B1u >> (32 - kBits);; i = (i + 1) & (kSlots - 1)) {
      if (slots_[i] == address) return false;
      if (slots_[i] == 0) {
        slots_[i] = address;
        return true;
      }
    }
  }

 private:
  static constexpr uint32_t kBits = 10;
  static constexpr uint32_t kSlots = 1u << kBits;
  static_assert(kSlots >= 2 * kMaxVoicesPerList);
  std::array<uint32_t, kSlots> slots_{};  // reduced addresses are never 0
};

// Walks at most 256 distinct blocks; a link back to a block already walked
// ends the walk.
uint32_t processVoiceList() {
  uint32_t rendered = 0;
  uint32_t address = g_voiceListHead;
  WalkedBlocks walked;
  // The end of the list is tested on the raw link, since a reduced address is never 0.
  for (uint32_t n = 0; address != 0 && n < kMaxVoicesPerList; ++n) {
    const uint32_t blockAddress = reduce(address);
    if (!walked.insert(blockAddress)) break;
    if (!g_budget.take(kBlockCost)) break;
    const auto bytes = guest::hostSpan(blockAddress, kParamBlockBytes);
    if (!bytes) {
      logMessage(kLogError, "AX: voice block %08X lies outside guest RAM", blockAddress);
      break;
    }
    if (processVoice(blockAddress, bytes->data())) ++rendered;
    if (g_budget.exhausted) break;
    // The link is read after the voice is processed, and storeBlock does not write those words, so
    // it is the game's own value.
    address = guest::readBe32(bytes->data());
  }
  return rendered;
}

void output(uint32_t address) {
  const auto bytes = guest::hostSpan(address, kSamplesPerFrame * 4);
  if (!bytes) {
    logMessage(kLogError, "AX: output buffer %08X lies outside guest RAM", address);
    return;
  }
  const Bus& left = outputMix[0];
  const Bus& right = outputMix[1];
  const Bus& surround = outputMix[2];
  for (uint32_t j = 0; j < kSamplesPerFrame; ++j) {
    // Surround folds into both sides at -3 dB, in opposite phase.
    const int64_t s = int64_t{surround[j]} * 181 / 256;
    // The right channel comes first in memory. With left and right at 1000 and surround at 256, s
    // is 181 and the pair is 1181, 819. The 64-bit sums cannot overflow before the clamp.
    const auto first = static_cast<int16_t>(std::clamp<int64_t>(right[j] + s, -32768, 32767));
    const auto second = static_cast<int16_t>(std::clamp<int64_t>(left[j] - s, -32768, 32767));
    guest::writeBe16(bytes->data() + 4 * j, static_cast<uint16_t>(first));
    guest::writeBe16(bytes->data() + 4 * j + 2, static_cast<uint16_t>(second));
  }
  outputDump().append(bytes->data());
}

// Runs one known command other than end; true when it moved the list pointer itself.
bool execute(const uint16_t* w, uint32_t& pointer, uint32_t& rendered) {
  const auto addressAt = [w](uint32_t k) { return uint32_t{w[k]} << 16 | w[k + 1]; };
  switch (w[0]) {
    case 0: setupBuses(reduce(addressAt(1))); return false;
    case 1: addBuffersToBuses(reduce(addressAt(1)), w[3], w[4], w[5]); return false;
    // Kept unreduced so that a zero head still means an empty list.
    case 2: g_voiceListHead = addressAt(1); return false;
    case 3: rendered += processVoiceList(); return false;
    case 4: auxExchange(3, addressAt(1), addressAt(3)); return false;
    case 5: case 16: auxExchange(6, addressAt(1), addressAt(3)); return false;
    case 6: writeBuffers(reduce(addressAt(1)), mixBuses[0], mixBuses[1], mixBuses[2]); return false;
    case 9: addInto(outputMix.data(), reduce(addressAt(1))); return false;
    // Returns true so that the caller does not add the command's length to the new address.
    case 13: pointer = reduce(addressAt(1)); return true;
    // Uses the second address operand; the first is not read here.
    case 14: output(reduce(addressAt(3))); return false;
    case 17: for (Bus& bus : outputMix) bus.fill(0); return false;
    default: return false;  // 18: nothing
  }
}

void reportBudgetExhausted(uint32_t listAddress) {
  if (g_budgetLogged) return;
  g_budgetLogged = true;
  logMessage(kLogError,
             "AX: command list %08X asks for more work than one frame allows; the rest of it is skipped "
             "(reported once, later lists are cut the same way)",
             listAddress);
}

// Called before the list runs, so the voices of the list that closes a period are counted in the
// next one. List numbers, which also select command logging, start at 1.
void countList() {
  ++g_listCount;
  if (g_listCount % kStatsPeriod != 0) return;
  if (logEnabled(kLogDebug))
    logMessage(kLogDebug, "AX: %u lists, %.1f voices per list", g_listCount, g_voiceCount / 400.0);
  g_voiceCount = 0;
}

}  // namespace

// The buffer is three consecutive channels of big-endian 32-bit samples: left, right, surround.
// The whole range is checked first, so a failure leaves the destination untouched.
bool readBuffers(uint32_t address, std::array<Bus, 3>& destination) {
  const auto bytes = guest::hostSpan(address, 3 * kBufferBytes);
  if (!bytes) {
    logMessage(kLogError, "AX: buffer %08X lies outside guest memory", address);
    return false;
  }
  for (uint32_t n = 0; n < 3; ++n)
    for (uint32_t j = 0; j < kSamplesPerFrame; ++j)
      destination[n][j] = static_cast<int32_t>(guest::readBe32(bytes->data() + n * kBufferBytes + 4 * j));
  return true;
}

bool writeBuffers(uint32_t address, const Bus& left, const Bus& right, const Bus& surround) {
  const auto bytes = guest::hostSpan(address, 3 * kBufferBytes);
  if (!bytes) {
    logMessage(kLogError, "AX: buffer %08X lies outside guest memory", address);
    return false;
  }
  const Bus* channels[3] = {&left, &right, &surround};
  for (uint32_t n = 0; n < 3; ++n)
    for (uint32_t j = 0; j < kSamplesPerFrame; ++j)
      guest::writeBe32(bytes->data() + n * kBufferBytes + 4 * j, static_cast<uint32_t>((*channels[n])[j]));
  return true;
}

// A lone number logs five lists: "120" covers lists 120 to 124, and "120,10" covers 120 to 129.
// The digit test rejects signs and empty fields before any number is read.
LogRange parseLogRange(const char* value) {
  if (!value || !*value) return {};
  const std::vector<std::string_view> fields = switchFields(value);
  const auto digitsOnly = [](std::string_view f) { return !f.empty() && f.find_first_not_of("0123456789") == f.npos; };
  if (fields.size() > 2 || !std::all_of(fields.begin(), fields.end(), digitsOnly)) {
    logMessage(kLogWarn, "PSQT_AX_LOGCMDS=\"%s\" is not FIRST[,COUNT]; command logging stays off",
               logExcerpt(value).c_str());
    return {};
  }
  const SwitchNumber<int64_t> first = readSwitchInteger("PSQT_AX_LOGCMDS", fields[0], 0, UINT32_MAX);
  SwitchNumber<int64_t> count{5};
  if (fields.size() == 2) count = readSwitchInteger("PSQT_AX_LOGCMDS", fields[1], 0, UINT32_MAX);
  if (!first.value || !count.value) return {};
  return {static_cast<uint32_t>(*first.value), static_cast<uint32_t>(*count.value)};
}

void runCommandList(uint32_t listAddress) {
  if (!g_tableBuilt) {
    buildSincTable();
    g_tableBuilt = true;
  }
  countList();

  uint32_t pointer = reduce(listAddress);
  uint32_t rendered = 0;
  g_budget = WorkBudget{kWorkPerList};
  for (uint32_t executed = 0;;) {
    uint16_t w[6] = {};
    // Only the command word is read at first, because its length is not known yet and an end
    // command may be the last word in guest memory.
    if (!readWords(pointer, w, 1)) {
      logMessage(kLogError, "AX: command list %08X runs outside guest RAM at %08X", listAddress, pointer);
      break;
    }
    logCommand(pointer, w[0]);
    if (w[0] == 15) break;
    const uint32_t length = commandLength(w[0]);
    // Without a length the next command cannot be found, so the rest of the list is dropped.
    if (length == 0) {
      logMessage(kLogError, "AX: unknown command %u in list %08X", w[0], listAddress);
      break;
    }
    if (!readWords(pointer, w, length / 2)) {
      logMessage(kLogError, "AX: command list %08X runs outside guest RAM at %08X", listAddress, pointer);
      break;
    }
    if (!execute(w, pointer, rendered)) pointer += length;
    if (g_budget.exhausted) {
      reportBudgetExhausted(listAddress);
      break;
    }
    // Counts executed commands, not bytes, so a jump back into the list cannot loop forever.
    if (++executed == kMaxCommands) {
      logMessage(kLogError, "AX: command list %08X did not end", listAddress);
      break;
    }
  }
  g_voiceCount += rendered;
}

}  // namespace ax
