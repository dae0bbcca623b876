#include "ui/screenshots.h"

#include "app/settings.h"
#include "tests/support/capture_log.h"
#include "tests/support/child_process.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/open_spy.h"
#include "tests/support/png_files.h"
#include "tests/support/rename_flag_spy.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_files.h"
#include "ui/frame_shots.h"
#include "util/file_util.h"

#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <latch>
#include <string>
#include <numeric>
#include <optional>
#include <random>
#include <thread>
#include <vector>

namespace {

// Pixels that do not compress: the picture's bytes take long to write.
uint8_t* noisyImage(uint32_t width, uint32_t height) {
  auto* pixels = static_cast<uint8_t*>(std::malloc(size_t{width} * height * 4));
  uint32_t state = 12345;
  for (size_t i = 0; i < size_t{width} * height * 4; ++i)
    pixels[i] = uint8_t((state = state * 1664525u + 1013904223u) >> 24);
  return pixels;
}

std::vector<uint8_t> flatPixels(uint32_t width, uint32_t height) {
  return std::vector<uint8_t>(size_t{width} * height * 4, 0x5A);
}

uint8_t* mallocImage(uint32_t width, uint32_t height) {
  auto* p = static_cast<uint8_t*>(std::malloc(size_t{width} * height * 4));
  for (size_t i = 0; i < size_t{width} * height; ++i) {
    p[i * 4] = uint8_t(i);
    p[i * 4 + 1] = uint8_t(i * 3);
    p[i * 4 + 2] = uint8_t(i * 7);
    p[i * 4 + 3] = 0x11;
  }
  return p;
}

// Catches rows taken from the wrong place, or a crop that runs off the image.
TEST(ScreenshotCrop, KeepsTheVisibleRectangleRoundedToPixels) {
  const uint32_t w = 8, h = 4;
  std::unique_ptr<uint8_t, decltype(&std::free)> image(mallocImage(w, h), &std::free);
  std::vector<uint8_t> original(image.get(), image.get() + w * h * 4);
  uint32_t cw = w, ch = h;
  ui::cropScreenshot(image.get(), cw, ch, 0.0f, 0.0f, 1.0f, 1.0f);
  EXPECT_EQ(cw, w);
  ui::cropScreenshot(image.get(), cw, ch, 0.25f, 0.0f, 0.5f, 2.0f);  // y1 past the image: kept whole
  EXPECT_EQ(cw, w);
  EXPECT_EQ(ch, h);
  ui::cropScreenshot(image.get(), cw, ch, 0.2f, 0.25f, 0.7f, 1.0f);  // x 1.6->2 .. 5.6->6, y 1..4
  ASSERT_EQ(cw, 4u);
  ASSERT_EQ(ch, 3u);
  for (uint32_t y = 0; y < ch; ++y)
    EXPECT_EQ(std::memcmp(image.get() + y * cw * 4, &original[((y + 1) * w + 2) * 4], cw * 4), 0) << y;
}

// Catches a shot that overwrites an earlier file, or a counting that stops at _99.
TEST(ScreenshotNames, NeverReuseAnExistingFile) {
  qvtest::TempDir dir;
  const uint32_t w = 2, h = 2;
  ASSERT_TRUE(write_file(dir / "s.png", std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(ui::writePng(dir.path(), "s", flatPixels(w, h).data(), w, h), "s_2.png");
  EXPECT_EQ(ui::writePng(dir.path(), "s", flatPixels(w, h).data(), w, h), "s_3.png");
  for (int j = 4; j <= 100; ++j) ASSERT_TRUE(write_file(dir / ("s_" + std::to_string(j) + ".png"), {}));
  EXPECT_EQ(ui::writePng(dir.path(), "s", flatPixels(w, h).data(), w, h), "s_101.png");
  EXPECT_EQ(read_file(dir / "s.png"), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_TRUE(ui::writePng(dir / "missing", "s", flatPixels(w, h).data(), w, h).empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

// Catches two shots of one second (two writers at once, as two copies of the
// program would be) that end under one name, the later replacing the earlier:
// each takes a name of its own, and every picture is whole. Also where the
// file system has no no-replace rename (NFS), and where it has no hard links
// either (exFAT, a VirtualBox shared folder): there a check before the rename
// let two writers take one name.
TEST(ScreenshotNames, WritersAtOnceTakeNamesOfTheirOwn) {
  const uint32_t w = 64, h = 64;
  constexpr int kWriters = 4;
  constexpr int kRounds = 40;  // the race is lost in some rounds only
  enum Renames { NoReplace, LinksOnly, NeitherAtomic };
  for (const Renames renames : {NoReplace, LinksOnly, NeitherAtomic}) {
    SCOPED_TRACE(renames == NoReplace ? "no-replace rename" : renames == LinksOnly ? "hard links" : "neither");
    std::optional<qvtest::NoRenameFlag> noFlag;
    std::optional<qvtest::NoHardLinks> noLinks;
    if (renames != NoReplace) noFlag.emplace();
    if (renames == NeitherAtomic) noLinks.emplace();
    std::minstd_rand jitter(12345);
    for (int round = 0; round < kRounds; ++round) {
      qvtest::TempDir dir;
      std::vector<std::string> names(kWriters);
      std::vector<int> delays(kWriters);
      for (int& delay : delays) delay = int(jitter() % 200);
      {
        std::latch start(kWriters);
        std::vector<std::jthread> writers;
        for (int i = 0; i < kWriters; ++i)
          writers.emplace_back([&, i] {
            start.arrive_and_wait();
            std::this_thread::sleep_for(std::chrono::microseconds(delays[i]));
            names[i] = ui::writePng(dir.path(), "same", flatPixels(w, h).data(), w, h);
          });
      }
      std::sort(names.begin(), names.end());
      ASSERT_EQ(names, (std::vector<std::string>{"same.png", "same_2.png", "same_3.png", "same_4.png"})) << round;
      for (const std::string& name : names) ASSERT_EQ(qvtest::readPng(dir / name).width, w) << name;
    }
  }
}

// Read back with libpng's own reader: RGB, the pixels without their alpha.
TEST(ScreenshotWriter, WritesAReadablePngAndReportsTheResult) {
  qvtest::TempDir dir;
  const uint32_t w = 33, h = 7;
  uint8_t* pixels = mallocImage(w, h);
  const std::vector<uint8_t> original(pixels, pixels + w * h * 4);
  ui::takeScreenshotNotice();
  ui::screenshotWriter({pixels, w, h, dir.path(), "shot"});
  EXPECT_EQ(ui::takeScreenshotNotice(), "Screenshot saved: shot.png (33x7)");

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, (dir / "shot.png").c_str()));
  EXPECT_EQ(image.width, w);
  EXPECT_EQ(image.height, h);
  EXPECT_EQ(image.format & PNG_FORMAT_FLAG_ALPHA, 0u);
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
  for (size_t i = 0; i < size_t{w} * h; ++i)
    ASSERT_TRUE(std::equal(&rgb[i * 3], &rgb[i * 3 + 3], &original[i * 4])) << i;

  ui::screenshotWriter({mallocImage(w, h), w, h, dir / "missing", "shot"});
  EXPECT_EQ(ui::takeScreenshotNotice(), "Could not save the screenshot");
}

// Catches a picture written in place: a write cut off part-way (the file size
// limit stands in for a full disk) leaves neither a truncated picture nor a
// temporary file, and is logged and noticed.
TEST(ScreenshotWriter, CutOffWriteLeavesNoFileBehind) {
  qvtest::TempDir dir;
  const uint32_t w = 256, h = 256;
  ui::takeScreenshotNotice();

  const qvtest::ProgramRun write = qvtest::onFullDisk(1000, [&] {
    ui::screenshotWriter({noisyImage(w, h), w, h, dir.path(), "cut"});
    return ui::takeScreenshotNotice() == "Could not save the screenshot" ? 0 : 1;
  });

  EXPECT_TRUE(write.exitedWith(0)) << "1: no notice of the failure\n" << write.output;
  EXPECT_NE(write.output.find("screenshot: cannot write cut.png"), std::string::npos) << write.output;
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) left.push_back(entry.path().filename());
  EXPECT_TRUE(left.empty()) << left.front();
}

// The Screenshots folder of settings in `data`, made.
std::filesystem::path screenshotFolderIn(const qvtest::TempDir& data) {
  loadSettings(path_to_utf8(data / "settings.ini"));
  const std::filesystem::path folder = ui::screenshotFolder();
  EXPECT_TRUE(::create_directory(folder));
  return folder;
}

// The next start's sweep leaves the folder empty, having removed `files` files.
void expectTheNextStartRemoves(const std::filesystem::path& folder, int files) {
  const std::string log = qvtest::captureLog([] { ui::removeScreenshotLeftovers(); });
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  const std::string removed = std::to_string(files) + (files == 1 ? " file" : " files");
  EXPECT_NE(log.find("screenshot: removed " + removed + " left by interrupted writes in " + path_to_utf8(folder)),
            std::string::npos)
      << log;
}

// Whether a writer in `folder` is writing a picture's bytes.
bool pictureBeingWritten(const std::filesystem::path& folder) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".png.tmp-") != std::string::npos && entry.file_size(ec) > 0) return true;
  }
  return false;
}

// Catches a name reserved by an empty file before the picture is written: a
// writer killed mid-write left it, a broken picture in the player's folder.
// Its temporary file is all it leaves, and the next start removes that.
TEST(ScreenshotWriter, KilledMidWriteLeavesNoPicture) {
  qvtest::TempDir data;
  const std::filesystem::path folder = screenshotFolderIn(data);
  const uint32_t w = 4096, h = 4096;  // long enough to write that it is met writing
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(60);  // a last resort: the parent kills it long before
    ui::screenshotWriter({noisyImage(w, h), w, h, folder, "shot"});
    _exit(0);
  }
  const bool met = qvtest::waitUntil([&] { return pictureBeingWritten(folder) || qvtest::childEnded(pid); });
  kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(met && WIFSIGNALED(status)) << "the writer was not met writing";

  std::vector<std::string> pictures;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".png") pictures.push_back(entry.path().filename().string());
  EXPECT_TRUE(pictures.empty()) << pictures.front();
  expectTheNextStartRemoves(folder, 1);
}

// Where the file system can neither rename without replacing nor link, the
// picture's name is held by an empty file until the rename. Catches one that
// a writer killed just before its rename leaves for good, a broken picture in
// the player's folder: the next start removes it with the temporary file.
TEST(ScreenshotWriter, KilledBeforeItsRenameLeavesNothingKept) {
  qvtest::TempDir data;
  const std::filesystem::path folder = screenshotFolderIn(data);
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(60);  // a last resort: the parent's wait is bounded
    const qvtest::NoRenameFlag noFlag;
    const qvtest::NoHardLinks noLinks;
    qvtest::beforeNextRename([] { raise(SIGKILL); });
    ui::screenshotWriter({mallocImage(8, 8), 8, 8, folder, "shot"});
    _exit(0);
  }
  int status = 0;
  ASSERT_TRUE(qvtest::waitOrKill(pid, &status, std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer was not killed at its rename";
  ASSERT_TRUE(std::filesystem::exists(folder / "shot.png")) << "the name was not held";
  expectTheNextStartRemoves(folder, 2);
}

// Catches a sweep (a second copy starting) that takes the empty file holding
// a running writer's name, or takes a finished picture: the writer's picture
// lands whole under its name, earlier pictures stay, and only an empty one
// that no writer holds goes.
TEST(ScreenshotWriter, ASweepDuringTheRenameKeepsTheHeldNameAndEveryPicture) {
  qvtest::TempDir data;
  const std::filesystem::path folder = screenshotFolderIn(data);
  ASSERT_TRUE(write_file(folder / "earlier.png", std::vector<uint8_t>{1, 2, 3}));
  ASSERT_TRUE(write_file(folder / "broken.png", {}));
  const qvtest::NoRenameFlag noFlag;
  const qvtest::NoHardLinks noLinks;
  std::string log;
  qvtest::beforeNextRename([&] { log = qvtest::captureLog([] { ui::removeScreenshotLeftovers(); }); });
  const uint32_t w = 16, h = 16;
  EXPECT_EQ(ui::writePng(folder, "shot", flatPixels(w, h).data(), w, h), "shot.png");
  EXPECT_NE(log.find("screenshot: removed 1 file left by interrupted writes"), std::string::npos) << log;
  EXPECT_EQ(qvtest::readPng(folder / "shot.png").width, w);
  EXPECT_EQ(read_file(folder / "earlier.png"), (std::vector<uint8_t>{1, 2, 3}));
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"earlier.png", "shot.png"}));
}

// Catches a sweep that goes by the size it found before it opened a held
// name: the writer renamed its picture over that empty file and let go of
// both meanwhile, and the sweep removed a picture already reported saved.
TEST(ScreenshotWriter, ASweepThatOpensAHeldNameAfterItsRenameKeepsThePicture) {
  qvtest::TempDir data;
  const std::filesystem::path folder = screenshotFolderIn(data);
  const qvtest::NoRenameFlag noFlag;
  const qvtest::NoHardLinks noLinks;
  std::atomic<bool> atRename{false}, renameGoesOn{false}, sweepOpened{false};
  qvtest::beforeNextRename([&] {
    atRename = true;
    qvtest::waitUntil([&] { return renameGoesOn.load(); });
  });
  const uint32_t w = 16, h = 16;
  std::string saved;
  std::thread writer([&] { saved = ui::writePng(folder, "shot", flatPixels(w, h).data(), w, h); });
  if (qvtest::waitUntil([&] { return atRename.load(); })) {
    qvtest::beforeNextOpenOf("shot.png", [&] {
      sweepOpened = true;
      renameGoesOn = true;
      writer.join();
    });
    ui::removeScreenshotLeftovers();
  }
  renameGoesOn = true;
  if (writer.joinable()) writer.join();
  ASSERT_TRUE(sweepOpened) << "the sweep did not open the held name";
  EXPECT_EQ(saved, "shot.png");
  EXPECT_EQ(qvtest::readPng(folder / "shot.png").width, w);
}

// Catches a capture given up after a fixed time, not a count of presents (on
// a busy machine a capture takes longer than any time chosen), and one never
// given up when the renderer presents on without it: it is awaited through
// kPresentsAwaited presents, and reported lost at the next, however soon; one
// still awaited at the end is reported then, once. F12 is taken again after
// either.
TEST(ScreenshotRequests, AwaitedForPresentsNotForATime) {
  ui::requestScreenshot();
  const std::string waited = qvtest::captureLog([] {
    for (uint32_t i = 0; i < ui::kPresentsAwaited; ++i) ui::pollScreenshot();
  });
  EXPECT_EQ(waited.find("no image"), std::string::npos) << waited;
  const std::string lost = qvtest::captureLog([] { ui::pollScreenshot(); });
  EXPECT_EQ(qvtest::countOf(lost, "screenshot: no image from the renderer after 300 presents (F12)"), 1u) << lost;

  ui::requestScreenshot();
  const std::string ended = qvtest::captureLog([] {
    ui::endScreenshots();
    ui::endScreenshots();
  });
  EXPECT_EQ(qvtest::countOf(ended, "screenshot: no image from the renderer before the end (F12)"), 1u) << ended;
}

}  // namespace
