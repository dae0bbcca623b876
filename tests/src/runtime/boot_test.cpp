#include "runtime/boot.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/file_lock.h"
#include "runtime/disc.h"
#include "runtime/dol.h"
#include "runtime/fnv.h"
#include "runtime/hle_registry.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/module.h"
#include "runtime/os_misc.h"
#include "runtime/os_thread.h"
#include "tests/support/disc_images.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_files.h"

namespace {

using qvtest::be32;
using qvtest::readText;

namespace fs = std::filesystem;

const fs::path kSampleDir = QV_SAMPLE_DIR;
const fs::path kSampleDisc = fs::path(QV_SAMPLE_DIR) / "sample.gcm";
const fs::path kSourceDir = QV_SOURCE_DIR;


void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A disc made by the project's generator from a DOL and a folder tree.
fs::path makeDisc(const fs::path& dir, const fs::path& dol, const std::string& gameId,
                  const std::map<std::string, std::string>& files = {}) {
  fs::create_directories(dir / "root");
  for (const auto& [name, content] : files) writeText(dir / "root" / name, content);
  const fs::path out = dir / "disc.gcm";
  const std::string command = "python3 '" + (kSourceDir / "tools/make_disc.py").string() +
                              "' --game-id " + gameId + " --dol '" + dol.string() + "' --files '" +
                              (dir / "root").string() + "' --out '" + out.string() + "'";
  return std::system(command.c_str()) == 0 ? out : fs::path();
}

// A copy of the sample disc with bytes patched: python starts slowly here, so
// variants that keep the file table are made without the generator.
// `at` is an offset into the image, or into the DOL when `inDol` is set.
fs::path patchedSampleDisc(const fs::path& out, uint32_t at, const std::vector<uint8_t>& bytes,
                           bool inDol) {
  std::vector<uint8_t> image = qvtest::readBytes(kSampleDisc);
  if (inDol) at += guest::readBe32(image.data() + 0x420);
  std::copy(bytes.begin(), bytes.end(), image.begin() + at);
  qvtest::writeBytes(out, image);
  return out;
}

// The id of the DOL on a disc image.
std::string dolIdOf(const fs::path& disc) {
  const std::vector<uint8_t> image = qvtest::readBytes(disc);
  return dol::id(std::span<const uint8_t>(image).subspan(guest::readBe32(image.data() + 0x420)));
}

// A copy of the tool set's build inputs, so a test can change one of them
// and the stamp follows.
void copyToolSet(const fs::path& to) {
  fs::create_directories(to / "tools");
  fs::create_directories(to / "sample");
  fs::create_directories(to / "src/runtime");
  for (const char* file : {"tools/make_module.sh", "tools/dol_id.py"})
    fs::copy_file(kSourceDir / file, to / file);
  for (const auto& entry : fs::directory_iterator(kSourceDir / "sample"))
    if (entry.is_regular_file()) fs::copy_file(entry.path(), to / "sample" / entry.path().filename());
  for (const auto& entry : fs::directory_iterator(kSourceDir / "src/runtime"))
    if (entry.path().extension() == ".h" || entry.path().filename() == "module_rt.cpp")
      fs::copy_file(entry.path(), to / "src/runtime" / entry.path().filename());
}

// Boot with the sample disc, a data folder and a tool-set copy; the first
// module candidate never exists, so the data folder's module decides.
class Boot : public testing::Test {
 protected:
  void SetUp() override {
    unsetenv("PSQT_DISC");
    hle::initOsThreads();
    hle::initOsMisc();
    toolSet_ = tmp_ / "toolset";
    copyToolSet(toolSet_);
    data_ = tmp_ / "data";
    fs::create_directories(data_);
    options_.disc = kSampleDisc.string();
    options_.modulePath = (tmp_ / "absent" / "psqt_game.so").string();
    options_.dataFolder = data_.string();
    options_.toolSetFolder = toolSet_.string();
    options_.showError = [this](const std::string& message) { errors_.push_back(message); };
    options_.compileModule = [this](const std::string& dol, const std::string& module, std::string*) {
      compiles_.push_back({dol, module});
      fs::copy_file(kSampleDir / "psqt_game.so", module, fs::copy_options::overwrite_existing);
      return true;
    };
  }
  void TearDown() override {
    guest::unloadModule();
    unsetenv("PSQT_DISC");
  }

  fs::path dataModule() const { return data_ / "psqt_game.so"; }
  std::string stampFile() const { return dataModule().string() + ".stamp"; }

  void installDataModule(const std::string& stamp) {
    fs::copy_file(kSampleDir / "psqt_game.so", dataModule(), fs::copy_options::overwrite_existing);
    writeText(stampFile(), stamp);
  }

  bool boot(std::vector<std::string> args = {}) {
    std::vector<char*> argv{const_cast<char*>("QuillonVesper")};
    for (std::string& arg : args) argv.push_back(arg.data());
    return boot::bootGame(static_cast<int>(argv.size()), argv.data(), &options_);
  }

  struct Compile {
    std::string dol, module;
  };

  qvtest::TempDir tmp_;
  fs::path toolSet_, data_;
  BootOptions options_;
  std::vector<std::string> errors_;
  std::vector<Compile> compiles_;
};

// Catches sections loaded to the wrong place or from the wrong offset, a
// wrong entry point, and boot information words that differ from the table.
TEST_F(Boot, SampleDiscLoadsDolAndWritesBootInformation) {
  installDataModule(boot::buildStamp(toolSet_));
  ASSERT_TRUE(boot()) << (errors_.empty() ? "" : errors_.front());
  EXPECT_TRUE(compiles_.empty());
  EXPECT_EQ(options_.chosenDisc, kSampleDisc.string());

  const std::vector<uint8_t> image = qvtest::readBytes(kSampleDisc);
  const std::vector<uint8_t> dol = qvtest::readBytes(kSampleDir / "main.dol");
  const uint32_t dolOffset = be32(image, 0x420);
  ASSERT_EQ(std::memcmp(image.data() + dolOffset, dol.data(), dol.size()), 0);
  int present = 0;
  for (int s = 0; s < 18; ++s) {
    const uint32_t offset = be32(dol, 4 * s), address = be32(dol, 0x48 + 4 * s);
    const uint32_t size = be32(dol, 0x90 + 4 * s);
    if (size == 0) continue;
    ++present;
    EXPECT_EQ(std::memcmp(guest::ramAt(address), dol.data() + offset, size), 0) << "section " << s;
  }
  EXPECT_GE(present, 2);
  EXPECT_EQ(boot::entryPoint, be32(dol, 0xE0));

  const uint32_t fstOffset = be32(image, 0x424), fstSize = be32(image, 0x428);
  const uint32_t s = (fstSize + 31) & ~31u;
  EXPECT_EQ(std::memcmp(guest::ramAt(0x80000000), image.data(), 32), 0);
  EXPECT_EQ(std::memcmp(guest::ramAt(0x81800000 - s), image.data() + fstOffset, fstSize), 0);
  const std::pair<uint32_t, uint32_t> words[] = {
      {0x80000020, 0x0D15EA5E}, {0x80000024, 1},         {0x80000028, 0x01800000},
      {0x8000002C, 3},          {0x80000030, 0},         {0x80000034, 0x81800000 - s - 0x11000},
      {0x80000038, 0x81800000 - s}, {0x8000003C, s},     {0x800000CC, 0},
      {0x800000F0, 0x01800000}, {0x800000F8, 162000000}, {0x800000FC, 486000000}};
  for (const auto& [address, value] : words) EXPECT_EQ(guest::load32(address), value) << std::hex << address;
  EXPECT_EQ(guest::load16(0x800030E6), 0u);

  // The reserved window starts at arena high, in 32-byte steps.
  const uint32_t window = 0x81800000 - s - 0x11000;
  EXPECT_EQ(guest::allocReserved(712), window);
  EXPECT_EQ(guest::allocReserved(712), window + 736);
}

// Catches an FST size that is not rounded up to 32 bytes before it places
// the FST and the arena's top.
TEST_F(Boot, FstSizeIsRoundedUpToThirtyTwoBytes) {
  const std::vector<uint8_t> image = qvtest::readBytes(kSampleDisc);
  const uint32_t fstSize = ((be32(image, 0x428) + 31) & ~31u) + 4;  // 4 above a multiple of 32
  options_.disc = patchedSampleDisc(tmp_ / "fst.gcm", 0x428,
                                    {uint8_t(fstSize >> 24), uint8_t(fstSize >> 16),
                                     uint8_t(fstSize >> 8), uint8_t(fstSize)},
                                    false)
                      .string();
  installDataModule(boot::buildStamp(toolSet_));
  ASSERT_TRUE(boot()) << (errors_.empty() ? "" : errors_.front());
  const uint32_t s = fstSize + 28;
  EXPECT_EQ(guest::load32(0x8000003C), s);
  EXPECT_EQ(guest::load32(0x80000038), 0x81800000 - s);
  EXPECT_EQ(guest::load32(0x80000034), 0x81800000 - s - 0x11000);
  EXPECT_EQ(std::memcmp(guest::ramAt(0x81800000 - s), image.data() + be32(image, 0x424), fstSize), 0);
}

// Catches a reserved window that hands out memory past its end, or recovers
// after running out.
TEST_F(Boot, ReservedWindowRunsOutForGood) {
  installDataModule(boot::buildStamp(toolSet_));
  ASSERT_TRUE(boot());
  const uint32_t top = guest::load32(0x80000038);
  EXPECT_NE(guest::allocReserved(0x11000 - 32), 0u);
  EXPECT_EQ(guest::allocReserved(32), top - 32);
  testing::internal::CaptureStderr();
  EXPECT_EQ(guest::allocReserved(1), 0u);
  EXPECT_EQ(guest::allocReserved(1), 0u);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("error] runtime reserved guest memory exhausted"),
            std::string::npos);
}

// Catches a stamp check that rebuilds a current module, or keeps a module
// whose stamp is missing, different or carries a line end; and a rebuild that
// does not hand the DOL to the tool set or does not write the stamp after.
TEST_F(Boot, StampDecidesBetweenLoadingAndRebuilding) {
  const std::string stamp = boot::buildStamp(toolSet_);
  ASSERT_EQ(stamp.size(), 16u);
  struct Case {
    const char* name;
    bool writeStamp;
    std::string content;
    bool rebuild;
  } cases[] = {
      {"same stamp", true, stamp, false},
      {"no stamp file", false, "", true},
      {"trailing line end", true, stamp + "\n", true},
      {"other build", true, "0123456789abcdef", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    compiles_.clear();
    fs::remove_all(data_);
    fs::create_directories(data_);
    fs::copy_file(kSampleDir / "psqt_game.so", dataModule());
    if (c.writeStamp) writeText(stampFile(), c.content);
    ASSERT_TRUE(boot()) << (errors_.empty() ? "" : errors_.back());
    if (!c.rebuild) {
      EXPECT_TRUE(compiles_.empty());
      continue;
    }
    ASSERT_EQ(compiles_.size(), 1u);
    EXPECT_EQ(compiles_[0].dol, data_.string() + "/module_build/main.dol");
    EXPECT_EQ(compiles_[0].module, dataModule().string());
    EXPECT_EQ(qvtest::readBytes(compiles_[0].dol), qvtest::readBytes(kSampleDir / "main.dol"));
    EXPECT_EQ(readText(stampFile()), stamp);
  }
}

// Catches a temporary module left by a build killed while linking staying
// for good, and a clean-up that takes files of any other name with it.
TEST_F(Boot, BuildLeftoversGoBeforeTheBuildAndNothingElse) {
  const std::vector<std::string> leftovers = {"psqt_game.so.tmp-4242", "psqt_game.so.tmp-1"};
  const std::vector<std::string> kept = {"psqt_game.so.tmp-",       "psqt_game.so.tmp-12a", "psqt_game.so.tmp-12.so",
                                         "psqt_game.so.stamp.tmp-7", "other.so.tmp-7",       "xpsqt_game.so.tmp-7",
                                         "psqt_game.so.tmp-7 "};
  for (const std::string& name : leftovers) writeText(data_ / name, "partial module");
  for (const std::string& name : kept) writeText(data_ / name, "keep me");
  fs::create_directories(data_ / "psqt_game.so.tmp-99");  // a folder, not a leftover file
  fs::create_symlink(data_ / "other.so.tmp-7", data_ / "psqt_game.so.tmp-55");
  std::vector<std::string> presentAtBuild;
  options_.compileModule = [&](const std::string& dol, const std::string& module, std::string*) {
    for (const auto& entry : fs::directory_iterator(data_)) presentAtBuild.push_back(entry.path().filename().string());
    fs::copy_file(kSampleDir / "psqt_game.so", module, fs::copy_options::overwrite_existing);
    compiles_.push_back({dol, module});
    return true;
  };
  ASSERT_TRUE(boot()) << (errors_.empty() ? "" : errors_.back());
  ASSERT_EQ(compiles_.size(), 1u);
  for (const std::string& name : leftovers)
    EXPECT_EQ(std::count(presentAtBuild.begin(), presentAtBuild.end(), name), 0) << name;
  for (const std::string& name : kept) EXPECT_EQ(readText(data_ / name), "keep me") << name;
  EXPECT_TRUE(fs::is_directory(data_ / "psqt_game.so.tmp-99"));
  EXPECT_TRUE(fs::is_symlink(data_ / "psqt_game.so.tmp-55"));
}

// Whether the data folder's build lock is free: another copy could take it.
bool buildLockFree(const fs::path& data) {
  platform::FileLock probe;
  return probe.tryTake((data / "module_build" / "build.lock").string(), nullptr) == platform::FileLock::Result::Taken;
}

// Counts the looks at a data folder's build lock: each opens the lock file.
// Closes are watched too: two opens in a row would be told as one.
class BuildLockLooks {
 public:
  explicit BuildLockLooks(const fs::path& data) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    inotify_add_watch(fd_, (data / "module_build").c_str(), IN_OPEN | IN_CLOSE);
  }
  ~BuildLockLooks() { close(fd_); }
  BuildLockLooks(const BuildLockLooks&) = delete;
  BuildLockLooks& operator=(const BuildLockLooks&) = delete;

  // The looks since the last call.
  int take() {
    int looks = 0;
    alignas(inotify_event) char events[4096];
    for (ssize_t n; (n = read(fd_, events, sizeof events)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if ((event->mask & IN_OPEN) && event->len > 0 && std::string(event->name) == "build.lock") ++looks;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return looks;
  }

 private:
  int fd_;
};

// Catches a start that builds beside another copy's build of the same data
// folder (removing that build's temporary module and working over its files)
// instead of waiting for it and using its module, a wait that cannot be
// given up, a copy that asks "Compile now?" while another copy builds (asked
// only once that build has ended without a module), and a player told of a
// build when one look alone found the lock held (a copy that only looks
// whether another builds holds it for a moment).
// With the stamp check off, a module that did not load and that the other
// copy's tool set then wrote in place (the same file) must be looked at
// again after the wait, or it is built a second time.
TEST_F(Boot, BuildWaitsForAnotherCopysBuildOfTheDataFolder) {
  fs::create_directories(data_ / "module_build");
  platform::FileLock otherCopy;
  ASSERT_EQ(otherCopy.tryTake((data_ / "module_build" / "build.lock").string(), nullptr),
            platform::FileLock::Result::Taken);
  int looks = 0, asked = 0;
  bool askedWithLockFree = true;
  options_.confirmCompile = [&] {
    ++asked;
    askedWithLockFree = askedWithLockFree && buildLockFree(data_);
    return true;
  };
  BuildLockLooks lockLooks(data_);
  int lockLooksBeforeWaiting = 0;
  options_.waitForOtherBuild = [&] {
    if (looks == 0) lockLooksBeforeWaiting = lockLooks.take();
    return ++looks < 3;
  };
  EXPECT_FALSE(boot());
  EXPECT_EQ(looks, 3);
  EXPECT_GE(lockLooksBeforeWaiting, 2);  // a second look found it still held
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(compiles_.empty());
  EXPECT_TRUE(errors_.empty()) << errors_.front();

  // The other copy links, then finishes while this one waits.
  const fs::path linking = data_ / "psqt_game.so.tmp-4242";
  writeText(linking, "the other copy's module");
  bool leftAlone = true;
  options_.waitForOtherBuild = [&] {
    leftAlone = leftAlone && fs::exists(linking);
    if (++looks == 6) {
      fs::remove(linking);
      installDataModule(boot::buildStamp(toolSet_));
      otherCopy.release();
    }
    return true;
  };
  ASSERT_TRUE(boot()) << (errors_.empty() ? "" : errors_.back());
  EXPECT_TRUE(leftAlone);
  EXPECT_TRUE(compiles_.empty());
  EXPECT_EQ(asked, 0);

  // The other copy's build ends without a module: this copy asks, then builds.
  guest::unloadModule();
  fs::remove(dataModule());
  ASSERT_EQ(otherCopy.tryTake((data_ / "module_build" / "build.lock").string(), nullptr),
            platform::FileLock::Result::Taken);
  options_.waitForOtherBuild = [&] {
    otherCopy.release();
    return true;
  };
  ASSERT_TRUE(boot()) << (errors_.empty() ? "" : errors_.back());
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(askedWithLockFree);
  EXPECT_EQ(compiles_.size(), 1u);

  // The stamp check off, a module that does not load: the other copy's tool
  // set writes the new one in place while this copy waits.
  guest::unloadModule();
  fs::remove(toolSet_ / "tools/dol_id.py");  // a missing input switches the check off
  fs::remove(dataModule());
  writeText(dataModule(), "a module cut off by a full disk");
  compiles_.clear();
  ASSERT_EQ(otherCopy.tryTake((data_ / "module_build" / "build.lock").string(), nullptr),
            platform::FileLock::Result::Taken);
  options_.waitForOtherBuild = [&] {
    const std::vector<uint8_t> module = qvtest::readBytes(kSampleDir / "psqt_game.so");
    std::ofstream(dataModule(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(module.data()), static_cast<std::streamsize>(module.size()));
    otherCopy.release();
    return true;
  };
  ASSERT_TRUE(boot()) << (errors_.empty() ? "" : errors_.back());
  EXPECT_TRUE(compiles_.empty());
  EXPECT_EQ(asked, 1);
}

// Catches the build lock taken before the question (a copy whose player
// takes his time holds up another copy's build), and a module not looked at
// again once the lock is taken (the module another copy built while this one
// asked was built over), with the stamp check on and off.
TEST_F(Boot, QuestionComesBeforeTheLockAndTheStampIsLookedAtAgainAfter) {
  fs::create_directories(data_ / "module_build");
  for (const bool stampCheck : {true, false}) {
    SCOPED_TRACE(stampCheck ? "stamp check" : "no stamp check");
    guest::unloadModule();
    fs::remove(dataModule());
    fs::remove(stampFile());
    if (!stampCheck) fs::remove(toolSet_ / "tools/dol_id.py");  // a missing input switches the check off
    bool lockFree = false;
    options_.confirmCompile = [&] {
      lockFree = buildLockFree(data_);
      installDataModule(boot::buildStamp(toolSet_));
      return true;
    };
    ASSERT_TRUE(boot()) << (errors_.empty() ? "" : errors_.back());
    EXPECT_TRUE(lockFree);
    EXPECT_TRUE(compiles_.empty());
  }
}

// Catches the build lock held beyond the build: while a failure is shown (a
// box left open held up every other copy's build) or while what the caller
// started beside the build ends. Boot's own failures and the compiler's are
// shown with the lock let go, after the caller's end of the build.
TEST_F(Boot, BuildFailuresAreShownWithTheLockLetGo) {
  const struct {
    const char* name;
    bool dolUnwritable;
    std::vector<std::string> seen;
  } cases[] = {
      {"compile fails", false, {"compile, lock held", "after the build, lock free", "the compiler failed, lock free"}},
      {"DOL cannot be written",
       true,
       {"after the build, lock free", "cannot write " + data_.string() + "/module_build/main.dol, lock free"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_ / "module_build");
    fs::create_directories(data_ / "module_build");
    if (c.dolUnwritable) fs::create_directories(data_ / "module_build" / "main.dol" / "in the way");
    std::vector<std::string> seen;
    auto lock = [&] { return std::string(buildLockFree(data_) ? ", lock free" : ", lock held"); };
    options_.compileModule = [&](const std::string&, const std::string&, std::string* failure) {
      seen.push_back("compile" + lock());
      *failure = "the compiler failed";
      return false;
    };
    options_.afterBuild = [&] {
      seen.push_back("after the build" + lock());
      return true;
    };
    options_.showError = [&](const std::string& message) { seen.push_back(message + lock()); };
    EXPECT_FALSE(boot());
    EXPECT_EQ(seen, c.seen);
  }
}

// Catches a stamp that ignores a changed build input or a missing one (which
// must switch the check off rather than force rebuilds).
TEST_F(Boot, StampFollowsEveryBuildInput) {
  const std::string stamp = boot::buildStamp(toolSet_);
  for (const char* input : {"tools/make_module.sh", "sample/layout.h", "src/runtime/module_rt.cpp"}) {
    SCOPED_TRACE(input);
    const std::string saved = readText(toolSet_ / input);
    writeText(toolSet_ / input, saved + " ");
    EXPECT_NE(boot::buildStamp(toolSet_), stamp);
    writeText(toolSet_ / input, saved);
  }
  EXPECT_EQ(boot::buildStamp(toolSet_), stamp);

  fs::remove(toolSet_ / "tools/dol_id.py");
  EXPECT_EQ(boot::buildStamp(toolSet_), "");
  // Without a stamp the data folder's module is used whatever its stamp file says.
  installDataModule("0000000000000000");
  ASSERT_TRUE(boot());
  EXPECT_TRUE(compiles_.empty());
}

// Catches a module built from another DOL being kept, or a rebuild that does
// not go through the real tool set: the rebuilt module carries this DOL's id.
TEST_F(Boot, WrongDolModuleIsUnloadedAndRebuiltByTheToolSet) {
  const uint32_t textOffset = guest::readBe32(qvtest::readBytes(kSampleDir / "main.dol").data());
  options_.disc = patchedSampleDisc(tmp_ / "other.gcm", textOffset, {0x12, 0x34}, true).string();
  installDataModule(boot::buildStamp(toolSet_));  // current stamp, wrong DOL
  options_.compileModule = [this](const std::string& dolPath, const std::string& module, std::string*) {
    compiles_.push_back({dolPath, module});
    const std::string command = "'" + (toolSet_ / "tools/make_module.sh").string() + "' -Dol '" +
                                dolPath + "' -Out '" + module + "' -Work '" +
                                (tmp_ / "work").string() + "' > /dev/null";
    return std::system(command.c_str()) == 0;
  };
  testing::internal::CaptureStderr();
  const bool booted = boot();
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(booted) << log;
  ASSERT_EQ(compiles_.size(), 1u);
  const std::string dolId = dolIdOf(options_.disc);
  // Each refused candidate is named in the log with the reason.
  EXPECT_NE(log.find("game module " + options_.modulePath + ": no such file"), std::string::npos) << log;
  EXPECT_NE(log.find("warn] The game module " + dataModule().string() + " was built from a different executable"),
            std::string::npos)
      << log;
  EXPECT_NE(dolId, fnv1a64Hex(std::span<const uint8_t>(qvtest::readBytes(kSampleDir / "main.dol"))));
  EXPECT_EQ(std::string(guest::moduleDolId()), dolId);
  EXPECT_EQ(readText(stampFile()), boot::buildStamp(toolSet_));
}

// Catches a module of another DOL accepted when nothing can rebuild it, and
// the message that names both ids.
TEST_F(Boot, WrongDolModuleWithoutCompilerIsRefused) {
  const uint32_t textOffset = guest::readBe32(qvtest::readBytes(kSampleDir / "main.dol").data());
  options_.disc = patchedSampleDisc(tmp_ / "other.gcm", textOffset, {0x12, 0x34}, true).string();
  installDataModule(boot::buildStamp(toolSet_));
  options_.compileModule = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(boot());
  testing::internal::GetCapturedStderr();
  const std::string dolId = dolIdOf(options_.disc);
  const std::string sampleId = fnv1a64Hex(std::span<const uint8_t>(qvtest::readBytes(kSampleDir / "main.dol")));
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0], "The game module " + dataModule().string() +
                            " was built from a different executable (" + sampleId +
                            ", this disc has " + dolId + ").");
  EXPECT_EQ(guest::moduleInfo(), nullptr);
}

// Catches a disc of another game being accepted, or the message differing
// from the one players see.
TEST_F(Boot, DiscOfAnotherGameIsRefused) {
  options_.disc = patchedSampleDisc(tmp_ / "other.gcm", 5, {'3'}, false).string();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(boot());
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0], "'" + options_.disc +
                            "' is not Pellam Skerry: Quillon Vantle (USA) (game ID PSQU43, expected "
                            "PSQU42).");
  EXPECT_TRUE(options_.chosenDisc.empty());
}

// Catches disc bytes reaching the player's message or the log raw: a line
// feed in the game ID split the line, a NUL cut it short.
TEST_F(Boot, GameIdBytesAreEscapedInMessages) {
  options_.disc = patchedSampleDisc(tmp_ / "odd.gcm", 2, {'\n', 0x00, '\\', 0xE9}, false).string();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(boot());
  const std::string log = testing::internal::GetCapturedStderr();
  const std::string shown = "PS\\x0A\\x00\\x5C\\xE9";
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0], "'" + options_.disc + "' is not Pellam Skerry: Quillon Vantle (USA) (game ID " + shown +
                            ", expected PSQU42).");
  EXPECT_NE(log.find(" disc " + shown + ": 4 files\n"), std::string::npos) << log;
  EXPECT_NE(log.find("(game ID " + shown + ", expected PSQU42).\n"), std::string::npos) << log;
}

// Catches the wrong disc candidate winning: later --disc pairs, the
// --disc=<path> form, PSQT_DISC, a dangling --disc, a remembered disc that is gone, and the missing-disc text.
TEST_F(Boot, DiscCandidatesInOrder) {
  const fs::path a = tmp_ / "a.gcm", b = tmp_ / "b.gcm", env = tmp_ / "env.gcm";
  for (const fs::path& p : {a, b, env}) fs::copy_file(kSampleDisc, p);
  options_.dataFolder.clear();  // stop after the disc: no module anywhere
  options_.compileModule = nullptr;
  int dialogs = 0;
  options_.chooseDisc = [&](std::string*) {
    ++dialogs;
    return b.string();
  };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* psqtDisc;
    std::string remembered;
    fs::path expected;
    int dialogs;
  } cases[] = {
      {"later pair wins", {"--disc", a.string(), "--disc", b.string()}, nullptr, a.string(), b, 0},
      {"--disc=<path>", {"--disc", a.string(), "--disc=" + b.string()}, nullptr, a.string(), b, 0},
      {"PSQT_DISC wins", {"--disc", a.string()}, env.c_str(), "", env, 0},
      {"dangling --disc", {"-v", "--disc"}, nullptr, a.string(), a, 0},
      {"gone remembered disc", {}, nullptr, (tmp_ / "gone.gcm").string(), b, 1},
      {"folder is no disc", {"--disc", tmp_.path().string()}, nullptr, a.string(), "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs = 0;
    options_.chosenDisc.clear();
    options_.disc = c.remembered;
    if (c.psqtDisc) setenv("PSQT_DISC", c.psqtDisc, 1);
    testing::internal::CaptureStderr();
    boot(c.args);
    testing::internal::GetCapturedStderr();
    unsetenv("PSQT_DISC");
    EXPECT_EQ(options_.chosenDisc, c.expected.string());
    EXPECT_EQ(dialogs, c.dialogs);
  }
  setLogLevel(kLogInfo);  // "-v" lowered it

  errors_.clear();
  options_.disc.clear();
  options_.chooseDisc = [](std::string*) { return std::string(); };
  testing::internal::CaptureStderr();
  EXPECT_FALSE(boot());
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("error] No Quillon Vesper disc image was selected. (use --disc <path>)"),
            std::string::npos)
      << log;
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0],
            "No Quillon Vesper disc image was selected.\n\nPlease provide your own Pellam Skerry: "
            "Quillon Vantle (USA) GameCube disc image (.iso, .gcm, .ciso or .gcz).");
}

// Catches a chooser that could not be shown reported as if the player had
// chosen no disc, without the reason or the other way to name the disc.
TEST_F(Boot, DiscChooserThatCannotBeShownIsNotAnEmptyChoice) {
  options_.disc.clear();
  options_.chooseDisc = [](std::string* failure) {
    *failure = "no file chooser service";
    return std::string();
  };
  testing::internal::CaptureStderr();
  EXPECT_FALSE(boot());
  const std::string log = testing::internal::GetCapturedStderr();
  const std::string message =
      "No file chooser could be opened to select your disc image. Start Quillon Vesper with --disc <path to your "
      "disc image> instead.";
  EXPECT_NE(log.find("error] " + message + " (use --disc <path>)"), std::string::npos) << log;
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0], message +
                            "\n\nPlease provide your own Pellam Skerry: Quillon Vantle (USA) GameCube disc image "
                            "(.iso, .gcm, .ciso or .gcz).");
}

// Catches a disc the player named (--disc or PSQT_DISC) that is missing or a
// folder reported as if no disc had been chosen, or replaced by the
// remembered one or the dialog; an image that does not open reported without
// the reason its log line gives; and formats named that the reader refuses.
TEST_F(Boot, NamedDiscThatCannotBeUsedIsReportedWithItsPath) {
  const fs::path missing = tmp_ / "missing.iso";
  const fs::path shortFile = tmp_ / "short.iso", noise = tmp_ / "noise.iso", rvz = tmp_ / "game.rvz";
  qvtest::writeBytes(shortFile, {'P', 'S', 'Q', 'U', '4'});
  qvtest::writeBytes(noise, qvtest::patternBytes(0x10000, 5));
  std::vector<uint8_t> rvzBytes(0x10000, 0);
  std::memcpy(rvzBytes.data(), "RVZ\x01", 4);
  qvtest::writeBytes(rvz, rvzBytes);
  const fs::path hugeFst = patchedSampleDisc(tmp_ / "fst.gcm", 0x428, {0x01, 0x80, 0x00, 0x01}, false);
  auto cannotOpen = [](const fs::path& path, const std::string& reason) {
    return "Cannot open the disc image '" + path.string() + "': " + reason + ".";
  };
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string env;
    std::string message;
  } cases[] = {
      {"missing file", {"--disc", missing.string()}, "", cannotOpen(missing, "no such file")},
      {"folder", {"--disc", tmp_.path().string()}, "", cannotOpen(tmp_.path(), "is a folder")},
      {"missing PSQT_DISC", {}, missing.string(), cannotOpen(missing, "no such file")},
      {"too short", {"--disc", shortFile.string()}, "",
       cannotOpen(shortFile, "it holds 5 bytes, fewer than a disc header (1088)")},
      {"unknown format", {"--disc", noise.string()}, "",
       cannotOpen(noise, "it is not a GameCube disc image (unknown format)")},
      {"container the reader refuses", {"--disc", rvz.string()}, "",
       cannotOpen(rvz, "it is a RVZ image, which this build cannot read; convert it to ISO, GCM, CISO or GCZ")},
      {"damaged file table", {"--disc", hugeFst.string()}, "",
       cannotOpen(hugeFst, "FST size 25165825 exceeds the limit 25165824")},
  };
  int dialogs = 0;
  options_.chooseDisc = [&](std::string*) {
    ++dialogs;
    return kSampleDisc.string();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    errors_.clear();
    if (!c.env.empty()) setenv("PSQT_DISC", c.env.c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(boot(c.args));
    const std::string log = testing::internal::GetCapturedStderr();
    unsetenv("PSQT_DISC");
    EXPECT_NE(log.find("error] " + c.message + " (use --disc <path>)"), std::string::npos) << log;
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0], c.message +
                              "\n\nPlease provide your own Pellam Skerry: Quillon Vantle (USA) GameCube disc image "
                              "(.iso, .gcm, .ciso or .gcz).");
  }
  EXPECT_EQ(dialogs, 0);
}

// Catches a missing module reported with the wrong text when nothing can build one.
TEST_F(Boot, MissingModuleNamesTheToolSet) {
  options_.compileModule = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(boot());
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0], "The game module (" + options_.modulePath +
                            ") is missing. Build it from your disc with tools/make_module.sh.");
}

// Catches overlay names parsed wrongly (blanks, comments), files written to
// the wrong place, and a missing disc file that does not stop the build.
TEST_F(Boot, OverlayFilesAreCopiedForTheBuild) {
  options_.disc = makeDisc(tmp_ / "ovl", kSampleDir / "main.dol", "PSQU42",
                           {{"Q/R/S", "overlay bytes"}, {"T", "other"}})
                      .string();
  writeText(toolSet_ / "config/overlays.txt", "# overlays of the game\n  Q/R/S   # first\r\n\n#T\n");
  ASSERT_TRUE(boot()) << (errors_.empty() ? "" : errors_.back());
  ASSERT_EQ(compiles_.size(), 1u);
  EXPECT_EQ(readText(data_ / "module_build/files/Q/R/S"), "overlay bytes");
  EXPECT_FALSE(fs::exists(data_ / "module_build/files/T"));

  guest::unloadModule();
  fs::remove_all(data_);
  writeText(toolSet_ / "config/overlays.txt", "Q/R/S\nmissing.rel\n");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(boot());
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(errors_.empty());
  EXPECT_EQ(errors_.back(), "overlay modules: the disc has no missing.rel");
  EXPECT_EQ(compiles_.size(), 1u);  // no build after the failure
}

// Catches a pointer to the caller's options kept after boot returns: a later
// error report would call into a record that no longer exists.
TEST_F(Boot, OptionsAreNotKeptAfterBoot) {
  auto options = std::make_unique<BootOptions>(options_);
  std::vector<std::string> shown;
  options->showError = [&shown](const std::string& message) { shown.push_back(message); };
  options->disc = (tmp_ / "none.iso").string();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(boot::bootGame(0, nullptr, options.get()));
  options.reset();
  boot::reportError("after boot");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(shown.size(), 1u);
}

// Catches an overlay file's length from the disc reaching an allocation: a
// sparse 2 GiB image whose overlay entry claims 1 GiB is refused, not read.
TEST_F(Boot, OverlayLargerThanGuestRamIsRefused) {
  const fs::path disc = makeDisc(tmp_ / "ovl", kSampleDir / "main.dol", "PSQU42", {{"Q/R/S", "overlay"}});
  ASSERT_FALSE(disc.empty());
  std::vector<uint8_t> image = qvtest::readBytes(disc);
  const uint32_t entry = be32(image, 0x424) + 12 * 3;  // root, Q/, R/, then S
  ASSERT_EQ(image[entry], 0);
  guest::writeBe32(image.data() + entry + 8, 0x40000000);
  qvtest::writeBytes(disc, image);
  fs::resize_file(disc, 0x80000000ull);
  options_.disc = disc.string();
  writeText(toolSet_ / "config/overlays.txt", "Q/R/S\n");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(boot());
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(errors_.empty());
  EXPECT_EQ(errors_.back(), "overlay modules: the overlay file Q/R/S (1073741824 bytes) is larger than guest RAM");
  EXPECT_TRUE(compiles_.empty());
}

// The id dol_id.py prints for a DOL file, or "" when it fails.
std::string toolDolId(const fs::path& dol) {
  const std::string command = "python3 '" + (kSourceDir / "tools/dol_id.py").string() + "' '" + dol.string() + "'";
  std::FILE* out = popen(command.c_str(), "r");
  if (!out) return {};
  char line[64] = {};
  const bool read = std::fgets(line, sizeof line, out) != nullptr;
  pclose(out);
  std::string id = read ? line : "";
  if (!id.empty() && id.back() == '\n') id.pop_back();
  return id;
}

// Catches the DOL's id having two definitions (the tools hashed the whole
// file, boot the declared extent), and a short DOL whose declared tail the
// disc generator filled with FST bytes. A file with trailing bytes, a file
// shorter than its header declares and the exact file: the tool, the runtime
// and the DOL as it lies on a disc agree, and the short file's tail is zeros.
TEST(DolId, OneDefinitionForTheFileTheDiscAndTheTools) {
  qvtest::TempDir dir;
  const std::vector<uint8_t> exact = qvtest::makeTestDol();  // extent 0x340
  std::vector<uint8_t> shortDol(exact.begin(), exact.begin() + 0x320);
  std::vector<uint8_t> zeroTail = exact;
  std::fill(zeroTail.begin() + 0x320, zeroTail.end(), 0);
  std::vector<uint8_t> trailing = exact;
  for (uint8_t b : qvtest::patternBytes(0x50, 7)) trailing.push_back(b);
  EXPECT_EQ(dol::id(trailing), dol::id(exact));
  EXPECT_EQ(dol::id(shortDol), dol::id(zeroTail));
  EXPECT_NE(dol::id(shortDol), dol::id(exact));

  for (const auto& [name, bytes] : std::map<std::string, std::vector<uint8_t>>{
           {"exact", exact}, {"short", shortDol}, {"trailing", trailing}}) {
    SCOPED_TRACE(name);
    const fs::path file = dir / (name + ".dol");
    qvtest::writeBytes(file, bytes);
    EXPECT_EQ(toolDolId(file), dol::id(bytes));
    const fs::path image = makeDisc(dir / name, file, "PSQU42", {{"x.bin", "file data"}});
    ASSERT_FALSE(image.empty());
    Disc disc;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(disc.open(image.string()));
    testing::internal::GetCapturedStderr();
    EXPECT_GE(disc.fstOffset, disc.dolOffset + disc.dolSize);
    std::vector<uint8_t> onDisc(disc.dolSize);
    ASSERT_TRUE(disc.read(disc.dolOffset, onDisc.data(), static_cast<int32_t>(onDisc.size())));
    EXPECT_EQ(dol::id(onDisc), dol::id(bytes));
  }
}

// Catches DOL sections or an FST that would land outside guest RAM, wrap, or
// overwrite each other being accepted (and so written into guest memory).
TEST(BootLayout, ImagesThatDoNotFitAreRefused) {
  auto dolWith = [](uint32_t address, uint32_t size) {
    std::vector<uint8_t> header(0x100, 0);
    guest::writeBe32(header.data() + 0x00, 0x100);
    guest::writeBe32(header.data() + 0x48, address);
    guest::writeBe32(header.data() + 0x90, size);
    return header;
  };
  struct Case {
    const char* name;
    uint32_t address, size, fstSize;
    bool ok;
  } cases[] = {
      {"typical", 0x80003100, 0x200000, 0x4000, true},
      {"uncached mirror", 0xC0003100, 0x1000, 0x4000, true},
      {"ends at RAM end", 0x81FFF000, 0x1000, 0x4000, true},
      {"past RAM end", 0x81FFF000, 0x1001, 0x4000, false},
      {"32-bit wrap", 0x80003100, 0xFFFFFF00, 0x4000, false},
      {"register window", 0xCC000000, 0x100, 0x4000, false},
      {"locked cache", 0xE0000000, 0x100, 0x4000, false},
      {"over the OS globals", 0x80000000, 0x100, 0x4000, false},
      {"into the FST", 0x817E0000, 0x20000, 0x4000, false},
      {"into the reserved window", 0x817E0000, 0x10000, 0x4000, false},
      {"below the reserved window", 0x817E0000, 0xB000, 0x4000, true},
      {"FST of 24 MiB", 0x80003100, 0x100, 24u << 20, false},
      {"FST beyond 24 MiB", 0x80003100, 0x100, 0xFFFFFFF0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> header = dolWith(c.address, c.size);
    std::string reason;
    EXPECT_EQ(boot::checkImageLayout(header.data(), c.fstSize, &reason), c.ok) << reason;
    EXPECT_EQ(reason.empty(), c.ok);
  }
}

// Catches a disc whose DOL does not fit being loaded anyway: boot refuses it
// before the module step and before writing guest memory.
TEST_F(Boot, DolOutsideRamIsRefusedBeforeLoading) {
  const std::vector<uint8_t> dol = qvtest::readBytes(kSampleDir / "main.dol");
  const uint32_t textSize = guest::readBe32(dol.data() + 0x90);
  // Text 0 moved so that it ends past the end of guest RAM.
  const uint32_t address = 0x82000000 - textSize + 0x20;
  options_.disc = patchedSampleDisc(tmp_ / "bad.gcm", 0x48,
                                    {uint8_t(address >> 24), uint8_t(address >> 16),
                                     uint8_t(address >> 8), uint8_t(address)},
                                    true)
                      .string();
  guest::initMemory();
  std::memset(guest::ram, 0, guest::kRamSize);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(boot());
  const std::string log = testing::internal::GetCapturedStderr();
  char expected[96];
  std::snprintf(expected, sizeof expected, "DOL section 0 at %08X (%u bytes) lies outside guest RAM",
                address, textSize);
  EXPECT_NE(log.find(expected), std::string::npos) << log;
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0], "failed to load the executable from the disc");
  EXPECT_TRUE(compiles_.empty());
  EXPECT_EQ(guest::load32(0x80000020), 0u);  // no boot information written
}

}  // namespace
