// The main of every test program: the environment every test runs in, then
// Google Test. Set here, before any thread starts, it holds however a test
// program is started (ctest, by hand, as its own crash child).
#include <gtest/gtest.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  // Vulkan on lavapipe alone, without implicit layers, whatever else the machine
  // has installed: a loader that probes every driver makes the outcome, leak
  // checks included, depend on the machine. The program keeps the loader's choice.
  setenv("VK_ICD_FILENAMES", QV_LAVAPIPE_ICD, 1);
  setenv("VK_LOADER_LAYERS_DISABLE", "~implicit~", 1);
  setenv("SDL_AUDIO_DRIVER", "dummy", 0);
  // No desktop session bus either. Without one, libdbus forks this large process
  // to autolaunch a bus, fails, and leaks the buffer it read the failure into;
  // matching that leak to its suppression costs each process a symbolizer start.
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
