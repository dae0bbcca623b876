// The DSP register file and its mailboxes. The CPU-to-DSP mailbox speaks the
// audio library's start-up and the AX protocol: a command list announced by a
// mail with the high half 0xBABE is mixed by the host AX mixer as soon as its
// address arrives, and answered with a mail.
#include <array>
#include <atomic>
#include <deque>
#include <mutex>

#include "hle/ax_mixer.h"
#include "runtime/audio_hw.h"
#include "runtime/dsp_registers.h"
#include "runtime/interrupts.h"
#include "runtime/log.h"

namespace hw {

namespace {

constexpr uint32_t kAxStartMail = 0x80F3D001;
constexpr uint32_t kAxStartedMail = 0xDCD10000;
constexpr uint32_t kListDoneMail = 0xDCD10001;
constexpr uint16_t kListAnnounce = 0xBABE;

// Halfwords by offset / 2. Atomic: the AI DMA thread reads the stream's.
std::array<std::atomic<uint16_t>, 64> g_mailboxRegs{};

std::mutex g_mailMutex;
std::deque<uint32_t> g_mails;  // DSP to CPU, under g_mailMutex

// The AX mailbox (guest CPU only).
bool g_axMode = false;
bool g_listAnnounced = false;
uint32_t g_previousMail = 0;
uint32_t g_mailLogBudget = 64;

uint32_t mailFromDsp(uint32_t offset, uint32_t size) {
  std::lock_guard lock(g_mailMutex);
  if (g_mails.empty()) return 0;
  const uint32_t m = g_mails.front();
  if (size == 4 || offset == kDspMailFromDspLow) g_mails.pop_front();
  if (size == 4) return m;
  return offset == kDspMailFromDspHigh ? m >> 16 : m & 0xFFFF;
}

void writeCsr(uint16_t value) {
  if (value & 1) resetDspMailQueue();
  const uint16_t old = dspHalf(kDspCsr);
  setDspHalf(kDspCsr, static_cast<uint16_t>((value & 0xFF56) | (old & 0xA8 & ~value)));
}

void mailToDsp() {
  const uint32_t high = dspHalf(kDspMailToDspHigh);
  const uint32_t m = high << 16 | dspHalf(kDspMailToDspLow);
  if (g_axMode) {
    if (high == kListAnnounce) {
      g_listAnnounced = true;
      return;
    }
    if (g_listAnnounced) {
      g_listAnnounced = false;
      ax::runCommandList(m);
      sendDspMail(kListDoneMail);
      return;
    }
  }
  if (g_mailLogBudget > 0) {
    --g_mailLogBudget;
    logMessage(kLogInfo, "mail to DSP %08X", m);
  }
  // The answer to the start-up mail goes out when the mail after it arrives.
  if (g_previousMail == kAxStartMail) {
    sendDspMail(kAxStartedMail);
    g_axMode = true;
  }
  g_previousMail = m;
}

}  // namespace

uint16_t dspHalf(uint32_t offset) { return g_mailboxRegs[(offset & 0x7E) / 2].load(); }
void setDspHalf(uint32_t offset, uint16_t value) { g_mailboxRegs[(offset & 0x7E) / 2].store(value); }
void raiseCsr(uint16_t bits) { setDspHalf(kDspCsr, dspHalf(kDspCsr) | bits); }

uint32_t dspRead(uint16_t offset, uint32_t size) {
  const uint32_t o = offset & 0x7F;
  if (o == kDspMailToDspHigh) {
    // The CPU-to-DSP mailbox never reads as full.
    if (size == 4) return ((uint32_t{dspHalf(0)} << 16) & 0x7FFFFFFF) | dspHalf(2);
    return dspHalf(0) & 0x7FFF;
  }
  if (o == kDspMailFromDspHigh || o == kDspMailFromDspLow) return mailFromDsp(o, size);
  if (o == kDspAramMode) return 1;
  if (size == 4) return uint32_t{dspHalf(o)} << 16 | dspHalf(o + 2);
  return dspHalf(o);
}

void dspWrite(uint16_t offset, uint32_t value, uint32_t size) {
  const uint32_t o = offset & 0x7F;
  if (size == 4) {
    setDspHalf(o, static_cast<uint16_t>(value >> 16));
    setDspHalf((o & 0x7E) + 2, static_cast<uint16_t>(value));
  } else if (o == kDspCsr) {
    writeCsr(static_cast<uint16_t>(value));
    return;
  } else {
    setDspHalf(o, static_cast<uint16_t>(value));
  }
  if (o == kDspAramCount + 2 || (size == 4 && o == kDspAramCount)) {
    runAramDma();
  } else if (o == kDspAiControl && (dspHalf(kDspAiControl) & 0x8000)) {
    startAiDma();
  }
  if (o == kDspMailToDspLow || (size == 4 && o == kDspMailToDspHigh)) mailToDsp();
}

void sendDspMail(uint32_t mail) {
  {
    std::lock_guard lock(g_mailMutex);
    g_mails.push_back(mail);
  }
  sched::postInterrupt([](guest::Ctx& ctx) {
    raiseCsr(kCsrDspInterrupt);
    interruptCallback(kInterruptDsp, 0)(ctx);
  });
}

void resetDspMailQueue() {
  std::lock_guard lock(g_mailMutex);
  g_mails.assign(1, kDspFirstMail);
}

}  // namespace hw
