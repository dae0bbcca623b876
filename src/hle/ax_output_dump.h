#pragma once
// The raw dump of every mixed AX frame ("PSQT_WAV_DSP"): 160 stereo frames of
// little-endian s16 per output command, left first, no header.
// Threads: the guest CPU only (the AX mixer).
#include <cstdint>
#include <string>

#include "util/file_util.h"

namespace ax {

class OutputDump {
 public:
  // Creates (truncates) the file; false leaves the dump off.
  bool open(const std::string& utf8Path);
  bool isOpen() const { return file_ != nullptr; }
  // One guest output frame: 160 x (big-endian R+S, big-endian L-S).
  void append(const uint8_t* guestFrame);

 private:
  IoStreamHandle file_;
};

// The process-wide dump, opened from "PSQT_WAV_DSP" on the first output.
OutputDump& outputDump();

}  // namespace ax
