#include "runtime/module.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "platform/executable_path.h"
#include "runtime/code_regions.h"
#include "runtime/dol.h"
#include "runtime/fnv.h"
#include "runtime/hle_registry.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/os_misc.h"
#include "runtime/os_thread.h"
#include "runtime/processor.h"
#include "runtime/trace.h"
#include "sample/audio_layout.h"
#include "sample/course_layout.h"
#include "sample/disc_layout.h"
#include "sample/game_layout.h"
#include "sample/graphics_layout.h"
#include "sample/guest.h"
#include "sample/input_layout.h"
#include "sample/layout.h"
#include "sample/os_layout.h"
#include "sample/overlay_layout.h"
#include "sample/save_layout.h"
#include "sample/thread_layout.h"
#include "tests/support/capture_log.h"
#include "tests/support/text_files.h"

namespace {

std::string samplePath(const char* file) { return std::string(QV_SAMPLE_DIR "/") + file; }

using qvtest::captureLog;
using qvtest::readText;

std::string sampleDolId() {
  const std::string file = readText(samplePath("main.dol"));
  return dol::id(std::span(reinterpret_cast<const uint8_t*>(file.data()), file.size()));
}

std::string hex8(uint32_t value) {
  char text[12];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

bool isMapped(const std::string& path) {
  return readText("/proc/self/maps").find(path) != std::string::npos;
}

int g_memsetCalls = 0;
int g_otherMemsetCalls = 0;
int g_memcpyCalls = 0;

// Stand-ins for the OS services: arguments in r3.., guest buffers through hostSpan.
void fakeMemset(guest::Ctx& ctx) {
  ++g_memsetCalls;
  if (auto dst = guest::hostSpan(ctx.gpr[3], ctx.gpr[5]))
    std::memset(dst->data(), static_cast<int>(ctx.gpr[4]), dst->size());
}
void otherMemset(guest::Ctx& ctx) { ++g_otherMemsetCalls; }
void fakeMemcpy(guest::Ctx& ctx) {
  ++g_memcpyCalls;
  auto dst = guest::hostSpan(ctx.gpr[3], ctx.gpr[5]);
  auto src = guest::hostSpan(ctx.gpr[4], ctx.gpr[5]);
  if (dst && src) std::memmove(dst->data(), src->data(), dst->size());
}

// Guest memory with the sample's .data in place, the two host functions it
// calls registered, and whatever was registered before restored afterwards.
class GameModule : public testing::Test {
 protected:
  void SetUp() override {
    guest::initMemory();
    hle::initOsThreads();
    hle::initOsMisc();
    std::memset(guest::ram, 0, guest::kRamSize);
    for (uint32_t i = 0; i < sample::kTableCount; ++i)
      guest::store32(sample::kTable + 4 * i, sample::kTableValues[i]);
    savedMemset_ = hle::findHandler("memset");
    savedMemcpy_ = hle::findHandler("memcpy");
    hle::registerHandler("memset", fakeMemset);
    hle::registerHandler("memcpy", fakeMemcpy);
    g_memsetCalls = g_otherMemsetCalls = g_memcpyCalls = 0;
  }
  void TearDown() override {
    guest::unloadModule();
    hle::registerHandler("memset", savedMemset_);
    hle::registerHandler("memcpy", savedMemcpy_);
  }

  bool load(const std::string& path) {
    error_.clear();
    std::string out = captureLog([&] { loaded_ = guest::loadModule(path, &error_); });
    log_ = out;
    return loaded_;
  }

  // Runs main's warm-up, the game's first guest functions: its result comes back in r3.
  uint32_t runWarmUp() {
    guest::Ctx ctx{};
    guest::callIndirect(&ctx, sample::kWarmUp);
    return ctx.gpr[3];
  }

  hle::Handler savedMemset_ = nullptr;
  hle::Handler savedMemcpy_ = nullptr;
  bool loaded_ = false;
  std::string error_;
  std::string log_;
};

constexpr uint32_t kExpectedMainResult = 3 + 1 + 4 + 1 + 5 + 9 + 2 + 6 + sample::kFillByte;

// Catches a module that loads but is not bound: wrong table, wrong order,
// missing descriptor fields, or a wrong info line.
TEST_F(GameModule, SampleLoadsBindsAndRuns) {
  const std::string path = samplePath("psqt_game.so");
  ASSERT_TRUE(load(path)) << error_;
  const guest::ModuleInfo* info = guest::moduleInfo();
  ASSERT_NE(info, nullptr);
  const uint32_t functions = sample::kFunctionCount + sample::kOverlayDriverCount +
                             sample::kThreadFunctionCount + sample::kSaveFunctionCount +
                             sample::kOsFunctionCount + sample::kGfxFunctionCount +
                             sample::kInputFunctionCount + sample::kDiscFunctionCount +
                             sample::kAudioFunctionCount + sample::kGameFunctionCount +
                             sample::kCourseFunctionCount;
  EXPECT_EQ(info->functionCount, functions);
  EXPECT_EQ(info->hostFunctionCount, sample::kHostFunctionCount);
  const std::string dolId = sampleDolId();
  EXPECT_EQ(std::string(guest::moduleDolId()), dolId);
  EXPECT_NE(log_.find(" info] game module " + path + ": " + std::to_string(functions) + " functions, " +
                      std::to_string(sample::kHostFunctionCount) + " host functions, built from DOL " + dolId),
            std::string::npos)
      << log_;

  EXPECT_EQ(runWarmUp(), kExpectedMainResult);
  EXPECT_EQ(g_memsetCalls, 1);
  EXPECT_EQ(g_memcpyCalls, 1);
  for (uint32_t i = 0; i < 2 * sample::kBufferHalf; ++i)
    ASSERT_EQ(guest::load8(sample::kBuffer + i), sample::kFillByte) << i;

  // The module's trace-ring getter now serves the runtime.
  const TraceRing* ring = diag::currentTraceRing();
  ASSERT_GE(ring->count, 2u);
  EXPECT_EQ(ring->entries[(ring->count - 1) % 64], sample::kSumTable);
}

// Catches the host interface carrying anything but the runtime's own memory and callbacks.
TEST_F(GameModule, HostInterfaceCarriesRuntimeMemory) {
  ASSERT_TRUE(load(samplePath("psqt_game.so"))) << error_;
  const guest::HostApi* api = guest::hostApi();
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->version, 3u);
  EXPECT_EQ(api->pad, 0u);
  EXPECT_EQ(api->ram, guest::ram);
  EXPECT_EQ(api->lockedCache, guest::lockedCache);
  EXPECT_EQ(static_cast<void*>(api->irqPending), static_cast<void*>(&guest::irqPending));
  EXPECT_EQ(api->read, &guest::readSlow);
  EXPECT_EQ(api->write, &guest::writeSlow);
  EXPECT_EQ(api->hostPointer, &guest::hostPointer);
  EXPECT_EQ(api->callIndirect, &guest::callIndirect);
  EXPECT_EQ(api->trap, &guest::trap);
  EXPECT_EQ(api->readSpr, &guest::readSpr);
  EXPECT_EQ(api->writeSpr, &guest::writeSpr);
  EXPECT_EQ(api->timeBase, &guest::timeBase);
  EXPECT_EQ(api->psqLoad, &guest::psqLoad);
  EXPECT_EQ(api->psqStore, &guest::psqStore);
  EXPECT_EQ(api->dcbz, &guest::dcbz);
  EXPECT_EQ(api->rfi, &guest::rfi);
  // The two scheduler entries are adapters: they must reach setMsr and the delivery.
  guest::Ctx irqCtx{};
  api->setMsr(&irqCtx, guest::kMsrEe);
  EXPECT_EQ(irqCtx.msr, guest::kMsrEe);
  bool delivered = false;
  sched::postInterrupt([&delivered](guest::Ctx&) { delivered = true; });
  api->checkInterrupts(&irqCtx);
  EXPECT_TRUE(delivered);

  // Guest code reaches the locked cache and registers through the callbacks.
  guest::writeSlow(0xE0000010, 0x0BADF00D, 4);
  guest::Ctx ctx{};
  ctx.gpr[3] = 0xE0000010;
  guest::callIndirect(&ctx, sample::kReadWord);
  EXPECT_EQ(ctx.gpr[3], 0x0BADF00Du);
  ctx.gpr[3] = 0xCC004402;
  ctx.gpr[4] = 0x1234;
  guest::callIndirect(&ctx, sample::kWriteHalf);
  EXPECT_EQ(guest::readSlow(0xCC004400, 4), 0x00001234u);
}

// Catches a reload that keeps stale bindings, or leaves the module's trace
// getter installed after unload.
TEST_F(GameModule, UnloadAndLoadAgainRebinds) {
  ASSERT_TRUE(load(samplePath("psqt_game.so"))) << error_;
  const guest::HostApi* api = guest::hostApi();
  EXPECT_EQ(runWarmUp(), kExpectedMainResult);
  EXPECT_EQ(g_memsetCalls, 1);

  guest::unloadModule();
  EXPECT_EQ(guest::moduleInfo(), nullptr);
  EXPECT_STREQ(guest::moduleDolId(), "");
  EXPECT_EQ(diag::currentTraceRing()->count, 0u);  // the host's own empty ring
  EXPECT_FALSE(isMapped(samplePath("psqt_game.so")));
  guest::unloadModule();  // nothing loaded: no effect

  hle::registerHandler("memset", otherMemset);
  ASSERT_TRUE(load(samplePath("psqt_game.so"))) << error_;
  EXPECT_EQ(api->hostFunctions[0], reinterpret_cast<uint64_t>(&otherMemset));
  EXPECT_EQ(api->hostFunctions[1], reinterpret_cast<uint64_t>(&fakeMemcpy));
  EXPECT_EQ(api->hostFunctions[2], reinterpret_cast<uint64_t>(&HLE_OverlayLoaded));
  EXPECT_EQ(api->hostFunctions[3], reinterpret_cast<uint64_t>(&HLE_OverlayFree));
  EXPECT_EQ(api->hostFunctions[sample::kHostFunctionCount], 0u);
  runWarmUp();
  EXPECT_EQ(g_otherMemsetCalls, 1);
  EXPECT_EQ(g_memsetCalls, 1);
}

// Catches a refusal with the wrong text, or one that leaves the library loaded.
TEST_F(GameModule, BrokenModulesAreRefusedWithTheirMessage) {
  struct Case {
    const char* file;
    std::string message;
  } cases[] = {
      {"psqt_game_noexport.so", "'" + samplePath("psqt_game_noexport.so") + "' is not a game module"},
      {"psqt_game_nullinit.so",
       "the game module was built for a different runtime version; rebuild it"},
      {"psqt_game_unknown.so",
       "the runtime lacks host functions the game module needs: __SampleMissingFirst, "
       "__SampleMissingSecond"},
      {"psqt_game_toomany.so",
       "the game module names 513 host functions, more than the 512 the runtime can bind"},
      {"psqt_game_unsorted.so", "the game module's descriptor is broken: the function table is "
                                "not sorted by address: entry 1 (" + hex8(sample::kStart) +
                                    ") follows " + hex8(sample::kMain)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_FALSE(load(samplePath(c.file)));
    EXPECT_EQ(error_, c.message);
    EXPECT_EQ(log_, "");  // the loader reports through its result only
    EXPECT_EQ(guest::moduleInfo(), nullptr);
    EXPECT_FALSE(isMapped(samplePath(c.file)));
  }
}

void noFunction(guest::Ctx&) {}

// Catches a descriptor trusted as it stands: an array named with a count but
// missing (a null read on first use), or a table the binary search cannot use.
TEST(ModuleDescriptor, BrokenTablesAreNamed) {
  const guest::FunctionEntry sorted[] = {{0x10, 0, noFunction}, {0x20, 0, noFunction}};
  const guest::FunctionEntry twice[] = {{0x10, 0, noFunction}, {0x10, 0, noFunction}};
  const char* const names[] = {"memset"};
  const guest::SymbolEntry symbols[] = {{"main", 0x80003100, 0}};
  guest::OverlayInfo overlays[2] = {};
  overlays[0].name = "";  // unused: its table is not looked at
  overlays[0].functionCount = 5;
  overlays[1].name = "stage";
  overlays[1].functions = sorted;
  overlays[1].functionCount = 2;
  guest::ModuleInfo good{};
  good.functions = sorted;
  good.functionCount = 2;
  good.hostFunctionNames = names;
  good.hostFunctionCount = 1;
  good.symbols = symbols;
  good.symbolCount = 1;
  good.overlays = overlays;
  good.overlayCount = 2;
  EXPECT_EQ(guest::checkModuleInfo(good), "");
  EXPECT_EQ(guest::checkModuleInfo(guest::ModuleInfo{}), "");  // empty, and nothing named

  const std::string prefix = "the game module's descriptor is broken: ";
  struct Case {
    void (*breakIt)(guest::ModuleInfo&);
    std::string fault;
  } cases[] = {
      {[](guest::ModuleInfo& m) { m.functions = nullptr; }, "the function table is missing (2 entries)"},
      {[](guest::ModuleInfo& m) { m.hostFunctionNames = nullptr; },
       "the host-function name list is missing (1 entries)"},
      {[](guest::ModuleInfo& m) { m.symbols = nullptr; }, "the symbol table is missing (1 entries)"},
      {[](guest::ModuleInfo& m) { m.overlays = nullptr; }, "the overlay list is missing (2 entries)"},
      {[](guest::ModuleInfo& m) { m.functionCount = 0; m.functions = nullptr; }, ""},
  };
  for (const Case& c : cases) {
    guest::ModuleInfo info = good;
    c.breakIt(info);
    EXPECT_EQ(guest::checkModuleInfo(info), c.fault.empty() ? "" : prefix + c.fault);
  }
  guest::ModuleInfo info = good;
  info.functions = twice;
  EXPECT_EQ(guest::checkModuleInfo(info),
            prefix + "the function table is not sorted by address: entry 1 (00000010) follows 00000010");
  overlays[1].functions = twice;
  EXPECT_EQ(guest::checkModuleInfo(good), prefix + "the function table of overlay stage is not sorted by "
                                                   "address: entry 1 (00000010) follows 00000010");
  overlays[1].functions = nullptr;
  EXPECT_EQ(guest::checkModuleInfo(good), prefix + "the function table of overlay stage is missing (2 entries)");
}

// Catches a library that fails to open being reported without the path or the system's reason.
TEST_F(GameModule, MissingLibraryNamesPathAndReason) {
  const std::string path = samplePath("no_such_module.so");
  EXPECT_FALSE(load(path));
  const std::string prefix = "cannot load the game module '" + path + "' (error ";
  EXPECT_EQ(error_.rfind(prefix, 0), 0u) << error_;
  EXPECT_NE(error_.find("No such file"), std::string::npos) << error_;
  EXPECT_EQ(error_.back(), ')');
  EXPECT_EQ(guest::moduleInfo(), nullptr);
}

// Catches the tool set's module not loading, or carrying another DOL's id.
TEST_F(GameModule, ToolSetModuleCarriesTheDolId) {
  ASSERT_TRUE(load(samplePath("toolset/psqt_game.so"))) << error_;
  EXPECT_EQ(std::string(guest::moduleDolId()), sampleDolId());
  EXPECT_EQ(runWarmUp(), kExpectedMainResult);
}

// Catches the DOL maker and the module disagreeing on where code and data sit.
TEST(SampleDol, HeaderMatchesTheModuleLayout) {
  const std::string dol = readText(samplePath("main.dol"));
  ASSERT_GE(dol.size(), 0x100u);
  const auto* bytes = reinterpret_cast<const uint8_t*>(dol.data());
  const auto word = [&](size_t at) { return guest::readBe32(bytes + at); };
  EXPECT_EQ(word(0x48), sample::kTextBase);
  EXPECT_EQ(word(0x90), sample::kTextSize);
  EXPECT_EQ(word(0x64), sample::kDataBase);
  EXPECT_EQ(word(0xD8), sample::kBssBase);
  EXPECT_EQ(word(0xDC), sample::kBssSize);
  EXPECT_EQ(word(0xE0), sample::kStart);
  EXPECT_EQ(word(0x4C), sample::kOverlayTextBase);
  EXPECT_EQ(word(0x94), sample::kOverlayTextSize);
  EXPECT_EQ(word(0x68), sample::kOverlayDataBase);
  EXPECT_EQ(word(0xB0), sample::kOverlayDataSize);
  for (int section = 2; section < 7; ++section) EXPECT_EQ(word(0x90 + 4 * section), 0u);
  const size_t table = word(0x1C) + (sample::kTable - sample::kDataBase);
  ASSERT_LE(table + 4 * sample::kTableCount, dol.size());
  for (uint32_t i = 0; i < sample::kTableCount; ++i)
    EXPECT_EQ(word(table + 4 * i), sample::kTableValues[i]);
  EXPECT_EQ(word(word(0x00)), 0x4E800020u);  // the entry's stand-in body is a blr
}

// Catches a symbol search that takes the last duplicate, matches prefixes,
// or stays silent about a missing symbol.
TEST_F(GameModule, FindSymbolTakesFirstAndReportsMissing) {
  std::string out = captureLog([] { EXPECT_EQ(guest::findSymbol("main"), 0u); });
  EXPECT_NE(out.find(" error] game module has no symbol main (config/sdk_symbols.txt)"),
            std::string::npos)
      << out;

  ASSERT_TRUE(load(samplePath("psqt_game.so"))) << error_;
  EXPECT_EQ(guest::findSymbol("__sinit"), sample::kSinitBoot);
  EXPECT_EQ(guest::findSymbol("main"), sample::kMain);
  EXPECT_EQ(guest::findSymbol("__OSGetInterruptHandler"), sample::kGetInterruptHandler);
  out = captureLog([] { EXPECT_EQ(guest::findSymbol("__sinit_"), 0u); });
  EXPECT_NE(out.find("game module has no symbol __sinit_ (config/sdk_symbols.txt)"),
            std::string::npos)
      << out;
}

// Catches a name given to an address outside the module's functions, or the
// wrong neighbour's name: an address is named by the function holding it.
TEST_F(GameModule, FunctionSymbolNamesTheFunctionHoldingAnAddress) {
  EXPECT_EQ(guest::functionSymbol(sample::kDrawFrame), nullptr);  // no module loaded
  ASSERT_TRUE(load(samplePath("psqt_game.so"))) << error_;
  const struct {
    uint32_t address;
    const char* name;  // null: none
  } cases[] = {
      {sample::kStart, "__start"},
      {sample::kSinitTable, "__sinit"},
      {sample::kDrawFrame, "drawFrame"},
      {sample::kDrawFrame + 0x3C, "drawFrame"},  // inside, short of the next function
      {sample::kHotLoop, "hotLoop"},
      {sample::kPadLoop, "padLoop"},            // the last function
      {sample::kPadLoop + 4, nullptr},          // past it: no end is known
      {sample::kTextBase - 4, nullptr},         // below the first
      {sample::kCourseLink, nullptr},           // an overlay's code
  };
  for (const auto& c : cases) {
    const char* name = guest::functionSymbol(c.address);
    if (c.name == nullptr) {
      EXPECT_EQ(name, nullptr) << std::hex << c.address << " " << name;
    } else {
      ASSERT_NE(name, nullptr) << std::hex << c.address;
      EXPECT_STREQ(name, c.name) << std::hex << c.address;
    }
  }
}

// Catches a wrong offset basis, prime, byte order or print format.
TEST(Fnv1a64, KnownValues) {
  EXPECT_EQ(fnv1a64Hex("abc"), "e71fa2190541574b");
  EXPECT_EQ(fnv1a64Hex(""), "cbf29ce484222325");
  EXPECT_EQ(fnv1a64Hex("a"), "af63dc4c8601ec8c");  // a leading digit that is a letter
  Fnv1a64 pieces;
  pieces.update("ab");
  pieces.update(std::string_view("c"));
  EXPECT_EQ(pieces.hex(), "e71fa2190541574b");
  const std::vector<uint8_t> bytes = {0x00, 0xFF};
  EXPECT_EQ(fnv1a64Hex(std::span(bytes)).size(), 16u);
}

// Catches the override being ignored or trimmed, and a wrong default folder.
TEST(ModulePath, OverrideOrBesideTheProgram) {
  const char* saved = std::getenv("PSQT_MODULE");
  const std::string savedValue = saved ? saved : "";
  setenv("PSQT_MODULE", "/games/custom module.so", 1);
  EXPECT_EQ(guest::modulePath(), "/games/custom module.so");
  setenv("PSQT_MODULE", "", 1);
  EXPECT_EQ(guest::modulePath(), "");
  unsetenv("PSQT_MODULE");
  const std::string exe = platform::executablePath();
  EXPECT_EQ(guest::modulePath(), exe.substr(0, exe.rfind('/')) + "/psqt_game.so");
  if (saved) setenv("PSQT_MODULE", savedValue.c_str(), 1);
}

void handlerA(guest::Ctx& ctx) { ctx.gpr[3] = 1; }
void handlerB(guest::Ctx& ctx) { ctx.gpr[3] = 2; }

// Catches a registry that keeps the first registration or matches loosely.
TEST(HleRegistry, ExactNamesAndReplacement) {
  hle::registerHandler("__TestRegistryName", handlerA);
  EXPECT_EQ(hle::findHandler("__TestRegistryName"), &handlerA);
  hle::registerHandler("__TestRegistryName", handlerB);
  EXPECT_EQ(hle::findHandler("__TestRegistryName"), &handlerB);
  EXPECT_EQ(hle::findHandler("__TestRegistry"), nullptr);
  EXPECT_EQ(hle::findHandler("__testregistryname"), nullptr);
}

}  // namespace
