#pragma once
// What the loaded files' own tables say about native code: call stacks walked
// with their unwind tables, and names and source lines from their symbol and
// line tables (local functions too, which the dynamic linker never sees).
// Reads files and allocates: never from a signal handler. Any thread; calls
// take turns.
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Enough for the machine's DWARF-numbered general registers.
inline constexpr int kCapturedRegisters = 33;

// A thread as a sample caught it: its registers and a copy of the top of its
// stack. The walk reads nothing else of the thread's memory.
struct StackCapture {
  int tid = 0;
  uint64_t pc = 0;                          // the interrupted instruction
  uint64_t regs[kCapturedRegisters] = {};   // by DWARF number, from 0
  int regCount = 0;
  uintptr_t stackAt = 0;                    // address of stack[0]
  std::size_t stackBytes = 0;
  const unsigned char* stack = nullptr;
};

// Fills frames with the capture's pc, then the return addresses outward, as
// far as the unwind tables and the copied stack reach (at most `max`);
// returns the count, at least 1 when max is. One frame reads no tables.
int walkCapturedStack(const StackCapture& capture, uint64_t* frames, int max);

// The (mangled) name of the symbol holding a code address; false when no
// loaded file's symbol table covers it.
bool codeSymbol(uint64_t address, std::string* name);
// The source file and line of a code address; false without a line table.
bool codeLine(uint64_t address, std::string* file, unsigned* line);

}  // namespace platform
