#pragma once
// The player's screenshots (F12) and the present shots of PSQT_PRESENT_SHOT:
// the graphics core's capture is cropped to the visible picture and written
// as a PNG in the "Screenshots" folder beside settings.ini by a detached
// writer thread; a notice reports the result. Main thread, except the writer.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace ui {

struct ScreenshotJob {
  uint8_t* pixels = nullptr;  // RGBA8 rows, malloc'ed; the writer frees them
  uint32_t width = 0, height = 0;
  std::filesystem::path folder;  // where it is saved; never made by the writer
  std::string stem;              // the file name without ".png" (see writePng)
};

void requestScreenshot();
void checkPresentShot(uint64_t frameNumber);
// Once a present. A capture is awaited as long as the renderer presents,
// and given up only after kPresentsAwaited presents without it.
void pollScreenshot();
// Reports each capture still awaited as given up (shutdown).
void endScreenshots();
// Waits up to `limit` for the writers in flight; false when some still run.
bool waitForScreenshotWriters(std::chrono::milliseconds limit);
std::filesystem::path screenshotFolder();
// At start: removes what writers killed mid-write left in the folder (an
// empty picture among it, where one held its name for the rename).
void removeScreenshotLeftovers();
// RGB PNG (alpha dropped), zlib level 6, in `folder` (which must exist) under
// the first free name of stem.png, stem_2.png, stem_3.png, ...: the name is
// taken by the rename that puts the whole picture in place, so no earlier
// file is overwritten, two writers (of two copies of the program too) never
// share a name, and a write cut off leaves no picture under any name (where
// the file system cannot rename without replacing, an empty file holds the
// name for the moment of the rename: the next start removes one left by a
// kill). The name, or empty with SDL's error when any step failed.
std::string writePng(const std::filesystem::path& folder, const std::string& stem, const uint8_t* pixels,
                     uint32_t width, uint32_t height);
void screenshotWriter(ScreenshotJob job);

// Crops RGBA8 rows in place to the normalised rectangle; a rectangle that
// does not fit leaves the image whole. Updates width and height.
void cropScreenshot(uint8_t* pixels, uint32_t& width, uint32_t& height, float x0, float y0, float x1, float y1);
// The notice text a writer leaves, taken once (tests and the poll).
std::string takeScreenshotNotice();

}  // namespace ui
