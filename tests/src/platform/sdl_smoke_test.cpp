// End-to-end checks of the SDL3 build the project links: the video, audio and joystick
// parts the system relies on must be compiled in and work on this machine.
#include <SDL3/SDL.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool has_display() {
  const char* driver = std::getenv("SDL_VIDEO_DRIVER");
  if (driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) return true;
  const char* x = std::getenv("DISPLAY");
  const char* wl = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (wl && *wl);
}

// Catches an SDL built without X11 (or a window that cannot be made under Xvfb) and the
// loss of the X11 window properties the WebGPU surface is made from.
TEST(SdlSmoke, WindowAndItsX11Properties) {
  if (!has_display()) GTEST_SKIP() << "no display and no offscreen video driver";
  ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("sdl smoke", 320, 240, SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  int w = 0, h = 0;
  EXPECT_TRUE(SDL_GetWindowSize(window, &w, &h));
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);

  const char* driver = SDL_GetCurrentVideoDriver();
  ASSERT_NE(driver, nullptr);
  if (std::strcmp(driver, "x11") == 0) {
    SDL_PropertiesID props = SDL_GetWindowProperties(window);
    EXPECT_NE(SDL_GetPointerProperty(props, SDL_PROP_WINDOW_X11_DISPLAY_POINTER, nullptr), nullptr);
    EXPECT_NE(SDL_GetNumberProperty(props, SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0), 0);
  } else if (std::strcmp(driver, "wayland") == 0) {
    SDL_PropertiesID props = SDL_GetWindowProperties(window);
    EXPECT_NE(SDL_GetPointerProperty(props, SDL_PROP_WINDOW_WAYLAND_DISPLAY_POINTER, nullptr), nullptr);
    EXPECT_NE(SDL_GetPointerProperty(props, SDL_PROP_WINDOW_WAYLAND_SURFACE_POINTER, nullptr), nullptr);
  }
  SDL_DestroyWindow(window);
  // Video stays up: quitting it unloads the X11 libraries, after which LeakSanitizer can no
  // longer attribute their one-time allocations to them and reports them as ours.
}

// Catches an SDL without its dummy audio driver, or a stream that never drains (the audio
// thread not running): queued sound must be consumed by the device.
TEST(SdlSmoke, AudioStreamOnTheDummyDriver) {
  SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "dummy");
  ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_AUDIO)) << SDL_GetError();
  EXPECT_STREQ(SDL_GetCurrentAudioDriver(), "dummy");

  SDL_AudioSpec spec{SDL_AUDIO_S16, 2, 48000};
  SDL_AudioStream* stream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, nullptr, nullptr);
  ASSERT_NE(stream, nullptr) << SDL_GetError();
  std::vector<int16_t> tone(4800 * 2, 1000);  // 100 ms of stereo
  ASSERT_TRUE(SDL_PutAudioStreamData(stream, tone.data(), int(tone.size() * sizeof(int16_t))));
  const int queued = SDL_GetAudioStreamQueued(stream);
  EXPECT_EQ(queued, int(tone.size() * sizeof(int16_t)));
  ASSERT_TRUE(SDL_ResumeAudioStreamDevice(stream));

  // Generous deadline: this waits for the device thread, it does not time it.
  const Uint64 deadline = SDL_GetTicks() + 10000;
  while (SDL_GetAudioStreamQueued(stream) >= queued && SDL_GetTicks() < deadline) SDL_Delay(5);
  EXPECT_LT(SDL_GetAudioStreamQueued(stream), queued) << "the dummy device consumed nothing";
  SDL_DestroyAudioStream(stream);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// Catches an SDL without virtual joysticks or HIDAPI gamepad mapping: a virtual joystick
// of gamepad type must open as a gamepad and pass its button and axis states through.
TEST(SdlSmoke, VirtualJoystickOpensAsGamepad) {
  ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_GAMEPAD)) << SDL_GetError();
  SDL_VirtualJoystickDesc desc;
  SDL_INIT_INTERFACE(&desc);
  desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
  desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
  desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
  desc.name = "Smoke Pad";
  SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
  ASSERT_NE(id, 0u) << SDL_GetError();
  EXPECT_TRUE(SDL_IsJoystickVirtual(id));
  EXPECT_TRUE(SDL_IsGamepad(id));

  SDL_Gamepad* pad = SDL_OpenGamepad(id);
  ASSERT_NE(pad, nullptr) << SDL_GetError();
  EXPECT_STREQ(SDL_GetGamepadName(pad), "Smoke Pad");
  SDL_Joystick* joystick = SDL_GetGamepadJoystick(pad);
  ASSERT_TRUE(SDL_SetJoystickVirtualButton(joystick, SDL_GAMEPAD_BUTTON_SOUTH, true));
  ASSERT_TRUE(SDL_SetJoystickVirtualAxis(joystick, SDL_GAMEPAD_AXIS_LEFTX, 20000));
  SDL_UpdateGamepads();
  EXPECT_TRUE(SDL_GetGamepadButton(pad, SDL_GAMEPAD_BUTTON_SOUTH));
  EXPECT_FALSE(SDL_GetGamepadButton(pad, SDL_GAMEPAD_BUTTON_EAST));
  EXPECT_EQ(SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFTX), 20000);

  SDL_CloseGamepad(pad);
  EXPECT_TRUE(SDL_DetachVirtualJoystick(id));
  SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
}

}  // namespace
