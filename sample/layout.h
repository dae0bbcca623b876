#pragma once
// Where the sample game's code and data sit in guest memory. The DOL maker
// lays the executable out from these, and the module's function table and
// symbols name the same addresses, as a recompiled game's would.
#include <cstdint>

namespace sample {

// .text: one 64-byte slot per function.
inline constexpr uint32_t kTextBase = 0x80003100;
inline constexpr uint32_t kFunctionSlot = 0x40;
inline constexpr uint32_t fn(uint32_t slot) { return kTextBase + slot * kFunctionSlot; }

inline constexpr uint32_t kStart = fn(0);  // the DOL's entry point
inline constexpr uint32_t kMain = fn(1);
inline constexpr uint32_t kFillBuffer = fn(2);
inline constexpr uint32_t kCopyBuffer = fn(3);
inline constexpr uint32_t kSumTable = fn(4);
inline constexpr uint32_t kReadWord = fn(5);
inline constexpr uint32_t kWriteHalf = fn(6);
inline constexpr uint32_t kGetInterruptHandler = fn(7);
inline constexpr uint32_t kRetraceHandler = fn(8);
inline constexpr uint32_t kSinitBoot = fn(9);
inline constexpr uint32_t kSinitTable = fn(10);
inline constexpr uint32_t kWarmUp = fn(11);
// The return addresses of warmUp's two calls (what its bl instructions leave in lr).
inline constexpr uint32_t kWarmUpFillReturn = kWarmUp + 0x14;
inline constexpr uint32_t kWarmUpCopyReturn = kWarmUp + 0x28;
inline constexpr uint32_t kFunctionCount = 12;
inline constexpr uint32_t kTextSize = kFunctionCount * kFunctionSlot;

// .data: the number table main sums, the retrace counter, then the sum.
inline constexpr uint32_t kDataBase = 0x80100000;
inline constexpr uint32_t kTable = kDataBase;
inline constexpr uint32_t kTableValues[] = {3, 1, 4, 1, 5, 9, 2, 6};
inline constexpr uint32_t kTableCount = 8;
inline constexpr uint32_t kRetraceCount = kDataBase + 0x20;
inline constexpr uint32_t kTableSum = kDataBase + 0x24;  // warmUp's result, kept by main
inline constexpr uint32_t kDataSize = 0x40;

// .bss: the work buffer main fills and copies.
inline constexpr uint32_t kBssBase = 0x80100040;
inline constexpr uint32_t kBssSize = 0x1000;
inline constexpr uint32_t kBuffer = kBssBase;
inline constexpr uint32_t kBufferHalf = 0x40;
inline constexpr uint8_t kFillByte = 0xA5;

inline constexpr uint32_t kStackTop = 0x81700000;

// The console's interrupt numbers the sample installs handlers for.
inline constexpr uint32_t kInterruptPiVi = 24;

}  // namespace sample
