#include "runtime/boot.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "gx/fifo_hardware.h"
#include "platform/executable_path.h"
#include "platform/file_identity.h"
#include "platform/file_lock.h"
#include "runtime/crash.h"
#include "runtime/disc.h"
#include "runtime/dol.h"
#include "runtime/fnv.h"
#include "runtime/hw.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/module.h"
#include "runtime/program_arguments.h"
#include "util/atomic_file_writer.h"
#include "util/file_util.h"

namespace boot {

uint32_t entryPoint = 0;

namespace {

constexpr uint32_t kMem1Top = 0x81800000;
constexpr uint32_t kReservedSize = 0x11000;
// The OS globals (boot information and exception area) end here; nothing
// boot places may reach below.
constexpr uint32_t kOsGlobalsEnd = 0x3100;
constexpr uint32_t kMaxFstSize = 24u << 20;
// Disc reads are split so no single read needs a length beyond i32.
constexpr uint64_t kReadChunk = 16u << 20;
// How often a start that waits for another copy's build looks at its lock.
constexpr auto kBuildLockLook = std::chrono::milliseconds(100);

std::string discAppendix() {
  return std::string("\n\nPlease provide your own Pellam Skerry: Quillon Vantle (USA) GameCube disc image (") +
         kDiscImageFormats + ").";
}

// Boot's working state: one boot per process, on one thread.
BootOptions* g_options = nullptr;
std::string g_dolId;
std::string g_moduleError;  // why the last module candidate failed


uint64_t roundUp32(uint64_t size) { return (size + 31) & ~uint64_t{31}; }

bool readDisc(uint64_t offset, uint8_t* dst, uint64_t length) {
  while (length > 0) {
    const uint64_t chunk = std::min(length, kReadChunk);
    if (!bootDisc.read(offset, dst, static_cast<int32_t>(chunk))) return false;
    offset += chunk;
    dst += chunk;
    length -= chunk;
  }
  return true;
}

bool isRegularFile(const std::string& utf8Path) {
  if (utf8Path.empty()) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(path_from_utf8(utf8Path), ec);
}

std::string executableFolderText() {
  const std::string exe = platform::executablePath();
  const size_t slash = exe.find_last_of("\\/");
  return slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
}

// The disc and "-v" of the command line; then PSQT_DISC wins over the disc.
std::string discFromCommandLine(int argc, char** argv) {
  const ProgramArguments arguments = readProgramArguments(argc, argv);
  if (arguments.verbose) setLogLevel(kLogDebug);
  if (const char* env = std::getenv("PSQT_DISC")) return env;
  return arguments.disc;
}

// Why a disc path given on the command line or in PSQT_DISC cannot be used,
// or empty when it names a file.
std::string givenDiscProblem(const std::string& path) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path_from_utf8(path), ec);
  if (std::filesystem::is_regular_file(status)) return {};
  if (std::filesystem::is_directory(status)) return "is a folder";
  if (!std::filesystem::exists(status)) return "no such file";
  return "not a file";
}

// The remembered disc, the default names, then the dialog (`chooserFailure`
// says why none could be shown).
std::string pickDisc(const BootOptions& options, std::string* chooserFailure) {
  std::vector<std::string> candidates{options.disc};
  if (options.tryDefaultDiscName) {
    candidates.push_back(kDefaultDiscName);
    candidates.push_back(executableFolderText() + "/" + kDefaultDiscName);
  }
  for (const std::string& candidate : candidates)
    if (isRegularFile(candidate)) return candidate;
  return options.chooseDisc ? options.chooseDisc(chooserFailure) : std::string();
}

bool openDisc(BootOptions& options, int argc, char** argv) {
  // A disc the player named is used or reported, never replaced by another.
  const std::string given = discFromCommandLine(argc, argv);
  std::string chooserFailure;
  const std::string path = given.empty() ? pickDisc(options, &chooserFailure) : given;
  std::string message;
  if (path.empty() && !chooserFailure.empty()) {
    // The reason, in SDL's words, is in the log; the box says what the player can do.
    message = "No file chooser could be opened to select your disc image. Start Quillon Vesper with --disc <path to "
              "your disc image> instead.";
  } else if (path.empty()) {
    message = "No Quillon Vesper disc image was selected.";
  } else if (const std::string problem = given.empty() ? "" : givenDiscProblem(path); !problem.empty()) {
    message = "Cannot open the disc image '" + path + "': " + problem + ".";
  } else if (!bootDisc.open(path)) {
    message = "Cannot open the disc image '" + path + "': " + bootDisc.error + ".";
  }
  if (!message.empty()) {
    logMessage(kLogError, "%s (use --disc <path>)", message.c_str());
    if (options.showError) options.showError(message + discAppendix());
    return false;
  }
  if (bootDisc.gameId != kGameId) {
    reportError("'" + path + "' is not Pellam Skerry: Quillon Vantle (USA) (game ID " +
                bootDisc.gameIdText() + ", expected " + kGameId + ").");
    return false;
  }
  options.chosenDisc = path;
  if (options.rememberDisc) options.rememberDisc(path);
  logMessage(kLogInfo, "disc: %s", path.c_str());
  return true;
}

// The DOL's bytes, after its layout was checked against guest memory.
bool readDol(std::vector<uint8_t>* dol) {
  uint8_t header[dol::kHeaderSize];
  if (!readDisc(bootDisc.dolOffset, header, sizeof header)) {
    reportError("cannot read the executable from the disc");
    return false;
  }
  std::string reason;
  if (!checkImageLayout(header, bootDisc.fstSize, &reason)) {
    logMessage(kLogError, "disc %s: %s", bootDisc.gameIdText().c_str(), reason.c_str());
    reportError("failed to load the executable from the disc");
    return false;
  }
  dol->assign(bootDisc.dolSize, 0);
  if (!readDisc(bootDisc.dolOffset, dol->data(), dol->size())) {
    reportError("cannot read the executable from the disc");
    return false;
  }
  return true;
}

// Where the tool set's files lie: the caller's folder, else the program's.
std::filesystem::path toolSetFolder() {
  return g_options && !g_options->toolSetFolder.empty() ? path_from_utf8(g_options->toolSetFolder)
                                                        : exeDirectory();
}

// Where the game code is compiled, inside the data folder.
std::string buildFolder(const std::string& dataFolder) { return dataFolder + "/module_build"; }

bool writeDolForBuild(const std::string& dolPath, const std::vector<uint8_t>& dol) {
  ::create_directory(path_from_utf8(parent_folder_utf8(dolPath)));
  return write_file_atomic(path_from_utf8(dolPath), dol);
}

// A build killed while linking leaves the tool set's temporary module,
// "<module>.tmp-<process id>", for good; only names of exactly that form go.
// Under the build lock, no other build of this data folder is running.
void removeBuildLeftovers(const std::string& modulePath) {
  const LeftoverSweep sweep = remove_writer_leftovers_for(path_from_utf8(modulePath));
  if (!sweep.line.empty()) logMessage(sweep.level, "%s", sweep.line.c_str());
}

// Whether the module's stamp file names this tool set's build (an empty
// stamp, the check switched off, always does).
bool stampCurrent(const std::string& module, const std::string& stamp) {
  return stamp.empty() || readFile(module + ".stamp") == stamp;
}

// One copy of the program at a time builds in a data folder: a second build
// would remove the first's temporary module and work over its files. False
// when the wait for another copy's build was given up; `waited` says whether
// another copy held the lock.
bool takeBuildLock(const std::string& dataFolder, platform::FileLock* lock, bool* waited) {
  const std::string path = buildFolder(dataFolder) + "/build.lock";
  ::create_directory(path_from_utf8(parent_folder_utf8(path)));
  *waited = false;
  for (bool told = false;;) {
    std::string error;
    switch (lock->tryTake(path, &error)) {
      case platform::FileLock::Result::Taken:
        return true;
      case platform::FileLock::Result::Failed:
        // A folder that cannot hold the lock fails the build itself, with a clearer message.
        logMessage(kLogWarn, "cannot lock %s (%s): building without it", path.c_str(), error.c_str());
        return true;
      case platform::FileLock::Result::HeldElsewhere:
        break;
    }
    // A copy that only looks whether another one builds (before it asks)
    // holds the lock for a moment: a lock found held at one look alone is no
    // build to tell the player of; one still held a moment later is.
    if (!*waited) {
      *waited = true;
      std::this_thread::sleep_for(kBuildLockLook);
      continue;
    }
    if (!std::exchange(told, true))
      logMessage(kLogInfo, "another copy of the program is compiling the game module in %s: waiting for it",
                 dataFolder.c_str());
    if (!g_options->waitForOtherBuild) {
      std::this_thread::sleep_for(kBuildLockLook);
    } else if (!g_options->waitForOtherBuild()) {
      logMessage(kLogInfo, "stopped waiting for the other copy's build");
      return false;
    }
  }
}

// The module file as one look found it, to tell whether another copy has
// built it since.
struct ModuleLook {
  std::string path, stamp;
  bool stale = false;
  std::optional<platform::FileIdentity> file;  // none: there was no file
};

// Whether another copy built the module since `look` and it loads: the copy
// whose build this one waited for, or one that built while this one asked.
// A module whose stamp was current at the look and that did not load is
// tried again only when it is another file now, or after a wait.
bool builtByAnotherCopy(const ModuleLook& look, bool waited) {
  const bool changed = platform::fileIdentity(look.path.c_str()) != look.file;
  if (!(look.stale || waited || changed) || !stampCurrent(look.path, look.stamp) || !tryModule(look.path))
    return false;
  logMessage(kLogInfo, "%s was compiled by another copy meanwhile: using it", look.path.c_str());
  return true;
}

enum class BuildTurn { Build, Loaded, Stop };

// Takes the build lock for a build of this copy's own: the caller's consent
// (confirmCompile) is asked with the lock let go, so a copy at its question
// holds up no other copy's build, and only while no other copy builds: a
// copy that meets another's build waits for it and uses its module. The lock
// is held on Build only.
BuildTurn takeTurnToBuild(const ModuleLook& look, platform::FileLock* lock) {
  const BootOptions& options = *g_options;
  for (bool consented = !options.confirmCompile;;) {
    bool waited = false;
    if (!takeBuildLock(options.dataFolder, lock, &waited)) return BuildTurn::Stop;
    if (builtByAnotherCopy(look, waited)) return BuildTurn::Loaded;
    if (consented) return BuildTurn::Build;
    lock->release();
    if (!options.confirmCompile()) return BuildTurn::Stop;
    consented = true;
  }
}

// Builds the module from the DOL in the data folder, under the build lock,
// and tries to load it. False when boot stops here: `failure` then says why
// (empty: nothing more to tell). True when the build ran, whether or not its
// module then loaded.
bool buildModule(const ModuleLook& look, const std::vector<uint8_t>& dol, std::string* failure) {
  const std::string& dataFolder = g_options->dataFolder;
  const std::string dolPath = buildFolder(dataFolder) + "/main.dol";
  if (!writeDolForBuild(dolPath, dol)) {
    *failure = "cannot write " + dolPath;
    return false;
  }
  std::string message;
  if (!extractOverlayFiles(buildFolder(dataFolder), &message)) {
    *failure = "overlay modules: " + message;
    return false;
  }
  std::error_code ec;
  std::filesystem::remove(path_from_utf8(look.path + ".stamp"), ec);
  removeBuildLeftovers(look.path);
  if (!g_options->compileModule(dolPath, look.path, failure)) return false;
  if (!tryModule(look.path)) return true;  // boot reports the shared message
  if (!look.stamp.empty()) {
    const std::vector<uint8_t> bytes(look.stamp.begin(), look.stamp.end());
    write_file_atomic(path_from_utf8(look.path + ".stamp"), bytes);
  }
  return true;
}

// Has the module built in the data folder, or uses the one another copy
// built meanwhile. False when boot stops here, having said why (or with
// nothing to tell); else `loaded` says whether a module is loaded now. The
// build lock covers the build alone: what the player is shown (the question,
// a failure) and the end of what the build started beside it come with the
// lock let go, so no box of this copy holds up another copy's build.
bool buildOrUseAnothers(const ModuleLook& look, const std::vector<uint8_t>& dol, bool* loaded) {
  std::string failure;
  bool built = false;
  {
    platform::FileLock lock;
    switch (takeTurnToBuild(look, &lock)) {
      case BuildTurn::Loaded:
        *loaded = true;
        return true;
      case BuildTurn::Stop:
        return false;
      case BuildTurn::Build:
        break;
    }
    built = buildModule(look, dol, &failure);
  }
  if (g_options->afterBuild && !g_options->afterBuild()) return false;
  if (!built) {
    if (!failure.empty()) reportError(failure);
    return false;
  }
  *loaded = guest::moduleInfo() != nullptr;
  return true;
}

// Finds a module built from this DOL, building one when the caller can.
bool findModule(const std::vector<uint8_t>& dol, bool haveRecord) {
  BootOptions& options = *g_options;
  ModuleLook look;
  look.stamp = buildStamp(toolSetFolder());
  const std::string first =
      options.modulePath.empty() ? guest::modulePath() : options.modulePath;
  look.path = options.dataFolder.empty() ? std::string() : options.dataFolder + "/" + guest::kModuleFileName;

  look.stale = look.path.empty() || !stampCurrent(look.path, look.stamp);
  if (look.stale && isRegularFile(look.path))
    logMessage(kLogInfo, "%s was compiled by another version: compiling it again",
               look.path.c_str());

  g_moduleError.clear();
  if (!look.path.empty()) look.file = platform::fileIdentity(look.path.c_str());
  bool loaded = tryModule(first) || (!look.stale && tryModule(look.path));
  if (!loaded && haveRecord && options.compileModule && !look.path.empty() &&
      !buildOrUseAnothers(look, dol, &loaded))
    return false;
  if (!loaded) {
    if (g_moduleError.empty())
      g_moduleError = "The game module (" + first + ") is missing. Build it from your disc with " +
                      kToolSetScript + ".";
    reportError(g_moduleError);
    return false;
  }
  return true;
}

bool validOverlayName(const std::string& name) {
  if (name.empty() || name.front() == '/') return false;
  size_t start = 0;
  while (start <= name.size()) {
    const size_t end = std::min(name.find('/', start), name.size());
    const std::string part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// The overlay name of one overlays.txt line: the first run of characters that
// are not blank, tab or carriage return, before any "#".
std::string overlayName(std::string line) {
  line = line.substr(0, line.find('#'));
  const size_t begin = line.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return {};
  const size_t end = line.find_first_of(" \t\r", begin);
  return line.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// Guest addresses of the FST and of the reserved window for an FST size.
uint32_t fstAddress(uint32_t fstSize) {
  return kMem1Top - static_cast<uint32_t>(roundUp32(fstSize));
}

uint32_t g_reservedStart = 0;
uint32_t g_reservedEnd = 0;
uint64_t g_reservedNext = 0;  // 0: the window's start

}  // namespace

std::filesystem::path exeDirectory() {
  return path_from_utf8(platform::executablePath()).parent_path();
}

std::string readFile(const std::string& utf8Path) {
  const auto bytes = read_file(path_from_utf8(utf8Path));
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

std::string buildStamp(const std::filesystem::path& toolSetFolder) {
  // The stand-in tool set's own files: its script, the sample game's sources
  // it compiles, and the runtime files the module compiles against.
  std::vector<std::string> inputs{"tools/make_module.sh", "tools/dol_id.py"};
  std::vector<std::string> sample;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(toolSetFolder / "sample", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string ext = it->path().extension().string();
    if (ext == ".cpp" || ext == ".h") sample.push_back("sample/" + path_to_utf8(it->path().filename()));
  }
  if (ec || sample.empty()) return {};
  std::sort(sample.begin(), sample.end());
  inputs.insert(inputs.end(), sample.begin(), sample.end());
  for (const char* file : {"src/runtime/ctx.h", "src/runtime/func_table.h",
                           "src/runtime/module_abi.h", "src/runtime/module_rt.h",
                           "src/runtime/module_rt.cpp"})
    inputs.push_back(file);

  Fnv1a64 hash;
  for (const std::string& input : inputs) {
    const auto bytes = read_file(toolSetFolder / path_from_utf8(input));
    if (!bytes) return {};
    hash.update(std::string_view(input.c_str(), input.size() + 1));  // with its NUL
    hash.update(std::span<const uint8_t>(*bytes));
  }
  return hash.hex();
}

void reportError(const std::string& message) {
  logMessage(kLogError, "%s", message.c_str());
  if (g_options && g_options->showError) g_options->showError(message);
}

bool checkImageLayout(const uint8_t* dolHeader, uint32_t fstSize, std::string* reason) {
  auto fail = [&](std::string text) {
    *reason = std::move(text);
    return false;
  };
  auto hex = [](uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%08llX", static_cast<unsigned long long>(value));
    return std::string(text);
  };
  if (fstSize > kMaxFstSize)
    return fail("FST size " + std::to_string(fstSize) + " exceeds the limit " +
                std::to_string(kMaxFstSize));
  const uint64_t fstBlock = roundUp32(fstSize) + kReservedSize;
  if (fstBlock > guest::kMem1Size - kOsGlobalsEnd)
    return fail("FST of " + std::to_string(fstSize) + " bytes and the reserved " +
                std::to_string(kReservedSize) + " bytes do not fit in MEM1 above the OS globals");
  const uint64_t blockStart = guest::kMem1Size - fstBlock;  // physical

  const dol::Header header = dol::parseHeader(dolHeader);
  for (int s = 0; s < dol::kSections; ++s) {
    const uint32_t address = header.sections[s].address;
    const uint32_t size = header.sections[s].size;
    if (size == 0) continue;
    const uint64_t start = address & guest::kRamMask;
    const std::string what = "DOL section " + std::to_string(s) + " at " + hex(address) + " (" +
                             std::to_string(size) + " bytes)";
    if (!guest::isRamAddress(address) || start + size > guest::kRamSize)
      return fail(what + " lies outside guest RAM");
    if (start < kOsGlobalsEnd) return fail(what + " overwrites the OS globals");
    if (start < guest::kMem1Size && start + size > blockStart)
      return fail(what + " overlaps the FST and reserved memory at " + hex(0x80000000 + blockStart));
  }
  return true;
}

bool tryModule(const std::string& path) {
  // Each refusal is logged with the path: a later candidate may load and
  // leave the shared message unreported.
  if (!isRegularFile(path)) {
    logMessage(kLogInfo, "game module %s: no such file", path.c_str());
    return false;
  }
  std::string message;
  if (!guest::loadModule(path, &message)) {
    g_moduleError = message;
    logMessage(kLogWarn, "game module %s refused: %s", path.c_str(), message.c_str());
    return false;
  }
  const std::string moduleId = guest::moduleDolId();
  if (moduleId != g_dolId) {
    g_moduleError = "The game module " + path + " was built from a different executable (" +
                    moduleId + ", this disc has " + g_dolId + ").";
    logMessage(kLogWarn, "%s", g_moduleError.c_str());
    guest::unloadModule();
    return false;
  }
  return true;
}

bool extractOverlayFiles(const std::string& buildFolder, std::string* message) {
  const auto list = read_file(toolSetFolder() / "config" / "overlays.txt");
  if (!list) return true;  // no overlays to extract
  const std::string text(list->begin(), list->end());
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    const std::string name = overlayName(text.substr(start, end - start));
    start = end + 1;
    if (name.empty()) continue;
    if (!validOverlayName(name)) {
      *message = "the overlay name " + name + " is not a disc path";
      return false;
    }
    const DiscFile* file = nullptr;
    for (const DiscFile& candidate : bootDisc.files)
      if (candidate.path == name) file = &candidate;  // the last match wins
    if (!file) {
      *message = "the disc has no " + name;
      return false;
    }
    // Overlay code is loaded into guest memory: no real one is larger.
    if (file->length > guest::kRamSize) {
      *message = "the overlay file " + name + " (" + std::to_string(file->length) +
                 " bytes) is larger than guest RAM";
      return false;
    }
    std::vector<uint8_t> bytes(file->length);
    if (!readDisc(file->offset, bytes.data(), bytes.size())) {
      *message = "cannot read " + name + " from the disc";
      return false;
    }
    const std::string out = buildFolder + "/files/" + name;
    if (!write_file(path_from_utf8(out), bytes)) {
      *message = "cannot write " + out;
      return false;
    }
  }
  return true;
}

bool loadDol() {
  uint8_t bytes[dol::kHeaderSize];
  if (!readDisc(bootDisc.dolOffset, bytes, sizeof bytes)) return false;
  std::string reason;
  if (!checkImageLayout(bytes, bootDisc.fstSize, &reason)) {
    logMessage(kLogError, "disc %s: %s", bootDisc.gameIdText().c_str(), reason.c_str());
    return false;
  }
  const dol::Header header = dol::parseHeader(bytes);
  for (const dol::Section& section : header.sections) {
    if (section.size == 0) continue;
    if (!readDisc(uint64_t{bootDisc.dolOffset} + section.offset, guest::ramAt(section.address), section.size))
      return false;
  }
  entryPoint = header.entry;
  return true;
}

bool writeBootInfo() {
  if (bootDisc.fstSize > kMaxFstSize) return false;  // checkImageLayout's rule
  if (!readDisc(0, guest::ramAt(0x80000000), 32)) return false;
  guest::store32(0x80000020, 0x0D15EA5E);  // boot magic
  guest::store32(0x80000024, 1);           // boot-information version
  guest::store32(0x80000028, guest::kMem1Size);
  guest::store32(0x8000002C, 3);  // console type
  const uint32_t fst = fstAddress(bootDisc.fstSize);
  const uint32_t fstMax = kMem1Top - fst;
  if (!readDisc(bootDisc.fstOffset, guest::ramAt(fst), bootDisc.fstSize)) return false;
  g_reservedStart = fst - kReservedSize;
  g_reservedEnd = fst;
  g_reservedNext = 0;
  guest::store32(0x80000030, 0);  // arena low: the game's OS chooses
  guest::store32(0x80000034, g_reservedStart);
  guest::store32(0x80000038, fst);
  guest::store32(0x8000003C, fstMax);
  guest::store32(0x800000CC, 0);  // video mode
  guest::store32(0x800000F0, guest::kMem1Size);
  guest::store32(0x800000F8, 162000000);  // bus clock
  guest::store32(0x800000FC, 486000000);  // CPU clock
  guest::store16(0x800030E6, 0);
  return true;
}

bool bootGame(int argc, char** argv, BootOptions* options) {
  static BootOptions noRecord;
  noRecord = BootOptions{};
  noRecord.tryDefaultDiscName = true;
  g_options = options ? options : &noRecord;
  // The caller's record is only lent for the call.
  struct ForgetOptions {
    ~ForgetOptions() { g_options = nullptr; }
  } forget;

  diag::installCrashHandlers();
  if (!openDisc(*g_options, argc, argv)) return false;

  guest::initMemory();
  hw::init();
  gxfifo::mapHardware();

  std::vector<uint8_t> dol;
  if (!readDol(&dol)) return false;
  g_dolId = dol::id(dol);
  if (!findModule(dol, options != nullptr)) return false;

  if (!loadDol() || !writeBootInfo()) {
    reportError("failed to load the executable from the disc");
    return false;
  }
  logMessage(kLogInfo, "entry %08X, %u recompiled functions", entryPoint,
             guest::moduleInfo()->functionCount);
  return true;
}

}  // namespace boot

namespace guest {

// Called by the idle thread and by services starting on other host threads.
uint32_t allocReserved(uint32_t size) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  const uint64_t start = boot::g_reservedNext ? boot::g_reservedNext : boot::g_reservedStart;
  boot::g_reservedNext = start + boot::roundUp32(size);
  if (boot::g_reservedNext <= boot::g_reservedEnd) return static_cast<uint32_t>(start);
  logMessage(kLogError, "runtime reserved guest memory exhausted");
  return 0;
}

}  // namespace guest
