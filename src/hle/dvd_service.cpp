// The DVD handlers, the request queue and its worker, and the completions.
// A request carries a sequence number; the block remembers the number of its
// newest request, so a completion of a request that was canceled and then
// replaced never touches the block or calls the new request's callback.
#include "hle/dvd_service.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "kestrel/thread.h"
#include "runtime/disc.h"
#include "runtime/guest_call.h"
#include "runtime/hle_registry.h"
#include "runtime/interrupts.h"
#include "runtime/log.h"
#include "runtime/memory.h"

namespace hle {

namespace {

struct Queued {
  DvdRequest request;
  uint64_t sequence = 0;
  bool refused = false;  // failed at submission: nothing is read
};

struct Completion {
  Queued queued;
  bool ok = false;
  std::vector<uint8_t> bytes;
};

// The queue and what goes with it, guarded by `mutex`. Never destroyed: the
// detached worker waits on `wake` until the process ends, and destroying a
// condition variable that a thread waits on blocks the process's exit.
struct Drive {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Queued> queue;
  bool busy = false;
  bool workerStarted = false;
  bool held = false;     // a test holds the worker
  bool stopped = false;  // the held worker waits with a request
  uint64_t nextSequence = 0;
  std::unordered_map<uint32_t, uint64_t> newest;  // block -> sequence of its newest request
};

Drive& drive() {
  static Drive* const d = new Drive;
  return *d;
}

bool g_log = false;

bool latencyOn() {
  static const bool on = dvdLatencyEnabled(std::getenv("PSQT_DVD_LATENCY"));
  return on;
}

int32_t state(uint32_t block) { return static_cast<int32_t>(guest::load32(block + kDvdState)); }
void setState(uint32_t block, int32_t value) { guest::store32(block + kDvdState, static_cast<uint32_t>(value)); }

// On the guest CPU, from the interrupt queue.
void complete(guest::Ctx& ctx, Completion& done) {
  const DvdRequest& r = done.queued.request;
  if (g_log) logMessage(kLogInfo, "dvd irq block %08X state %u cb %08X", r.block, state(r.block), r.callback);
  {
    Drive& d = drive();
    std::lock_guard lock(d.mutex);
    const auto newest = d.newest.find(r.block);
    if (newest == d.newest.end() || newest->second != done.queued.sequence) return;  // replaced
    d.newest.erase(newest);
  }
  if (state(r.block) == kDvdStateCanceled) return;
  bool ok = done.ok;
  if (ok && r.length != 0) {
    const auto destination = guest::hostSpan(r.destination, r.length);
    if (destination) std::copy(done.bytes.begin(), done.bytes.end(), destination->begin());
    ok = destination.has_value();
  }
  if (!ok)
    logMessage(kLogError, "DVD read failed: offset %llx length %x",
               static_cast<unsigned long long>(r.discOffset), r.length);
  guest::store32(r.block + kDvdTransferred, ok ? r.length : 0);
  setState(r.block, ok ? kDvdStateDone : kDvdStateFailed);
  if (r.callback != 0) guest::call(ctx, r.callback, ok ? r.length : 0xFFFFFFFFu, r.block);
}

Completion read(const Queued& queued) {
  Completion done{queued, false, {}};
  if (queued.refused) return done;
  const DvdRequest& r = queued.request;
  done.bytes.assign(r.length, 0);
  done.ok = bootDisc.read(r.discOffset, done.bytes.data(), static_cast<int32_t>(r.length));
  if (latencyOn()) std::this_thread::sleep_for(std::chrono::nanoseconds(dvdLatencyNs(r.length)));
  return done;
}

void worker() {
  Drive& d = drive();
  for (;;) {
    Queued next;
    {
      std::unique_lock lock(d.mutex);
      d.wake.wait(lock, [&] { return !d.queue.empty(); });
      next = d.queue.front();
      d.queue.pop_front();
      d.busy = true;
      d.stopped = d.held;
      d.wake.wait(lock, [&] { return !d.held; });
      d.stopped = false;
    }
    Completion done = read(next);
    if (g_log) logMessage(kLogInfo, "dvd read done block %08X len %X, posting", next.request.block, next.request.length);
    // The buffer moves into the callback without a copy.
    sched::postInterrupt([done = std::move(done)](guest::Ctx& ctx) mutable { complete(ctx, done); });
    std::lock_guard lock(d.mutex);
    d.busy = !d.queue.empty();
  }
}

// Why a request cannot be carried out, or null.
const char* refusal(const DvdRequest& r) {
  if (r.length > kMaxDvdReadLength) return "longer than 24 MiB";
  if (r.length != 0 && !guest::hostSpan(r.destination, r.length)) return "destination outside guest memory";
  return nullptr;
}

// A second request on a block whose first has not completed would replace
// it, and the first completion would be lost: true (logged) when the block's
// previous read has not completed and was not canceled. Guest CPU.
bool refuseBusyBlock(uint32_t block) {
  Drive& d = drive();
  std::lock_guard lock(d.mutex);
  if (!d.newest.contains(block) || state(block) == kDvdStateCanceled) return false;
  logMessage(kLogError, "DVD read on block %08X refused: the block's previous read has not completed", block);
  return true;
}

// Removes the first queued request of the block; true when there was one.
// Under the drive's mutex.
bool unqueue(uint32_t block) {
  std::deque<Queued>& queue = drive().queue;
  const auto found = std::find_if(queue.begin(), queue.end(),
                                  [block](const Queued& q) { return q.request.block == block; });
  if (found == queue.end()) return false;
  Drive& d = drive();
  if (const auto newest = d.newest.find(block); newest != d.newest.end() && newest->second == found->sequence)
    d.newest.erase(newest);
  queue.erase(found);
  return true;
}

// ---- handlers ----

void HLE_DVDReadAsyncPrio(guest::Ctx& ctx) {
  const uint32_t info = ctx.gpr[3], destination = ctx.gpr[4], length = ctx.gpr[5], offset = ctx.gpr[6],
                 callback = ctx.gpr[7];
  // A refused read leaves the block as its pending read needs it.
  if (refuseBusyBlock(info)) {
    ctx.gpr[3] = 0;
    return;
  }
  guest::store32(info + kDvdFileCallback, callback);
  guest::store32(info + kDvdCallback, callback);
  guest::store32(info + kDvdOffset, offset);
  if (logEnabled(kLogDebug))
    logMessage(kLogDebug, "DVDReadAsyncPrio fi=%08X dst=%08X len=%X off=%X", info, destination, length, offset);
  const uint64_t start = guest::load32(info + kDvdFileStart);
  ctx.gpr[3] = submitDvdRequest({info, destination, length, start + offset, callback}) ? 1 : 0;
}

void HLE_DVDReadAbsAsyncPrio(guest::Ctx& ctx) {
  const uint32_t block = ctx.gpr[3];
  if (refuseBusyBlock(block)) {
    ctx.gpr[3] = 0;
    return;
  }
  guest::store32(block + kDvdOffset, ctx.gpr[6]);
  guest::store32(block + kDvdCallback, ctx.gpr[7]);
  ctx.gpr[3] = submitDvdRequest({block, ctx.gpr[4], ctx.gpr[5], ctx.gpr[6], ctx.gpr[7]}) ? 1 : 0;
}

void HLE_DVDGetCommandBlockStatus(guest::Ctx& ctx) { ctx.gpr[3] = guest::load32(ctx.gpr[3] + kDvdState); }

void HLE_DVDGetDriveStatus(guest::Ctx& ctx) {
  Drive& d = drive();
  std::lock_guard lock(d.mutex);
  ctx.gpr[3] = !d.queue.empty() || d.busy ? 1 : 0;
}

void HLE_DVDCancelAsync(guest::Ctx& ctx) {
  const uint32_t block = ctx.gpr[3], callback = ctx.gpr[4];
  {
    std::lock_guard lock(drive().mutex);
    unqueue(block);
  }
  if (state(block) == kDvdStateBusy) setState(block, kDvdStateCanceled);
  if (callback != 0) guest::call(ctx, callback, 0, block);
  ctx.gpr[3] = 1;
}

void HLE_DVDCancel(guest::Ctx& ctx) {
  const uint32_t block = ctx.gpr[3];
  {
    std::lock_guard lock(drive().mutex);
    unqueue(block);
    if (state(block) == kDvdStateBusy) setState(block, kDvdStateCanceled);
  }
  ctx.gpr[3] = 0;
}

void HLE_DVDCheckDisk(guest::Ctx& ctx) { ctx.gpr[3] = 1; }

}  // namespace

int64_t dvdLatencyNs(uint32_t length) {
  return (300 + std::min<int64_t>(length >> 4, 19700)) * 1000;
}

bool dvdLatencyEnabled(const char* value) {
  if (!value) return false;
  const char* p = value;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '+' || *p == '-') ++p;
  if (*p < '0' || *p > '9') return false;
  while (*p == '0') ++p;
  return *p >= '1' && *p <= '9';
}

void holdDvdWorker(bool held) {
  Drive& d = drive();
  std::lock_guard lock(d.mutex);
  d.held = held;
  d.wake.notify_all();
}

bool dvdWorkerStopped() {
  Drive& d = drive();
  std::lock_guard lock(d.mutex);
  return d.stopped;
}

bool submitDvdRequest(const DvdRequest& request) {
  if (refuseBusyBlock(request.block)) return false;
  Drive& d = drive();
  Queued queued{request, 0, false};
  if (const char* why = refusal(request)) {
    logMessage(kLogError, "DVD read of %u bytes at %llx (block %08X) refused: %s", request.length,
               static_cast<unsigned long long>(request.discOffset), request.block, why);
    queued.refused = true;
  }
  const uint32_t block = request.block;
  setState(block, kDvdStateBusy);
  guest::store32(block + kDvdCommand, 1);
  guest::store32(block + kDvdDestination, request.destination);
  guest::store32(block + kDvdLength, request.length);
  guest::store32(block + kDvdTransferred, 0);
  if (g_log)
    logMessage(kLogInfo, "dvd submit block %08X dst %08X len %X off %llX cb %08X", block, request.destination,
               request.length, static_cast<unsigned long long>(request.discOffset), request.callback);
  std::lock_guard lock(d.mutex);
  if (!d.workerStarted) {
    d.workerStarted = true;
    kestrel::spawn_named_thread({"DVD worker"}, [](std::stop_token) { worker(); }).detach();
  }
  queued.sequence = ++d.nextSequence;
  d.newest[block] = queued.sequence;
  d.queue.push_back(queued);
  d.wake.notify_one();
  return true;
}

void initDvd() {
  g_log = std::getenv("PSQT_DVD_LOG") != nullptr;
  registerHandler("DVDReadAsyncPrio", HLE_DVDReadAsyncPrio);
  registerHandler("DVDReadAbsAsyncPrio", HLE_DVDReadAbsAsyncPrio);
  registerHandler("DVDGetCommandBlockStatus", HLE_DVDGetCommandBlockStatus);
  registerHandler("DVDGetDriveStatus", HLE_DVDGetDriveStatus);
  registerHandler("DVDCancelAsync", HLE_DVDCancelAsync);
  registerHandler("DVDCancel", HLE_DVDCancel);
  registerHandler("DVDCheckDisk", HLE_DVDCheckDisk);
}

namespace {
[[maybe_unused]] const bool g_dvdRegistered = (initDvd(), true);
}  // namespace

}  // namespace hle
