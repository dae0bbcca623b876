// The SDK's message queue and retrace wait, as the game compiles them in: guest
// code over guest records that blocks and wakes through the host's thread
// calls, with interrupts disabled around each change.
#include "os_layout.h"
#include "os_services.h"
#include "sdk.h"

namespace sample {

using namespace guest::rt;

namespace {

// OSMessageQueue, as the SDK lays it out.
constexpr uint32_t kQueueSend = 0x00;     // thread queue of blocked senders
constexpr uint32_t kQueueReceive = 0x08;  // thread queue of blocked receivers
constexpr uint32_t kMsgArray = 0x10;
constexpr uint32_t kMsgCount = 0x14;
constexpr uint32_t kFirstIndex = 0x18;
constexpr uint32_t kUsedCount = 0x1C;

}  // namespace

// OSInitMessageQueue(queue r3, array r4, count r5)
void osInitMessageQueue(guest::Ctx& ctx) {
  trace(kOSInitMessageQueue);
  const uint32_t queue = ctx.gpr[3];
  for (uint32_t at = 0; at < 0x10; at += 4) store32(queue + at, 0);
  store32(queue + kMsgArray, ctx.gpr[4]);
  store32(queue + kMsgCount, ctx.gpr[5]);
  store32(queue + kFirstIndex, 0);
  store32(queue + kUsedCount, 0);
}

// OSSendMessage(queue r3, message r4, flags r5) -> 1 sent, 0 full (no block)
void osSendMessage(guest::Ctx& ctx) {
  trace(kOSSendMessage);
  const uint32_t queue = ctx.gpr[3], message = ctx.gpr[4], flags = ctx.gpr[5];
  const bool enabled = setEe(ctx, false);
  while (load32(queue + kMsgCount) <= load32(queue + kUsedCount)) {
    if (!(flags & kMessageBlock)) {
      setEe(ctx, enabled);
      ctx.gpr[3] = 0;
      return;
    }
    sleepOn(ctx, queue + kQueueSend);
  }
  const uint32_t used = load32(queue + kUsedCount);
  const uint32_t last = (load32(queue + kFirstIndex) + used) % load32(queue + kMsgCount);
  store32(load32(queue + kMsgArray) + 4 * last, message);
  store32(queue + kUsedCount, used + 1);
  wakeup(ctx, queue + kQueueReceive);
  setEe(ctx, enabled);
  ctx.gpr[3] = 1;
}

// OSReceiveMessage(queue r3, out r4 (may be 0), flags r5) -> 1 received, 0 empty
void osReceiveMessage(guest::Ctx& ctx) {
  trace(kOSReceiveMessage);
  const uint32_t queue = ctx.gpr[3], out = ctx.gpr[4], flags = ctx.gpr[5];
  const bool enabled = setEe(ctx, false);
  while (load32(queue + kUsedCount) == 0) {
    if (!(flags & kMessageBlock)) {
      setEe(ctx, enabled);
      ctx.gpr[3] = 0;
      return;
    }
    sleepOn(ctx, queue + kQueueReceive);
  }
  const uint32_t first = load32(queue + kFirstIndex);
  if (out != 0) store32(out, load32(load32(queue + kMsgArray) + 4 * first));
  store32(queue + kFirstIndex, (first + 1) % load32(queue + kMsgCount));
  store32(queue + kUsedCount, load32(queue + kUsedCount) - 1);
  wakeup(ctx, queue + kQueueSend);
  setEe(ctx, enabled);
  ctx.gpr[3] = 1;
}

// VIWaitForRetrace: sleeps until the retrace handler has counted one more field.
void viWaitForRetrace(guest::Ctx& ctx) {
  trace(kVIWaitForRetrace);
  const bool enabled = setEe(ctx, false);
  const uint32_t count = load32(kRetraceCount);
  while (load32(kRetraceCount) == count) sleepOn(ctx, kRetraceQueue);
  setEe(ctx, enabled);
}

// VISetPostRetraceCallback(callback r3) -> the previous one
void viSetPostRetraceCallback(guest::Ctx& ctx) {
  trace(kVISetPostRetraceCallback);
  const bool enabled = setEe(ctx, false);
  const uint32_t previous = load32(kPostRetraceCallback);
  store32(kPostRetraceCallback, ctx.gpr[3]);
  setEe(ctx, enabled);
  ctx.gpr[3] = previous;
}

}  // namespace sample
