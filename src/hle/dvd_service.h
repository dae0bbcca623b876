#pragma once
// The DVD service: the game's asynchronous disc reads, carried out in order on
// one worker thread through the boot disc and finished on the guest CPU from
// the interrupt queue (data copied, command block updated, callback called).
// Threads: handlers and completions on the guest CPU; the worker on its own.
#include <cstdint>

namespace hle {

// Reads above this are refused: a guest length never sizes a host buffer
// beyond it.
inline constexpr uint32_t kMaxDvdReadLength = 0x1800000;

// Command-block words (big-endian guest memory), offsets from the block.
inline constexpr uint32_t kDvdCommand = 0x08;
inline constexpr uint32_t kDvdState = 0x0C;
inline constexpr uint32_t kDvdOffset = 0x10;
inline constexpr uint32_t kDvdLength = 0x14;
inline constexpr uint32_t kDvdDestination = 0x18;
inline constexpr uint32_t kDvdTransferred = 0x20;
inline constexpr uint32_t kDvdCallback = 0x28;
inline constexpr uint32_t kDvdFileStart = 0x30;     // file-information record only
inline constexpr uint32_t kDvdFileCallback = 0x38;  // file-information record only

inline constexpr int32_t kDvdStateDone = 0;
inline constexpr int32_t kDvdStateBusy = 1;
inline constexpr int32_t kDvdStateFailed = -1;
inline constexpr int32_t kDvdStateCanceled = 10;

struct DvdRequest {
  uint32_t block = 0;
  uint32_t destination = 0;
  uint32_t length = 0;
  uint64_t discOffset = 0;
  uint32_t callback = 0;  // 0: none
};

// Registers the seven DVD handlers (a static initialiser does it too).
void initDvd();
// Marks the block busy and queues the read; the worker starts on first use.
// False (logged) when the block's previous read has not completed and was not
// canceled. Guest CPU.
bool submitDvdRequest(const DvdRequest& request);
// The drive-like wait after a read of `length` bytes when PSQT_DVD_LATENCY is
// on: 300 us plus 1 us per 16 bytes, 20 ms at most.
int64_t dvdLatencyNs(uint32_t length);
// Whether a PSQT_DVD_LATENCY value turns the latency on: a leading decimal
// integer other than 0.
bool dvdLatencyEnabled(const char* value);

// A test's hold on the worker: while held, the worker stops with the request
// it has taken, before reading it (the drive stays busy). Any thread.
void holdDvdWorker(bool held);
// Whether the held worker has stopped with a request.
bool dvdWorkerStopped();

}  // namespace hle
