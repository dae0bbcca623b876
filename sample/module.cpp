// The module descriptor: the function table by guest address, the host
// functions the code calls, the SDK symbols, the overlays and the DOL id,
// returned by the one export the host looks for.
//
// Broken builds for the loader's tests come from the same source:
//   SAMPLE_NO_EXPORT       the init entry is not exported
//   SAMPLE_NULL_INIT       the init entry refuses every host
//   SAMPLE_UNKNOWN_NAMES   two host functions no runtime provides
//   SAMPLE_TOO_MANY_NAMES  more names than the host-function table holds
//   SAMPLE_UNSORTED_TABLE  a function table out of address order
#include <algorithm>
#include <array>

#include "audio.h"
#include "audio_layout.h"
#include "course.h"
#include "disc.h"
#include "disc_layout.h"
#include "game.h"
#include "game_layout.h"
#include "graphics.h"
#include "graphics_layout.h"
#include "guest.h"
#include "input.h"
#include "input_layout.h"
#include "layout.h"
#include "os_layout.h"
#include "os_services.h"
#include "overlays.h"
#include "save_layout.h"
#include "saves.h"
#include "thread_layout.h"
#include "threads.h"

// fnv1a64Hex of the DOL, written by the tool set into dol_id.cpp.
extern const char kSampleDolId[];

namespace sample {
namespace {

// Entries run in address order, not by theme, so a new function goes where its slot puts it:
// kLoadOverlay at 0x80080000 comes before kSaveLoop at 0x800A0000, which comes before
// kOSInitMessageQueue at 0x800B0000. An entry out of place stops the build at the assertion below.
// A function added here also needs a line in kSymbols, because the two lengths are compared. The
// Title and Stage functions are absent: their tables hold offsets from a load base and reach the
// host through kOverlayInfos.
constexpr guest::FunctionEntry kFunctions[] = {
    {kStart, 0, start},
    {kMain, 0, gameMain},
    {kFillBuffer, 0, fillBuffer},
    {kCopyBuffer, 0, copyBuffer},
    {kSumTable, 0, sumTable},
    {kReadWord, 0, readWord},
    {kWriteHalf, 0, writeHalf},
    {kGetInterruptHandler, 0, getInterruptHandler},
    {kRetraceHandler, 0, retraceHandler},
    {kSinitBoot, 0, sinitBoot},
    {kSinitTable, 0, sinitTable},
    {kWarmUp, 0, warmUp},
    {kCourseFrame, 0, courseFrame},
    {kDrawHud, 0, drawHud},
    {kRunGame, 0, runGame},
    {kHotLoop, 0, hotLoop},
    {kLoadOverlay, 0, loadOverlay},
    {kFreeOverlay, 0, freeOverlay},
    {kRunOverlays, 0, runOverlays},
    {kScenarioPriority, 0, scenarioPriority},
    {kScenarioRoundRobin, 0, scenarioRoundRobin},
    {kScenarioSuspend, 0, scenarioSuspend},
    {kScenarioSleepWake, 0, scenarioSleepWake},
    {kScenarioExitJoin, 0, scenarioExitJoin},
    {kScenarioCancel, 0, scenarioCancel},
    {kScenarioMainExit, 0, scenarioMainExit},
    {kScenarioInterrupts, 0, scenarioInterrupts},
    {kScenarioIdleDelivery, 0, scenarioIdleDelivery},
    {kScenarioIrqWake, 0, scenarioIrqWake},
    {kScenarioPingPong, 0, scenarioPingPong},
    {kNoteAndFinish, 0, noteAndFinish},
    {kAlternate, 0, alternate},
    {kSuspendSelf, 0, suspendSelf},
    {kSleepOnQueue, 0, sleepOnQueue},
    {kReturnArgument, 0, returnArgument},
    {kLowerOwnPriority, 0, lowerOwnPriority},
    {kPingPong, 0, pingPong},
    {kSpinUntilHost, 0, spinUntilHost},
    {kNoteEvent, 0, noteEvent},
    {kWakeQueue, 0, wakeQueue},
    {kFrameProbe, 0, frameProbe},
    {kSaveLoop, 0, saveLoop},
    {kSaveRound, 0, saveRound},
    {kCardDone, 0, cardDone},
    {kSaveAlarm, 0, saveAlarm},
    {kOSInitMessageQueue, 0, osInitMessageQueue},
    {kOSSendMessage, 0, osSendMessage},
    {kOSReceiveMessage, 0, osReceiveMessage},
    {kVIWaitForRetrace, 0, viWaitForRetrace},
    {kVISetPostRetraceCallback, 0, viSetPostRetraceCallback},
    {kGameLoop, 0, gameLoop},
    {kWorkerMain, 0, workerMain},
    {kTickAlarm, 0, tickAlarm},
    {kCountField, 0, countField},
    {kAlarmOneShot, 0, alarmOneShot},
    {kAlarmPeriodic, 0, alarmPeriodic},
    {kAlarmCancelBefore, 0, alarmCancelBefore},
    {kAlarmCancelDuring, 0, alarmCancelDuring},
    {kAlarmFromInterrupt, 0, alarmFromInterrupt},
    {kAlarmWake, 0, alarmWake},
    {kAlarmNote, 0, alarmNote},
    {kAlarmTick, 0, alarmTick},
    {kAlarmChain, 0, alarmChain},
    {kGraphicsInit, 0, graphicsInit},
    {kDrawFrame, 0, drawFrame},
    {kDrawHudBar, 0, drawHudBar},
    {kDVDOpen, 0, dvdOpen},
    {kDiscLoader, 0, discLoader},
    {kDvdReadDone, 0, dvdReadDone},
    {kDvdCancelDone, 0, dvdCancelDone},
    {kAudioMain, 0, audioMain},
    {kAiHandler, 0, aiHandler},
    {kDspHandler, 0, dspHandler},
    {kAramHandler, 0, aramHandler},
    {kPadLoop, 0, padLoop},
};
// Strictly ascending: the host binary-searches the table, and two text
// blocks that overlap would give two functions one address.
static_assert(std::adjacent_find(std::begin(kFunctions), std::end(kFunctions),
                                 [](const auto& a, const auto& b) { return a.address >= b.address; }) ==
                  std::end(kFunctions),
              "function addresses must rise strictly");

// The game's symbol map: the SDK names the host looks up, and a name for
// every function, as the map of a compiled game gives them (diagnostics
// name guest addresses from it).
constexpr guest::SymbolEntry kSymbols[] = {
    {"__start", kStart, 0},
    {"main", kMain, 0},
    {"fillBuffer", kFillBuffer, 0},
    {"copyBuffer", kCopyBuffer, 0},
    {"sumTable", kSumTable, 0},
    {"readWord", kReadWord, 0},
    {"writeHalf", kWriteHalf, 0},
    {"__OSGetInterruptHandler", kGetInterruptHandler, 0},
    {"retraceHandler", kRetraceHandler, 0},
    {"__sinit", kSinitBoot, 0},
    {"__sinit", kSinitTable, 0},
    {"warmUp", kWarmUp, 0},
    {"courseFrame", kCourseFrame, 0},
    {"drawHud", kDrawHud, 0},
    {"runGame", kRunGame, 0},
    {"hotLoop", kHotLoop, 0},
    {"loadOverlay", kLoadOverlay, 0},
    {"freeOverlay", kFreeOverlay, 0},
    {"runOverlays", kRunOverlays, 0},
    {"scenarioPriority", kScenarioPriority, 0},
    {"scenarioRoundRobin", kScenarioRoundRobin, 0},
    {"scenarioSuspend", kScenarioSuspend, 0},
    {"scenarioSleepWake", kScenarioSleepWake, 0},
    {"scenarioExitJoin", kScenarioExitJoin, 0},
    {"scenarioCancel", kScenarioCancel, 0},
    {"scenarioMainExit", kScenarioMainExit, 0},
    {"scenarioInterrupts", kScenarioInterrupts, 0},
    {"scenarioIdleDelivery", kScenarioIdleDelivery, 0},
    {"scenarioIrqWake", kScenarioIrqWake, 0},
    {"scenarioPingPong", kScenarioPingPong, 0},
    {"noteAndFinish", kNoteAndFinish, 0},
    {"alternate", kAlternate, 0},
    {"suspendSelf", kSuspendSelf, 0},
    {"sleepOnQueue", kSleepOnQueue, 0},
    {"returnArgument", kReturnArgument, 0},
    {"lowerOwnPriority", kLowerOwnPriority, 0},
    {"pingPong", kPingPong, 0},
    {"spinUntilHost", kSpinUntilHost, 0},
    {"noteEvent", kNoteEvent, 0},
    {"wakeQueue", kWakeQueue, 0},
    {"frameProbe", kFrameProbe, 0},
    {"saveLoop", kSaveLoop, 0},
    {"saveRound", kSaveRound, 0},
    {"cardDone", kCardDone, 0},
    {"saveAlarm", kSaveAlarm, 0},
    {"OSInitMessageQueue", kOSInitMessageQueue, 0},
    {"OSSendMessage", kOSSendMessage, 0},
    {"OSReceiveMessage", kOSReceiveMessage, 0},
    {"VIWaitForRetrace", kVIWaitForRetrace, 0},
    {"VISetPostRetraceCallback", kVISetPostRetraceCallback, 0},
    {"gameLoop", kGameLoop, 0},
    {"workerMain", kWorkerMain, 0},
    {"tickAlarm", kTickAlarm, 0},
    {"countField", kCountField, 0},
    {"alarmOneShot", kAlarmOneShot, 0},
    {"alarmPeriodic", kAlarmPeriodic, 0},
    {"alarmCancelBefore", kAlarmCancelBefore, 0},
    {"alarmCancelDuring", kAlarmCancelDuring, 0},
    {"alarmFromInterrupt", kAlarmFromInterrupt, 0},
    {"alarmWake", kAlarmWake, 0},
    {"alarmNote", kAlarmNote, 0},
    {"alarmTick", kAlarmTick, 0},
    {"alarmChain", kAlarmChain, 0},
    {"graphicsInit", kGraphicsInit, 0},
    {"drawFrame", kDrawFrame, 0},
    {"drawHudBar", kDrawHudBar, 0},
    {"DVDOpen", kDVDOpen, 0},
    {"discLoader", kDiscLoader, 0},
    {"dvdReadDone", kDvdReadDone, 0},
    {"dvdCancelDone", kDvdCancelDone, 0},
    {"audioMain", kAudioMain, 0},
    {"aiHandler", kAiHandler, 0},
    {"dspHandler", kDspHandler, 0},
    {"aramHandler", kAramHandler, 0},
    {"padLoop", kPadLoop, 0},
};
// Every function is named, once: what the map of a compiled game holds.
static_assert(std::size(kSymbols) == std::size(kFunctions));


#if defined(SAMPLE_UNKNOWN_NAMES)
// Real names sit at 0 and 2, missing ones at 1 and 3, so a lookup that stops at the first failure
// would not show the second. This macro and SAMPLE_TOO_MANY_NAMES exclude each other: with both
// defined this plain array is chosen, and the data() call in nameArray does not compile.
const char* const kNames[] = {kHostFunctionNames[kHostMemset], "__SampleMissingFirst",
                              kHostFunctionNames[kHostMemcpy], "__SampleMissingSecond"};
#elif defined(SAMPLE_TOO_MANY_NAMES)
// Built by a lambda because the length follows the runtime's table size. The array has static
// storage, so the pointer nameArray takes from it stays valid after initialisation.
const auto kNames = [] {
  // One more than the table holds is the smallest count that must be refused, so this tests the
  // exact limit.
  std::array<const char*, guest::kHostFunctionTableSize + 1> names{};
  // The modulo starts again at the first name once the list runs out, so each entry is a name from
  // the real list and only the count is wrong.
  for (size_t i = 0; i < names.size(); ++i) names[i] = kHostFunctionNames[i % kHostFunctionCount];
  return names;
}();
#else
// Here kNames is a pointer to the shared list and not an array, so its length cannot be taken from
// it; nameCount uses kHostFunctionCount instead.
const char* const* const kNames = kHostFunctionNames;
#endif

// Must follow the same macros as kNames, since the host gets the pointer and the count as separate
// fields and a mismatch would make it read past the list or miss names.
constexpr uint32_t nameCount() {
#if defined(SAMPLE_UNKNOWN_NAMES) || defined(SAMPLE_TOO_MANY_NAMES)
  // Works for both the plain array, where it gives 4, and the std::array, where it gives the table
  // size plus one.
  return static_cast<uint32_t>(std::size(kNames));
#else
  return kHostFunctionCount;
#endif
}

// Hides the three forms of kNames from makeInfo: a std::array does not decay to a pointer and
// needs data(), while the plain array and the pointer convert by themselves.
const char* const* nameArray() {
#if defined(SAMPLE_TOO_MANY_NAMES)
  return kNames.data();
#else
  return kNames;
#endif
}

#if defined(SAMPLE_UNSORTED_TABLE)
// A separate table, because reordering kFunctions would fail its assertion. Both entries are real
// functions with their own addresses, so the order is the only thing wrong: kMain lies above
// kStart, as the checked table proves.
constexpr guest::FunctionEntry kUnsorted[] = {{kMain, 0, gameMain}, {kStart, 0, start}};
#endif

// Fills the descriptor with pointers to arrays of static storage and copies none of them, so those
// arrays must live as long as the host uses the module.
guest::ModuleInfo makeInfo() {
  // Value-initialised, so a field that is not set below reads as zero or null.
  guest::ModuleInfo info{};
#if defined(SAMPLE_UNSORTED_TABLE)
  info.functions = kUnsorted;
  info.functionCount = static_cast<uint32_t>(std::size(kUnsorted));
#else
  info.functions = kFunctions;
  // The count comes from the array itself and must be taken from the same table as the pointer,
  // which is why both are set within one branch.
  info.functionCount = static_cast<uint32_t>(std::size(kFunctions));
#endif
  info.hostFunctionNames = nameArray();
  info.hostFunctionCount = nameCount();
  info.traceRing = guest::rt::traceRing;
  // The id is a hash of the DOL's bytes, so a change to the layout or images that make_dol writes
  // gives a different id, and dol_id.cpp has to be generated again.
  info.dolId = kSampleDolId;
  // The symbols stay complete in the unsorted build too, where they outnumber the two functions;
  // the assertion on their number compares them with kFunctions, not with the table chosen above.
  info.symbols = kSymbols;
  info.symbolCount = static_cast<uint32_t>(std::size(kSymbols));
  // Only the address of the array is stored. It is defined in overlays.cpp, and reading its
  // elements here could come before they are initialised, as the order between source files is not
  // fixed.
  info.overlays = kOverlayInfos;
  info.overlayCount = kOverlayCount;
  return info;
}

// Initialised when the module is loaded, before the host can call the init entry. It has to stay
// below kNames: objects in one source file are initialised from top to bottom, and makeInfo uses
// the name list. Static storage lets the init entry hand out its address.
const guest::ModuleInfo kInfo = makeInfo();

}  // namespace
}  // namespace sample

#if defined(SAMPLE_NO_EXPORT)
// The body matches the normal entry, but the name differs and the export macro is left off, so a
// lookup of psqt_module_init finds nothing. This branch is tested first and therefore wins over
// SAMPLE_NULL_INIT.
extern "C" const guest::ModuleInfo* psqt_module_init_hidden(const guest::HostApi* api) {
  return guest::rt::attach(api, &sample::kInfo);
}
#else
// Passes the host's function table and the finished descriptor to the runtime's attach, whose
// result is what the host receives. The name is part of the contract with the host and cannot
// change on one side alone.
PSQT_MODULE_EXPORT const guest::ModuleInfo* psqt_module_init(const guest::HostApi* api) {
#if defined(SAMPLE_NULL_INIT)
  // Returns before attach, so the refusal does not depend on what the host offers and the runtime
  // is never given the host's table.
  return nullptr;
#else
  return guest::rt::attach(api, &sample::kInfo);
#endif
}
#endif
