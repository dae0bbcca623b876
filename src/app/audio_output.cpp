/*
 * Plays the sample blocks pushed to it through one SDL stream and reports how much is still
 * queued. Opening publishes the stream in g_stream, then sets the gain, starts the device and
 * installs the sink; closing goes the other way, sink first. The functions that touch g_stream
 * take the audio mutex and do nothing, or return 0, while it is null, so late calls are harmless.
 */
#include "app/audio_output.h"

#include <SDL3/SDL.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "app/settings.h"
#include "hle/audio_sink.h"
#include "runtime/log.h"

namespace {

constexpr int kRate = 32000;
constexpr int kFrameBytes = 4;

// The audio mutex guards the stream: the audio DMA thread pushes while the
// main thread may close it.
std::mutex g_audioMutex;
SDL_AudioStream* g_stream = nullptr;
// Set by the first pushed block, so the silence between opening the device and the first sound is
// not counted as underruns.
std::atomic<bool> g_fed{false};
std::atomic<uint32_t> g_underruns{0};

const AudioSink kSink{queueAudioSamples, queuedAudioFrames, kRate};

// On SDL's audio thread, before the device takes data from the stream.
void SDLCALL onDeviceRequest(void*, SDL_AudioStream*, int additional, int) {
  // Uses atomics and not the audio mutex: SDL holds the stream's lock during this callback, while
  // queueAudioSamples takes the mutex first and the stream's lock second, so locking here could
  // deadlock.
  if (additional > 0 && g_fed.load()) g_underruns.fetch_add(1);
}

}  // namespace

bool openAudioOutput() {
  if (std::getenv("PSQT_MUTE")) return false;  // no stream, no sink: the console side's audio is dropped
  if (!SDL_InitSubSystem(SDL_INIT_AUDIO)) {
    logMessage(kLogWarn, "audio unavailable: %s", SDL_GetError());
    return false;
  }
  const SDL_AudioSpec spec{SDL_AUDIO_S16LE, 2, kRate};
  SDL_AudioStream* stream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, nullptr, nullptr);
  if (!stream) {
    logMessage(kLogWarn, "could not open an audio device: %s", SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  SDL_SetAudioStreamGetCallback(stream, onDeviceRequest, nullptr);
  {
    std::lock_guard lock(g_audioMutex);
    g_stream = stream;
  }
  const Settings& set = settings();
  // Has to follow the block above: setAudioVolume does nothing while g_stream is null, and it
  // locks the same non-recursive mutex. A volume of 50 gives a gain of 0.5.
  setAudioVolume(set.mute ? 0.0f : static_cast<float>(set.volume) / 100.0f);
  SDL_ResumeAudioStreamDevice(stream);
  logMessage(kLogInfo, "audio: %s driver, device open", SDL_GetCurrentAudioDriver());
  setAudioSink(&kSink);
  return true;
}

void closeAudioOutput() {
  setAudioSink(nullptr);
  std::lock_guard lock(g_audioMutex);
  // Without a stream there is also no audio subsystem reference to give back, so a second close or
  // one after a failed open must not reach SDL_QuitSubSystem.
  if (!g_stream) return;
  SDL_DestroyAudioStream(g_stream);
  g_stream = nullptr;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void setAudioVolume(float gain) {
  std::lock_guard lock(g_audioMutex);
  if (g_stream) SDL_SetAudioStreamGain(g_stream, gain);
}

void queueAudioSamples(const int16_t* frames, uint32_t frameCount) {
  std::lock_guard lock(g_audioMutex);
  if (!g_stream) return;
  SDL_PutAudioStreamData(g_stream, frames, static_cast<int>(frameCount) * kFrameBytes);
  g_fed.store(true);
}

uint32_t queuedAudioFrames() {
  std::lock_guard lock(g_audioMutex);
  const int bytes = g_stream ? SDL_GetAudioStreamQueued(g_stream) : 0;
  // Whole frames only: 1280 queued bytes are 320 frames, or 10 ms at 32 kHz.
  return bytes > 0 ? static_cast<uint32_t>(bytes / kFrameBytes) : 0;
}

uint32_t audioUnderrunCount() { return g_underruns.load(); }
