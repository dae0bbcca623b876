/*
 * Captures rendered frames and saves them as PNG files. A request asks the renderer for the frame
 * being recorded and queues the names it is to be saved under; pollScreenshot, meant to run once
 * per present, pairs arriving images with the front of that queue, crops them and hands each to a
 * detached writer thread. The writer owns its pixels, encodes them and leaves a result text under
 * a mutex, which a later poll shows as a notice. At the end, endScreenshots drops what never
 * arrived and waitForScreenshotWriters gives running writers time to finish.
 */
#include "ui/screenshots.h"

#include "app/settings.h"
#include "kestrel/gfx/screenshot.h"
#include "kestrel/thread.h"
#include "runtime/log.h"
#include "ui/frame_shots.h"
#include "ui/notice.h"
#include "util/atomic_file_writer.h"
#include "util/file_util.h"

#include <SDL3/SDL_error.h>
#include <png.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace ui {
namespace {

// Holds back requestScreenshot only: listed frames, and further names of one capture, start
// writers beyond it.
constexpr int32_t kMaxWrites = 3;
constexpr double kNoticeSeconds = 3.0;
// Past this many names of one stem the shot is refused rather than overwrite.
constexpr int kMaxNameTries = 100000;

// One capture asked of the renderer: the names it is saved under (empty:
// named after the time) and the present it was asked at.
struct Awaited {
  std::vector<std::string> stems;
  uint64_t askedAt = 0;
};

// Main thread, except writesInFlight and the notice.
std::deque<Awaited> awaited;  // in request order, as the captures arrive
uint64_t presentsPolled = 0;
std::atomic<int32_t> writesInFlight{0};
std::set<uint64_t> presentShotSet;
bool presentShotsParsed = false;

// Allocated once and never freed, like the text below: a detached writer may still run while
// static objects are destroyed, and must not lock a dead mutex.
std::mutex& screenshotMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::string& resultNotice() {  // under screenshotMutex
  static std::string* notice = new std::string;
  return *notice;
}

// Resolved to the second, so two shots within one second share a stem and are told apart by the
// number screenshotName adds.
std::string timeStem() {
  const std::time_t now = std::time(nullptr);
  char text[32] = "";
  if (const std::tm* local = std::localtime(&now)) std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", local);
  return std::string("QuillonVesper_") + text;
}

// What a log line calls a capture: the names it is saved under.
std::string captureNames(const Awaited& capture) {
  std::string names;
  for (const std::string& stem : capture.stems) names += (names.empty() ? "" : ", ") + (stem.empty() ? "F12" : stem);
  return names;
}

// Rounds to the nearest pixel edge: 0.03 of 480 is 14.4, so 14, and 0.97 of 480 is 465.6, so 466.
uint32_t cropEdge(float at, uint32_t size) { return static_cast<uint32_t>(std::floor(at * size + 0.5f)); }

// Asks for a capture of the frame being recorded, saved under `stem`.
void askForCapture(std::string stem) {
  // A false result joins the newest entry. With nothing queued there is none to join, so an entry
  // is made all the same.
  const bool fresh = kestrel_request_screenshot();
  if (fresh || awaited.empty())
    awaited.push_back({{std::move(stem)}, presentsPolled});
  else
    awaited.back().stems.push_back(std::move(stem));  // the same frame: one capture serves both
}

// Takes over `pixels`, which must come from malloc: screenshotWriter frees them.
void startWriter(uint8_t* pixels, uint32_t width, uint32_t height, const std::string& name) {
  const std::filesystem::path folder = screenshotFolder();
  ::create_directory(folder);  // a failure shows in the writer's
  // Counted before the thread exists, so a wait that begins right after this call already sees the
  // write.
  writesInFlight += 1;
  ScreenshotJob job{pixels, width, height, folder, name.empty() ? timeStem() : name};
  kestrel::spawn_named_thread({.name = "Screenshot"}, [job](std::stop_token) { screenshotWriter(job); }).detach();
}

// Tries count from 1: frame_60.png, then frame_60_2.png, frame_60_3.png.
std::string screenshotName(const std::string& stem, int j) {
  return j == 1 ? stem + ".png" : stem + "_" + std::to_string(j) + ".png";
}

struct PngWrite {
  SDL_IOStream* stream;
  bool failed = false;
};

// png_error does not return: it goes through pngFail, which jumps back to the setjmp in writePng.
void pngWrite(png_structp png, png_bytep data, png_size_t size) {
  auto* w = static_cast<PngWrite*>(png_get_io_ptr(png));
  if (!write_exact(w->stream, data, size)) {
    w->failed = true;
    png_error(png, "write failed");
  }
}
void pngFlush(png_structp) {}
void pngQuiet(png_structp, png_const_charp) {}
[[noreturn]] void pngFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

}  // namespace

std::filesystem::path screenshotFolder() {
  const std::string folder = parent_folder_utf8(settingsPath());
  return path_from_utf8(folder.empty() ? "." : folder) / "Screenshots";
}

// Ignored while any capture is still awaited or kMaxWrites writers are running, so a repeated key
// press cannot pile up images in memory.
void requestScreenshot() {
  if (!awaited.empty() || writesInFlight.load() >= kMaxWrites) return;
  askForCapture({});
}

// Every listed frame is asked for at its own present, whatever is still in flight.
void checkPresentShot(uint64_t frameNumber) {
  if (!presentShotsParsed) {
    // The list is parsed once, at the first call; one that does not parse counts as empty.
    presentShotsParsed = true;
    if (const char* list = std::getenv("PSQT_PRESENT_SHOT"))
      presentShotSet = parseFrameList("PSQT_PRESENT_SHOT", list).value_or(std::set<uint64_t>{});
  }
  if (presentShotSet.contains(frameNumber)) askForCapture("frame_" + std::to_string(frameNumber));
}

// The writers are detached and cannot be joined, so their count is polled every 10 ms. False means
// some were still running at the limit.
bool waitForScreenshotWriters(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (writesInFlight.load() > 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Crops four-byte pixels in place, and the caller must use the new width as the row length. At 640
// wide, x from 0.05 to 0.95 keeps columns 32 to 607, 576 pixels. With no rows cut, row 1 then
// moves from byte 2688 to byte 2304; the two ranges overlap, hence memmove. Going from the top
// down, no row is overwritten before it has moved.
void cropScreenshot(uint8_t* pixels, uint32_t& width, uint32_t& height, float x0, float y0, float x1, float y1) {
  if (!(x0 > 0 || y0 > 0 || x1 < 1 || y1 < 1)) return;
  const uint32_t X0 = cropEdge(x0, width), Y0 = cropEdge(y0, height);
  const uint32_t X1 = cropEdge(x1, width), Y1 = cropEdge(y1, height);
  // An empty or reversed rectangle, or one past the image, leaves the image whole.
  if (!(X0 < X1 && Y0 < Y1 && X1 <= width && Y1 <= height)) return;
  const size_t rowBytes = size_t{X1 - X0} * 4;
  for (uint32_t y = Y0; y < Y1; ++y)
    std::memmove(pixels + (y - Y0) * rowBytes, pixels + (size_t{y} * width + X0) * 4, rowBytes);
  width = X1 - X0;
  height = Y1 - Y0;
}

std::string takeScreenshotNotice() {
  const std::lock_guard lock(screenshotMutex());
  return std::exchange(resultNotice(), {});
}

void pollScreenshot() {
  // Lost captures are measured by this count: one asked at 10 is given up at the first poll past
  // 10 + kPresentsAwaited that finds no image.
  ++presentsPolled;
  if (const std::string notice = takeScreenshotNotice(); !notice.empty()) showNotice(notice, kNoticeSeconds);
  // Images are matched to names by order alone, so nothing behind the front entry is looked at
  // until that one has arrived or been given up.
  while (!awaited.empty()) {
    uint8_t* pixels = nullptr;
    uint32_t width = 0, height = 0;
    if (!kestrel_take_screenshot(&pixels, &width, &height)) {
      // However long they take: only presents that went by without it tell it was lost.
      if (presentsPolled - awaited.front().askedAt <= kPresentsAwaited) return;
      logMessage(kLogWarn, "screenshot: no image from the renderer after %u presents (%s)", kPresentsAwaited,
                 captureNames(awaited.front()).c_str());
      awaited.pop_front();
      showNotice("Could not take the screenshot", kNoticeSeconds);
      continue;
    }
    const std::vector<std::string> stems = std::move(awaited.front().stems);
    awaited.pop_front();
    if (pixels == nullptr) {
      logMessage(kLogWarn, "screenshot: the renderer could not capture the frame");
      showNotice("Could not take the screenshot", kNoticeSeconds);
      continue;
    }
    const CropRect r = overscanCropRect();
    // Cropped before any copy is made, so all the names get the same picture and `bytes` is the
    // smaller size.
    cropScreenshot(pixels, width, height, r.x0, r.y0, r.x1, r.y1);
    const size_t bytes = size_t{width} * height * 4;
    // Each writer frees its own buffer, so every name but the last gets a copy and the last takes
    // the original.
    for (size_t i = 0; i + 1 < stems.size(); ++i) {
      if (auto* copy = static_cast<uint8_t*>(std::malloc(bytes))) {
        std::memcpy(copy, pixels, bytes);
        startWriter(copy, width, height, stems[i]);
      }
    }
    startWriter(pixels, width, height, stems.back());
  }
}

void endScreenshots() {
  for (const Awaited& capture : awaited)
    logMessage(kLogWarn, "screenshot: no image from the renderer before the end (%s)", captureNames(capture).c_str());
  awaited.clear();
}

// Returns the file name it was saved under, or an empty string on failure; screenshotWriter then
// logs SDL's error text, which is why a folder that cannot be opened is reported through
// SDL_SetError.
std::string writePng(const std::filesystem::path& folder, const std::string& stem, const uint8_t* pixels,
                     uint32_t width, uint32_t height) {
  // A folder that went away is not made anew.
  const std::string where = path_to_utf8(folder);
  std::string error;
  platform::FolderHandle held = platform::FolderHandle::open(where, &error);
  if (!held.isOpen()) {
    SDL_SetError("Couldn't open %s: %s", where.c_str(), error.c_str());
    return {};
  }
  AtomicFileWriter file = AtomicFileWriter::open(std::move(held), screenshotName(stem, 1), AtomicFileWriter::Mode::Empty);
  if (!file.is_open()) return {};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngQuiet);
  if (png == nullptr) return {};
  png_infop info = png_create_info_struct(png);
  PngWrite out{file.stream()};
  // A libpng error in any call below resumes here with a nonzero value, and returns before
  // anything is committed.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, pngWrite, pngFlush);
  png_set_compression_level(png, 6);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // The rows hold four bytes per pixel but the file is RGB: libpng drops the fourth byte of each
  // while writing.
  png_set_filler(png, 0, PNG_FILLER_AFTER);
  for (uint32_t r = 0; r < height; ++r)
    png_write_row(png, const_cast<png_bytep>(pixels + size_t{r} * width * 4));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  if (out.failed) return {};
  return file.commit_new([&](int j) { return screenshotName(stem, j); }, kMaxNameTries);
}

void screenshotWriter(ScreenshotJob job) {
  const std::string saved = writePng(job.folder, job.stem, job.pixels, job.width, job.height);
  std::free(job.pixels);
  const bool ok = !saved.empty();
  const std::string name = ok ? saved : screenshotName(job.stem, 1);
  if (ok)
    logMessage(kLogInfo, "screenshot %ux%u saved: %s", job.width, job.height, name.c_str());
  else
    logMessage(kLogWarn, "screenshot: cannot write %s (%s)", name.c_str(), SDL_GetError());
  // Locked only after the encoding is done, so the main thread's poll does not wait on the disk. A
  // result not yet shown is replaced.
  const std::lock_guard lock(screenshotMutex());
  resultNotice() = ok ? "Screenshot saved: " + name + " (" + std::to_string(job.width) + "x" +
                            std::to_string(job.height) + ")"
                      : std::string("Could not save the screenshot");
  // Lowered last: once waitForScreenshotWriters sees zero, the pixels are freed and the result
  // text is set.
  writesInFlight -= 1;
}

void removeScreenshotLeftovers() {
  const LeftoverSweep sweep = remove_writer_leftovers(
      screenshotFolder(), [](std::string_view name) { return name.ends_with(".png"); }, HeldNames::Removed);
  if (!sweep.line.empty()) logMessage(sweep.level, "screenshot: %s", sweep.line.c_str());
}

}  // namespace ui
