#pragma once
// Builders that lay out AX mixer input in a guest RAM image: command lists,
// voice parameter blocks, buffer triples and ARAM samples; and readers for
// what the mixer leaves there. Header-only so the bench can use them too.
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "hle/ax_aram.h"
#include "hle/ax_mixer.h"
#include "runtime/memory.h"

namespace axtest {

// Guest addresses the tests and the bench lay their data at (all in MEM1).
inline constexpr uint32_t kListAddress = 0x80100000;
// Room for a list of 4096 of the longest commands before the data.
inline constexpr uint32_t kSetupTable = 0x80110000;
inline constexpr uint32_t kMainOut = 0x80111000;
inline constexpr uint32_t kAuxAOut = 0x80112000;
inline constexpr uint32_t kAuxBOut = 0x80113000;
inline constexpr uint32_t kReturnBuffer = 0x80114000;
inline constexpr uint32_t kOutputFrame = 0x80116000;
inline constexpr uint32_t kUpdateList = 0x80117000;
inline constexpr uint32_t kFirstBlock = 0x80120000;
inline constexpr uint32_t kBlockStride = 0x100;
inline constexpr uint32_t kImageBytes = 0x40000;  // everything above, blocks included

inline uint8_t* guestBytes(uint32_t address, uint32_t length) {
  guest::initMemory();
  auto span = guest::hostSpan(address, length);
  if (!span) throw std::out_of_range("test data outside guest RAM");
  return span->data();
}
inline void put16(uint32_t address, uint16_t v) { guest::writeBe16(guestBytes(address, 2), v); }
inline void put32(uint32_t address, uint32_t v) { guest::writeBe32(guestBytes(address, 4), v); }
inline uint16_t get16(uint32_t address) { return guest::readBe16(guestBytes(address, 2)); }
inline uint32_t get32(uint32_t address) { return guest::readBe32(guestBytes(address, 4)); }

// Zeroes the areas the builders use and forgets every voice's host state.
inline void resetImage() {
  std::memset(guestBytes(kListAddress, kImageBytes), 0, kImageBytes);
  ax::voiceStates.clear();
}

// A command list as the game writes it: big-endian command numbers and operands.
class CommandList {
 public:
  CommandList& setup(uint32_t table) { return op(0, table); }
  CommandList& addBuffers(uint32_t address, uint16_t main, uint16_t auxA, uint16_t auxB) {
    return op(1, address).words({main, auxA, auxB});
  }
  CommandList& voiceList(uint32_t head) { return op(2, head); }
  CommandList& processVoices() { return op(3); }
  CommandList& auxA(uint32_t send, uint32_t ret) { return op(4, send).addr(ret); }
  CommandList& auxB(uint32_t send, uint32_t ret, uint16_t number = 5) { return op(number, send).addr(ret); }
  CommandList& storeMain(uint32_t address) { return op(6, address); }
  CommandList& addToOutput(uint32_t address) { return op(9, address); }
  CommandList& jump(uint32_t address) { return op(13, address); }
  CommandList& output(uint32_t address) { return op(14, 0).addr(address); }
  CommandList& end() { return op(15); }
  CommandList& clearOutput() { return op(17, 0); }
  CommandList& nop() { return op(18, 0).addr(0); }
  CommandList& raw(uint16_t word) { return words({word}); }

  // The standard frame of the golden tests: buses from the setup table, the
  // voices, then all nine buses out to guest buffers.
  CommandList& mixAndStoreAll(uint32_t head) {
    return setup(kSetupTable).voiceList(head).processVoices().storeMain(kMainOut)
        .auxA(kAuxAOut, 0).auxB(kAuxBOut, 0).end();
  }

  size_t byteSize() const { return 2 * w_.size(); }
  void place(uint32_t address = kListAddress) const {
    uint8_t* p = guestBytes(address, static_cast<uint32_t>(byteSize()));
    for (size_t i = 0; i < w_.size(); ++i) guest::writeBe16(p + 2 * i, w_[i]);
  }

 private:
  CommandList& op(uint16_t number) { return words({number}); }
  CommandList& op(uint16_t number, uint32_t address) { return op(number).addr(address); }
  CommandList& addr(uint32_t a) { return words({static_cast<uint16_t>(a >> 16), static_cast<uint16_t>(a)}); }
  CommandList& words(std::initializer_list<uint16_t> ws) {
    w_.insert(w_.end(), ws);
    return *this;
  }
  std::vector<uint16_t> w_;
};

// A voice parameter block; fields as the mixer reads them.
struct VoiceBlock {
  ax::ParamBlock b;

  VoiceBlock() {
    b.word[ax::pb::kState] = ax::pb::kRunning;
    b.word[ax::pb::kEnvelope] = 0x7FFF;
    b.word[ax::pb::kCutoffSelect] = 2;
    b.setU32(ax::pb::kRatio, 0x10000);
  }
  VoiceBlock& next(uint32_t a) { b.setU32(ax::pb::kNext, a); return *this; }
  VoiceBlock& state(uint16_t s) { b.word[ax::pb::kState] = s; return *this; }
  VoiceBlock& format(uint16_t f) { b.word[ax::pb::kFormat] = f; return *this; }
  VoiceBlock& resampler(uint16_t kind, uint32_t ratio, uint16_t select = 2) {
    b.word[ax::pb::kResampler] = kind;
    b.setU32(ax::pb::kRatio, ratio);
    b.word[ax::pb::kCutoffSelect] = select;
    return *this;
  }
  VoiceBlock& addresses(uint32_t current, uint32_t end, uint32_t loop, bool looping) {
    b.setU32(ax::pb::kCurrentAddress, current);
    b.setU32(ax::pb::kEndAddress, end);
    b.setU32(ax::pb::kLoopAddress, loop);
    b.word[ax::pb::kLoopFlag] = looping ? 1 : 0;
    return *this;
  }
  // Pair index in block order: buses 0, 1, 3, 4, 6, 7, 8, 2, 5.
  VoiceBlock& volume(uint32_t pair, uint16_t volume, int16_t delta = 0) {
    b.word[ax::pb::kVolumes + 2 * pair] = volume;
    b.word[ax::pb::kVolumes + 2 * pair + 1] = static_cast<uint16_t>(delta);
    return *this;
  }
  VoiceBlock& envelope(uint16_t v, int16_t delta = 0) {
    b.word[ax::pb::kEnvelope] = v;
    b.word[ax::pb::kEnvelopeDelta] = static_cast<uint16_t>(delta);
    return *this;
  }
  VoiceBlock& updates(uint32_t list, std::initializer_list<uint16_t> counts) {
    b.setU32(ax::pb::kUpdateList, list);
    uint32_t i = 0;
    for (uint16_t c : counts) b.word[ax::pb::kUpdateCounts + i++] = c;
    return *this;
  }

  void place(uint32_t address) const {
    uint8_t* p = guestBytes(address, ax::kParamBlockBytes);
    for (uint32_t i = 0; i < ax::kParamBlockWords; ++i) guest::writeBe16(p + 2 * i, b.word[i]);
  }
};

inline ax::ParamBlock readBlock(uint32_t address) {
  const uint8_t* p = guestBytes(address, ax::kParamBlockBytes);
  ax::ParamBlock block;
  for (uint32_t i = 0; i < ax::kParamBlockWords; ++i) block.word[i] = guest::readBe16(p + 2 * i);
  return block;
}

// Parameter updates (word index, value) laid out as one list.
inline void placeUpdates(uint32_t address, const std::vector<std::pair<uint16_t, uint16_t>>& updates) {
  for (size_t i = 0; i < updates.size(); ++i) {
    put16(address + static_cast<uint32_t>(4 * i), updates[i].first);
    put16(address + static_cast<uint32_t>(4 * i + 2), updates[i].second);
  }
}

// Nine (start, delta) records for command 0.
inline void placeSetupTable(uint32_t address, const uint32_t (&start)[9], const int16_t (&delta)[9]) {
  for (uint32_t k = 0; k < 9; ++k) {
    put32(address + 6 * k, start[k]);
    put16(address + 6 * k + 4, static_cast<uint16_t>(delta[k]));
  }
}

inline void placeTriple(uint32_t address, const std::array<ax::Bus, 3>& t) {
  for (uint32_t n = 0; n < 3; ++n)
    for (uint32_t j = 0; j < ax::kSamplesPerFrame; ++j) put32(address + 640 * n + 4 * j, static_cast<uint32_t>(t[n][j]));
}
inline std::array<ax::Bus, 3> readTriple(uint32_t address) {
  std::array<ax::Bus, 3> t{};
  for (uint32_t n = 0; n < 3; ++n)
    for (uint32_t j = 0; j < ax::kSamplesPerFrame; ++j) t[n][j] = static_cast<int32_t>(get32(address + 640 * n + 4 * j));
  return t;
}

inline void placeAram(uint32_t offset, const std::vector<uint8_t>& bytes) {
  if (uint64_t{offset} + bytes.size() > hw::kAramSize) throw std::out_of_range("samples outside ARAM");
  std::memcpy(hw::aram() + offset, bytes.data(), bytes.size());
}

}  // namespace axtest
