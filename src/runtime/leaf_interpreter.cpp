// Leaf modules: tiny run-time loaded functions that nothing compiled. They
// only build constants and move registers, so six instruction forms suffice.
#include "runtime/code_regions.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/processor.h"

namespace guest {

namespace {

constexpr uint32_t kBlr = 0x4E800020;
constexpr int kMaxInstructions = 64;

constexpr uint32_t field(uint32_t word, int shift) { return (word >> shift) & 31; }

// Relative branch without link or absolute flag: opcode 18, low two bits 0.
bool isPlainBranch(uint32_t word) { return word >> 26 == 18 && (word & 3) == 0; }

int32_t branchDisplacement(uint32_t word) {
  return static_cast<int32_t>((word & 0x03FFFFFFu) << 6) >> 6;
}

// One arithmetic instruction; false for a form the interpreter does not know.
bool execute(Ctx* ctx, uint32_t word) {
  const uint32_t d = field(word, 21), a = field(word, 16), b = field(word, 11);
  const uint32_t imm = word & 0xFFFF;
  const uint32_t base = a == 0 ? 0 : ctx->gpr[a];
  switch (word >> 26) {
    case 14:  // addi
      ctx->gpr[d] = base + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(imm)));
      return true;
    case 15:  // addis
      ctx->gpr[d] = base + (imm << 16);
      return true;
    case 24:  // ori: rS in the rD field, result to rA
      ctx->gpr[a] = ctx->gpr[d] | imm;
      return true;
    case 31:  // or without record bit, which is also mr
      if ((word & 0x7FF) != 0x378) return false;
      ctx->gpr[a] = ctx->gpr[d] | ctx->gpr[b];
      return true;
    default:
      return false;
  }
}

}  // namespace

void runLeafInterpreter(Ctx* ctx, uint32_t entry) {
  uint32_t address = entry;
  for (int executed = 0; executed < kMaxInstructions; ++executed) {
    const uint32_t word = load32(address);
    if (isPlainBranch(word)) {
      address += static_cast<uint32_t>(branchDisplacement(word));
      continue;
    }
    if (word == kBlr) return;
    if (!execute(ctx, word)) {
      logMessage(kLogFatal, "leaf interpreter: unsupported instruction %08X at %08X (entered at %08X)",
                 word, address, entry);
      trap(ctx, address, "leaf interpreter");
    }
    address += 4;
  }
  logMessage(kLogFatal, "leaf interpreter: no blr within 64 instructions from %08X", entry);
  trap(ctx, entry, "leaf interpreter");
}

}  // namespace guest
