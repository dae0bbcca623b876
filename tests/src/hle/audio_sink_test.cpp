#include "hle/audio_sink.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/disc_images.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24;
}

// Frame i of block n, both channels different.
std::vector<int16_t> block(uint32_t n, uint32_t frames) {
  std::vector<int16_t> samples(2 * frames);
  for (uint32_t i = 0; i < frames; ++i) {
    samples[2 * i] = static_cast<int16_t>(n * 1000 + i);
    samples[2 * i + 1] = static_cast<int16_t>(-static_cast<int32_t>(n * 1000 + i));
  }
  return samples;
}

// Catches a header whose sizes or format fields are wrong, and frames that
// lose their order or byte order.
TEST(WavDump, HeaderCountsEveryBlock) {
  qvtest::TempDir dir;
  WavDump dump;
  ASSERT_TRUE(dump.open((dir / "a.wav").string()));
  dump.append(block(1, 160).data(), 160);
  std::vector<uint8_t> bytes = qvtest::readBytes(dir / "a.wav");
  ASSERT_EQ(bytes.size(), 684u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 16), std::string("RIFF\xA4\x02\0\0WAVEfmt ", 16));
  EXPECT_EQ(le32(bytes, 4), 676u);
  EXPECT_EQ(le32(bytes, 16), 16u);
  EXPECT_EQ(le32(bytes, 20), 1u | 2u << 16);  // PCM, two channels
  EXPECT_EQ(le32(bytes, 24), 32000u);
  EXPECT_EQ(le32(bytes, 28), 128000u);
  EXPECT_EQ(le32(bytes, 32), 4u | 16u << 16);
  EXPECT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 40), "data");
  EXPECT_EQ(le32(bytes, 40), 640u);
  EXPECT_EQ(le32(bytes, 44), 1000u | 0xFC18u << 16);  // left 1000, right -1000
  dump.append(block(2, 8).data(), 8);
  bytes = qvtest::readBytes(dir / "a.wav");
  EXPECT_EQ(bytes.size(), 684u + 32);
  EXPECT_EQ(le32(bytes, 40), 672u);
  EXPECT_EQ(le32(bytes, 684), 2000u | 0xF830u << 16);
}

TEST(WavDump, UncreatableFileStaysOff) {
  qvtest::TempDir dir;
  WavDump dump;
  EXPECT_FALSE(dump.open((dir / "missing" / "a.wav").string()));
  dump.append(block(1, 8).data(), 8);
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(AudioSink, RegistryHoldsTheInstalledSink) {
  EXPECT_EQ(getAudioSink(), nullptr);
  static const AudioSink sink{[](const int16_t*, uint32_t) {}, [] { return 0u; }, 32000};
  setAudioSink(&sink);
  EXPECT_EQ(getAudioSink(), &sink);
  setAudioSink(nullptr);
}

// Catches a dump that is only valid once closed: a writer killed at
// arbitrary moments leaves a file that Python's wave module opens, with
// the frames it counts intact (a spread of them is checked).
TEST(WavDump, FileCutAtAnyMomentStillOpens) {
  qvtest::TempDir dir;
  for (int run = 0; run < 4; ++run) {
    const fs::path wav = dir / ("cut" + std::to_string(run) + ".wav");
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      WavDump dump;
      if (!dump.open(wav.string())) _exit(1);
      // About the audio DMA's pace, so the file stays small.
      for (uint32_t n = 0;; ++n) {
        dump.append(block(n % 30, 160).data(), 160);
        usleep(500);
      }
    }
    ASSERT_GT(pid, 0);
    // Cut once the writer is under way: after its first blocks, at a different moment each run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const auto started = [&] {
      std::error_code error;
      const auto size = fs::file_size(wav, error);
      return !error && size >= 44 + 4 * 160 * 4;
    };
    while (!started() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(3 + 7 * run));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    const std::string check =
        "python3 -c \"import sys, wave, struct\n"
        "w = wave.open(sys.argv[1])\n"
        "n = w.getnframes()\n"
        "data = w.readframes(n)\n"
        "assert n > 0 and len(data) == 4 * n, (n, len(data))\n"
        "for i in list(range(0, n, 61)) + [n - 1]:\n"
        "    b, k = divmod(i, 160)\n"
        "    v = (b % 30) * 1000 + k\n"
        "    assert struct.unpack_from('<hh', data, 4 * i) == (v, -v), i\n"
        "\" '" + wav.string() + "' >&2";
    EXPECT_EQ(std::system(check.c_str()), 0) << "run " << run << ", " << fs::file_size(wav) << " bytes";
  }
}

}  // namespace
