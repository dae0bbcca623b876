/*
 * Answers guest SDK calls and hooks on the host. Each handler takes its arguments from the guest
 * registers, r3 first, and initOsMisc ties it to the name it is registered under. A static
 * initialiser runs that registration, and two counters that last across calls keep the diagnostic
 * logging short.
 */
#include "runtime/os_misc.h"

#include <cstdlib>
#include <string>

#include "gx/game_hooks.h"
#include "runtime/hle_registry.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/processor.h"

namespace hle {

namespace {

constexpr uint32_t kMaxPanicText = 256;
constexpr uint32_t kThpLogLines = 20;
constexpr uint32_t kArgLogCalls = 50;

// Guest CPU only: no lock.
uint32_t g_thpLines = 0;
uint32_t g_argLogCalls = 0;

// A NUL-terminated guest string, at most kMaxPanicText characters; "" for null.
std::string guestString(uint32_t address) {
  std::string text;
  if (address == 0) return text;
  // The cap ends the read when the guest text has no terminator.
  for (uint32_t i = 0; i < kMaxPanicText; ++i) {
    const char c = static_cast<char>(guest::load8(address + i));
    if (c == 0) break;
    text += c;
  }
  return text;
}

void HLE___OSInitAudioSystem(guest::Ctx&) {}

// The message is logged as the guest's unexpanded format string, so r6 and r7, its first
// arguments, follow in hex.
void HLE_OSPanic(guest::Ctx& ctx) {
  const std::string file = guestString(ctx.gpr[3]);
  const std::string message = guestString(ctx.gpr[5]);
  logMessage(kLogFatal, "guest OSPanic %s:%u: %s (r6=%08X r7=%08X)", file.c_str(), ctx.gpr[4],
             message.c_str(), ctx.gpr[6], ctx.gpr[7]);
  guest::trap(&ctx, ctx.lr, "OSPanic");
}

void HLE_ThpDecodeResult(guest::Ctx& ctx) {
  static const bool thpLog = std::getenv("PSQT_THP_LOG") != nullptr;
  // Comes before the log check, so it runs on each call whether or not logging is on.
  skipIntroMovie();
  if (!thpLog || g_thpLines >= kThpLogLines) return;
  ++g_thpLines;
  const uint32_t file = ctx.gpr[4];
  logMessage(kLogInfo, "THPVideoDecode(file %08X, Y %08X, U %08X) -> %d; data %08X %08X %08X %08X", file,
             ctx.gpr[5], ctx.gpr[6], static_cast<int32_t>(ctx.gpr[3]), guest::peek32(file),
             guest::peek32(file + 4), guest::peek32(file + 8), guest::peek32(file + 12));
}

void HLE_ArgLog(guest::Ctx& ctx) {
  // Past the first 50 calls nothing is read through r3; until then it must hold a guest address
  // with sixteen readable bytes.
  if (g_argLogCalls++ < kArgLogCalls) {
    const uint32_t a = ctx.gpr[3];
    logMessage(kLogInfo,
               "call from %08X: r3 %08X r4 %08X r5 %08X r6 %08X r7 %08X [r3] %08X %08X %08X %08X", ctx.lr,
               a, ctx.gpr[4], ctx.gpr[5], ctx.gpr[6], ctx.gpr[7], guest::load32(a), guest::load32(a + 4),
               guest::load32(a + 8), guest::load32(a + 12));
  }
  ctx.gpr[0] = 0;
}

// The comma expression turns the void call into a value that can initialise a constant.
[[maybe_unused]] const bool g_osMiscRegistered = (initOsMisc(), true);

}  // namespace

void initOsMisc() {
  registerHandler("__OSInitAudioSystem", HLE___OSInitAudioSystem);
  registerHandler("OSPanic", HLE_OSPanic);
  registerHandler("ThpDecodeResult", HLE_ThpDecodeResult);
  registerHandler("ArgLog", HLE_ArgLog);
  registerHandler("memset", HLE_memset);
  registerHandler("memcpy", HLE_memcpy);
  registerHandler("memmove", HLE_memmove);
}

}  // namespace hle
