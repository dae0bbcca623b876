#pragma once
// Where the console side's sound leaves: the one installed audio output, and
// the optional WAV dump ("PSQT_WAV") of every block the audio DMA produces.
// Blocks are interleaved signed 16-bit stereo frames, left first, host order.
#include <cstdint>
#include <mutex>
#include <string>

#include "util/file_util.h"

struct AudioSink {
  void (*push)(const int16_t* frames, uint32_t frameCount);  // queues for playback
  uint32_t (*queued)();                                       // frames still waiting
  uint32_t sampleRate;                                        // 32000
};

// The installed sink, replaced atomically; null until one is installed. The
// record must outlive every reader (installers pass a static one).
void setAudioSink(const AudioSink* sink);
const AudioSink* getAudioSink();

// Appends the block to the PSQT_WAV dump; nothing when that is unset or the
// file cannot be created. Audio DMA thread.
void appendWavDump(const int16_t* frames, uint32_t frameCount);

// A WAV file (PCM, 2 channels, 32000 Hz, 16 bits) that is complete after
// every append: the frames go first, then the header is rewritten for the new
// total, so a file cut at any moment still opens. Stops growing (with a
// warning) before its sizes would pass 2 GiB.
class WavDump {
 public:
  // Creates (truncates) the file with an empty WAV; false leaves it closed.
  bool open(const std::string& utf8Path);
  bool isOpen() const { return file_ != nullptr; }
  void append(const int16_t* frames, uint32_t frameCount);
  uint32_t frameCount() const { return frames_; }

  static constexpr uint32_t kHeaderSize = 44;
  static constexpr uint32_t kMaxFrames = (0x7FFFFFFFu - kHeaderSize) / 4;

 private:
  void writeHeader();

  IoStreamHandle file_;
  uint32_t frames_ = 0;
  bool full_ = false;
};
