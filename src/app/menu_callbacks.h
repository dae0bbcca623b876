#pragma once
// What the in-game menu may do to the running program: the seven appliers it
// calls, handed to it once at start-up. Main thread.
#include <string>

struct MenuCallbacks {
  void (*setFullscreen)(bool on);
  void (*applyDisplaySettings)();
  void (*applyPostProcessing)();
  void (*setAudioVolume)(float gain);
  void (*requestQuit)();
  void (*restartGame)();
  // True when a new disc was stored for the next start; a cancelled choice
  // leaves `message` empty.
  bool (*changeDisc)(std::string& message);
};
