#include "app/audio_output.h"

#include <SDL3/SDL.h>

#include <atomic>

#include "hle/audio_sink.h"
#include "runtime/log.h"

namespace {

constexpr int kRate = 32000;
constexpr int kFrameBytes = 4;

std::atomic<SDL_AudioStream*> g_stream{nullptr};
std::atomic<bool> g_fed{false};
std::atomic<uint32_t> g_underruns{0};

const AudioSink kSink{queueAudioSamples, queuedAudioFrames, kRate};

// On SDL's audio thread, before the device takes data from the stream.
void SDLCALL onDeviceRequest(void*, SDL_AudioStream*, int additional, int) {
  if (additional > 0 && g_fed.load()) g_underruns.fetch_add(1);
}

}  // namespace

bool openAudioOutput() {
  if (!SDL_InitSubSystem(SDL_INIT_AUDIO)) {
    logMessage(kLogError, "audio: %s; the game runs without sound", SDL_GetError());
    return false;
  }
  const SDL_AudioSpec spec{SDL_AUDIO_S16, 2, kRate};
  SDL_AudioStream* stream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, nullptr, nullptr);
  if (!stream) {
    logMessage(kLogError, "audio: cannot open the playback device: %s; the game runs without sound", SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  SDL_SetAudioStreamGetCallback(stream, onDeviceRequest, nullptr);
  g_stream.store(stream);
  SDL_ResumeAudioStreamDevice(stream);
  setAudioSink(&kSink);
  logMessage(kLogInfo, "audio: %s, %d Hz stereo", SDL_GetCurrentAudioDriver(), kRate);
  return true;
}

void closeAudioOutput() {
  setAudioSink(nullptr);
  if (SDL_AudioStream* stream = g_stream.exchange(nullptr)) {
    SDL_DestroyAudioStream(stream);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
}

void queueAudioSamples(const int16_t* frames, uint32_t frameCount) {
  SDL_AudioStream* stream = g_stream.load();
  if (!stream) return;
  SDL_PutAudioStreamData(stream, frames, static_cast<int>(frameCount) * kFrameBytes);
  g_fed.store(true);
}

uint32_t queuedAudioFrames() {
  SDL_AudioStream* stream = g_stream.load();
  const int bytes = stream ? SDL_GetAudioStreamQueued(stream) : 0;
  return bytes > 0 ? static_cast<uint32_t>(bytes / kFrameBytes) : 0;
}

uint32_t audioUnderrunCount() { return g_underruns.load(); }
