#pragma once
// The sample's guest functions and the host functions they call. Each guest
// function runs on the context of the guest thread that calls it, as
// generated code does.
#include "runtime/module_rt.h"

namespace sample {

// Indices into the host-function table: the order of kHostFunctionNames.
enum HostFunctionIndex : uint32_t {
  kHostMemset,
  kHostMemcpy,
  kHostOverlayLoaded,
  kHostOverlayFree,
  kHostOSCreateThread,
  kHostOSResumeThread,
  kHostOSSuspendThread,
  kHostOSSleepThread,
  kHostOSWakeupThread,
  kHostOSExitThread,
  kHostOSCancelThread,
  kHostOSYieldThread,
  kHostOSSetThreadPriority,
  kHostOSDisableScheduler,
  kHostOSEnableScheduler,
  kHostCARDInit,
  kHostCARDProbeEx,
  kHostCARDMount,
  kHostCARDCheck,
  kHostCARDGetSerialNo,
  kHostCARDFreeBlocks,
  kHostCARDCreateAsync,
  kHostCARDWriteAsync,
  kHostCARDReadAsync,
  kHostCARDGetStatus,
  kHostCARDSetStatusAsync,
  kHostCARDClose,
  kHostCARDDelete,
  kHostCARDRenameAsync,
  kHostCARDOpen,
  kHostCARDRead,
  kHostOSSetAlarm,
  kHostOSSetPeriodicAlarm,
  kHostOSCancelAlarm,
  kHostMemmove,
  kHostPADInit,
  kHostPADRead,
  kHostPADControlMotor,
  kHostDVDReadAsyncPrio,
  kHostDVDCancelAsync,
  kHostDVDGetCommandBlockStatus,
  kHostArgLog,
  kHostThpDecodeResult,
  kHostWideScreenPoint,
  kHostCameraFov,
  kHostFrameQueueTop,
  kHostGXKestrelBeginOffscreen,
  kHostGXKestrelEndOffscreen,
  kHostFunctionCount
};
extern const char* const kHostFunctionNames[kHostFunctionCount];

void start(guest::Ctx& ctx);
void gameMain(guest::Ctx& ctx);
void fillBuffer(guest::Ctx& ctx);
void copyBuffer(guest::Ctx& ctx);
void sumTable(guest::Ctx& ctx);
void readWord(guest::Ctx& ctx);
void writeHalf(guest::Ctx& ctx);
void getInterruptHandler(guest::Ctx& ctx);
void retraceHandler(guest::Ctx& ctx);
void sinitBoot(guest::Ctx& ctx);
void sinitTable(guest::Ctx& ctx);
void warmUp(guest::Ctx& ctx);

}  // namespace sample
