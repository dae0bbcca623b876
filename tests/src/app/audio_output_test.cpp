#include "app/audio_output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "hle/audio_sink.h"
#include "hle/dvd_service.h"
#include "hle/pad_service.h"
#include "runtime/hw.h"
#include "runtime/memory.h"
#include "sample/audio_layout.h"
#include "tests/src/runtime/guest_scenario.h"
#include "tests/support/card_standins.h"

namespace {

constexpr uint32_t kLists = 800;  // four seconds

// Catches an output that floods or never plays: the sample plays four
// seconds through the audio DMA into the SDL stream (the dummy driver in
// tests), the stream never holds much more than the 40 ms the audio DMA
// keeps ahead, and the device plays out what is left. How often the device
// found the stream empty depends on the machine's load: it is logged, not
// asserted.
TEST(AudioOutput, SamplePlaysThroughTheStream) {
  const qvtest::ChildResult child = qvtest::runInChild([]() -> std::string {
    qvtest::registerCardStandIns();
    hle::initDvd();
    hle::initPad();
    std::string error;
    if (!qvtest::prepareGuest(&error)) return error;
    if (!openAudioOutput()) return "no audio output";
    if (getAudioSink() == nullptr || getAudioSink()->sampleRate != 32000) return "no sink";
    guest::store32(sample::kAudioLists, kLists);
    hw::init();
    qvtest::GameThread game(sample::kAudioMain);
    uint32_t mostQueued = 0;
    const bool done = qvtest::waitUntil(
        [&] {
          mostQueued = std::max(mostQueued, queuedAudioFrames());
          return game.returned();  // orders the game's memory before the reads below
        },
        std::chrono::milliseconds(15000));
    // The device's resampler keeps a few frames back until more arrive.
    const bool drained = qvtest::waitUntil([] { return queuedAudioFrames() < sample::kFramesPerList; });
    std::fprintf(stderr, "audio output: %u underruns in %u blocks, %u frames left\n", audioUnderrunCount(), kLists,
                 queuedAudioFrames());
    closeAudioOutput();
    return "done " + std::to_string(done) + " blocks " + std::to_string(guest::load32(sample::kAiBlocks)) +
           " bounded " + std::to_string(mostQueued <= 1280 + 160) + " drained " + std::to_string(drained);
  });
  ASSERT_TRUE(child.finished) << child.log;
  EXPECT_EQ(child.output, "done 1 blocks 800 bounded 1 drained 1") << child.log;
}

}  // namespace
