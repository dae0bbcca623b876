#pragma once
// The host's configuration of the library and the library's copy of it, read by
// the window, the WebGPU bring-up, input and the memory-card code. Start-up
// fills the copy before any of them runs; afterwards it is only read.
#include <cstdint>

enum KestrelBackend : int32_t {
  KestrelBackend_Default = 0,
  KestrelBackend_D3D11 = 1,
  KestrelBackend_D3D12 = 2,
  KestrelBackend_Metal = 3,
  KestrelBackend_Vulkan = 4,
  KestrelBackend_OpenGL = 5,
  KestrelBackend_OpenGLES = 6,
  KestrelBackend_WebGPU = 7,
  KestrelBackend_Null = 8,
};

struct KestrelWindowSize {
  uint32_t width, height;              // points
  uint32_t fbWidth, fbHeight;          // render targets
  uint32_t nativeFbWidth, nativeFbHeight;  // pixels
  float scale;                         // display scale
};

struct KestrelConfig {
  const char* appName;
  const char* configPath;
  const char* cachePath;
  const char* basePath;
  KestrelBackend desiredBackend;
  uint32_t msaaSamples;
  uint16_t maxAnisotropy;
  bool vsync;
  bool startFullscreen;
  bool allowJoystickBackgroundEvents;
  bool pauseOnFocusLost;
  bool dumpTextures;
  bool allowSoftwareAdapter;
  int32_t windowX, windowY;
  int32_t windowWidth, windowHeight;
  const uint8_t* iconData;
  uint32_t iconWidth, iconHeight;
  void (*logCallback)(uint32_t level, const char* module, const char* message, uint32_t length);
  int32_t logLevel;
  void (*imguiInitCallback)(const KestrelWindowSize* size);
  void* reserved;
};

namespace kestrel {

KestrelConfig& library_config();

}  // namespace kestrel
