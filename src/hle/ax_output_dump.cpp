#include "hle/ax_output_dump.h"

#include <cstdlib>

#include "hle/ax_voice.h"

namespace ax {

bool OutputDump::open(const std::string& utf8Path) {
  file_ = open_file(path_from_utf8(utf8Path), "wb");
  return file_ != nullptr;
}

void OutputDump::append(const uint8_t* guestFrame) {
  if (!file_) return;
  uint8_t out[kSamplesPerFrame * 4];
  for (uint32_t j = 0; j < kSamplesPerFrame; ++j) {
    // The guest frame holds (R + S, L - S); the dump puts the second value first.
    const uint8_t* frame = guestFrame + 4 * j;
    out[4 * j + 0] = frame[3];
    out[4 * j + 1] = frame[2];
    out[4 * j + 2] = frame[1];
    out[4 * j + 3] = frame[0];
  }
  // Write errors are not reported: the dump is a diagnostic only.
  write_exact(file_.get(), out, sizeof out);
  SDL_FlushIO(file_.get());
}

OutputDump& outputDump() {
  static OutputDump dump = [] {
    OutputDump d;
    if (const char* path = std::getenv("PSQT_WAV_DSP"); path && *path) d.open(path);
    return d;
  }();
  return dump;
}

}  // namespace ax
