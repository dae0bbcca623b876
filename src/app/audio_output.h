#pragma once
// The audio output: the default playback device as an SDL audio stream of
// 32 kHz signed 16-bit stereo, installed as the console side's audio sink.
// Threads: open, close and the gain on the main thread; queueAudioSamples and
// queuedAudioFrames on the audio DMA thread; the audio mutex serialises them,
// so closing while a block is pushed is safe. The counter from any thread.
#include <cstdint>

// Opens the stream at the gain of the volume settings, starts playback and
// installs the sink. False (logged) when PSQT_MUTE is set or the device does
// not open: the game runs on without sound, the audio DMA then pacing itself.
bool openAudioOutput();
// Removes the sink and closes the stream.
void closeAudioOutput();
// The stream's gain (1 is full volume); nothing without a stream.
void setAudioVolume(float gain);

// The sink's functions: frames are interleaved left, right.
void queueAudioSamples(const int16_t* frames, uint32_t frameCount);
uint32_t queuedAudioFrames();

// How often the device has wanted more than was queued since the first block
// arrived (each time it played silence instead).
uint32_t audioUnderrunCount();
