/*
 * Keeps the process-wide pointer to the audio output and writes the optional WAV dump.
 * appendWavDump reads the path once, opens the file at the first block and hands blocks to
 * WavDump::append under a mutex. append places samples by the running frame count and then
 * rewrites the header from the same count, so both must advance together.
 */
#include "hle/audio_sink.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/log.h"

namespace {

std::atomic<const AudioSink*> g_sink{nullptr};

void putLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void putLe32(uint8_t* p, uint32_t v) {
  putLe16(p, static_cast<uint16_t>(v));
  putLe16(p + 2, static_cast<uint16_t>(v >> 16));
}

}  // namespace

void setAudioSink(const AudioSink* sink) { g_sink.store(sink); }
const AudioSink* getAudioSink() { return g_sink.load(); }

bool WavDump::open(const std::string& utf8Path) {
  file_ = open_file(path_from_utf8(utf8Path), "wb+");
  if (!file_) return false;
  frames_ = 0;
  full_ = false;
  writeHeader();
  return true;
}

void WavDump::writeHeader() {
  uint8_t h[kHeaderSize];
  const uint32_t dataBytes = frames_ * 4;
  std::memcpy(h, "RIFF", 4);
  // The RIFF size leaves out its own 8 bytes: 44 - 8 = 36 plus the data.
  putLe32(h + 4, 36 + dataBytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  putLe32(h + 16, 16);
  putLe16(h + 20, 1);
  putLe16(h + 22, 2);
  putLe32(h + 24, 32000);
  putLe32(h + 28, 128000);
  putLe16(h + 32, 4);
  putLe16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  putLe32(h + 40, dataBytes);
  write_at(file_.get(), 0, h, sizeof h);
}

void WavDump::append(const int16_t* frames, uint32_t frameCount) {
  if (!file_ || full_) return;
  // Subtracting from the limit cannot wrap, as frames_ never exceeds kMaxFrames, while adding
  // frameCount could. A block that does not fit is dropped whole.
  if (frameCount > kMaxFrames - frames_) {
    full_ = true;
    logMessage(kLogWarn, "WAV dump: 2 GiB reached, later audio is not dumped");
    return;
  }
  std::vector<uint8_t> bytes(size_t{frameCount} * 4);
  for (uint32_t i = 0; i < frameCount * 2; ++i) putLe16(&bytes[2 * i], static_cast<uint16_t>(frames[i]));
  // Write errors are not reported: the dump is a diagnostic only. The frames
  // reach the file before the header that counts them.
  write_at(file_.get(), kHeaderSize + uint64_t{frames_} * 4, bytes.data(), bytes.size());
  frames_ += frameCount;
  writeHeader();
  SDL_FlushIO(file_.get());
}

void appendWavDump(const int16_t* frames, uint32_t frameCount) {
  static const char* const path = std::getenv("PSQT_WAV");
  if (!path) return;
  static std::mutex mutex;
  // Never destroyed: the audio thread may still append while the process ends.
  static auto* const dump = new WavDump;
  static bool failed = false;
  std::lock_guard lock(mutex);
  // One failed open is final, so later blocks do not retry the file.
  if (failed) return;
  if (!dump->isOpen() && !dump->open(path)) {
    failed = true;
    return;
  }
  dump->append(frames, frameCount);
}
