// The sample's audio from start to speaker side: DVD, ARAM DMA, the DSP
// mailbox and AX start-up, one command list per audio DMA block, and the WAV
// dump, compared sample for sample with an independent model of the lists.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "hle/dvd_service.h"
#include "runtime/audio_hw.h"
#include "runtime/hw.h"
#include "runtime/memory.h"
#include "sample/audio_layout.h"
#include "tests/src/runtime/guest_scenario.h"
#include "tests/support/disc_images.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kLists = 200;  // one second
constexpr uint32_t kWavHeader = 44;

// Catches audio that is lost, repeated, reordered or mixed wrong anywhere on
// the road from the disc to the dump: the dump of a fixed run equals the
// model's output for the same lists.
TEST(SampleAudio, WavDumpMatchesTheModel) {
  qvtest::TempDir dir;
  const fs::path wav = dir / "sample.wav";
  const qvtest::ChildResult child = qvtest::runInChild([&]() -> std::string {
    setenv("PSQT_WAV", wav.c_str(), 1);
    hle::initDvd();
    std::string error;
    if (!qvtest::prepareGuest(&error)) return error;
    guest::store32(sample::kAudioLists, kLists);
    hw::init();
    // A game slowed down by a busy machine still takes every interrupt
    // before the next block is read: no block is played twice.
    hw::setAiDeliveryWaitNs(std::chrono::nanoseconds(std::chrono::seconds(30)).count());
    qvtest::GameThread game(sample::kAudioMain);
    // The game's return orders its memory before the reads below.
    const bool done = qvtest::waitUntil([&] { return game.returned(); });
    // The dump of the last block comes just after the game has taken its interrupt.
    qvtest::waitUntil([&] {
      std::error_code error;
      return fs::file_size(wav, error) == kWavHeader + kLists * sample::kOutputBytes && !error;
    });
    char text[160];
    std::snprintf(text, sizeof text, "done %d first %08X aram %u ax %u mixed %u answered %u blocks %u counting %d",
                  done, guest::load32(sample::kFirstMail), guest::load32(sample::kAramDone),
                  guest::load32(sample::kAxStarted), guest::load32(sample::kListsMixed),
                  guest::load32(sample::kListsAnswered), guest::load32(sample::kAiBlocks),
                  guest::load32(sample::kSampleCount) > 0);
    return text;
  });
  ASSERT_TRUE(child.finished) << child.log;
  EXPECT_EQ(child.output, "done 1 first 8071FEED aram 1 ax 1 mixed 200 answered 200 blocks 200 counting 1")
      << child.log;

  const fs::path model = dir / "model.raw";
  const std::string command = "python3 '" + std::string(QV_SOURCE_DIR) + "/tests/src/hle/sample_audio_model.py' '" +
                              std::string(QV_SOURCE_DIR) + "/sample/disc/audio/tone.pcm' " +
                              std::to_string(kLists) + " '" + model.string() + "' >&2";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::vector<uint8_t> expected = qvtest::readBytes(model);
  const std::vector<uint8_t> dump = qvtest::readBytes(wav);
  ASSERT_EQ(dump.size(), kWavHeader + expected.size());
  EXPECT_EQ(std::string(dump.begin(), dump.begin() + 4), "RIFF");
  for (size_t i = 0; i < expected.size(); i += 4) {
    ASSERT_TRUE(std::equal(expected.begin() + i, expected.begin() + i + 4, dump.begin() + kWavHeader + i))
        << "frame " << i / 4 << " of list " << i / 4 / 160;
  }
}

}  // namespace
