// The sample's saves: what a game's save code compiles to. CARD calls go to
// the host through the host-function table by their SDK names; the records,
// buffers, names and the step log live in guest memory.
#include "saves.h"

#include "input_layout.h"
#include "os_services.h"
#include "save_layout.h"
#include "sdk.h"

namespace sample {

using namespace guest::rt;

namespace {

constexpr int32_t kResultNoFile = -4;
constexpr int32_t kResultExist = -7;
constexpr uint32_t kStatCommentAddr = 0x38;

// An SDK call: arguments in r3 upwards, the result from r3.
int32_t card(guest::Ctx& ctx, uint32_t index, uint32_t r3 = 0, uint32_t r4 = 0, uint32_t r5 = 0,
             uint32_t r6 = 0, uint32_t r7 = 0) {
  ctx.gpr[3] = r3;
  ctx.gpr[4] = r4;
  ctx.gpr[5] = r5;
  ctx.gpr[6] = r6;
  ctx.gpr[7] = r7;
  callHost(ctx, index);
  return static_cast<int32_t>(ctx.gpr[3]);
}

int32_t step(const char (&tag)[3], int32_t result) {
  const uint32_t count = load32(kSaveLog);
  if (count < kSaveLogCapacity) {
    store32(kSaveLog + 4 + 4 * count, saveTag(tag) << 16 | (static_cast<uint32_t>(result) & 0xFFFF));
    store32(kSaveLog, count + 1);
  }
  return result;
}

// An asynchronous call that was accepted finishes later through cardDone;
// the game waits for it at safe points and logs what the callback saw.
int32_t awaitCompletion(guest::Ctx& ctx, int32_t result) {
  if (result != 0) return result;
  const uint32_t before = load32(kCompletions);
  while (load32(kCompletions) == before) safePoint(ctx);
  return step("CB", static_cast<int32_t>(load32(kLastCompletion)));
}

void putText(uint32_t address, const char* text) {
  uint32_t i = 0;
  for (; text[i]; ++i) store8(address + i, static_cast<uint8_t>(text[i]));
  store8(address + i, 0);
}

// Counts the bytes read back that differ from what the game wrote.
uint32_t mismatches(uint32_t buffer, uint32_t length) {
  uint32_t wrong = 0;
  for (uint32_t i = 0; i < length; ++i) wrong += load8(buffer + i) != load8(kWriteBuffer + i);
  return wrong;
}

// The save of round `round`: the game's state, then filler.
void fillSave(uint32_t round) {
  store32(kWriteBuffer, kSaveMagic);
  store32(kWriteBuffer + kSaveRoundWord, round);
  store32(kWriteBuffer + kSaveMeshXWord, load32(kMeshX));
  store32(kWriteBuffer + kSaveMeshYWord, load32(kMeshY));
  for (uint32_t i = kSaveStateSize; i < kSaveSize; ++i) store8(kWriteBuffer + i, saveByte(round, i));
}

}  // namespace

// Mounts card A and asks what it holds, as a game's start-up does.
void startCard(guest::Ctx& ctx) {
  putText(kTempName, kTempFileName);
  putText(kSaveName, kSaveFileName);
  putText(kOldName, kOldFileName);
  card(ctx, kHostCARDInit);
  step("PX", card(ctx, kHostCARDProbeEx, 0, kOutWords, kOutWords + 4));
  step("MT", card(ctx, kHostCARDMount, 0));
  step("CK", card(ctx, kHostCARDCheck, 0));
  step("SN", card(ctx, kHostCARDGetSerialNo, 0, kSerialOut));
  step("FB", card(ctx, kHostCARDFreeBlocks, 0, kOutWords + 8, kOutWords + 12));
}

// The save, or the previous one when a round ended between moving it aside
// and putting the new one in its place.
void loadSave(guest::Ctx& ctx) {
  int32_t opened = step("LO", card(ctx, kHostCARDOpen, 0, kSaveName, kFileInfo));
  if (opened == kResultNoFile) opened = step("LP", card(ctx, kHostCARDOpen, 0, kOldName, kFileInfo));
  if (opened != 0) return;
  const int32_t read = step("LR", card(ctx, kHostCARDRead, kFileInfo, kReadBuffer, kSaveSize, 0));
  step("CL", card(ctx, kHostCARDClose, kFileInfo));
  if (read != 0 || load32(kReadBuffer) != kSaveMagic) return;
  store32(kRoundsDone, load32(kReadBuffer + kSaveRoundWord));
  store32(kMeshX, load32(kReadBuffer + kSaveMeshXWord));
  store32(kMeshY, load32(kReadBuffer + kSaveMeshYWord));
}

void armSaveAlarm(guest::Ctx& ctx) {
  const uint32_t delay = load32(kFirstSaveDelay);
  setPeriodicAlarm(ctx, kSaveAlarmRecord, timeBase() + (delay != 0 ? delay : kMinuteTicks), kMinuteTicks,
                   kSaveAlarm);
}

void saveWhenAsked(guest::Ctx& ctx) {
  const bool pressed = load32(kSaveButton) != 0, due = load32(kSaveDue) != 0;
  if (!pressed && !due) return;
  store32(pressed ? kSaveButton : kSaveDue, 0);
  step(pressed ? "BT" : "AL", 0);
  ctx.gpr[3] = load32(kRoundsDone) + 1;
  saveRound(ctx);
  store32(kRoundsDone, load32(kRoundsDone) + 1);
}

// Saves once a minute, on a periodic alarm, and whenever the button is
// pressed; looks at both once per retrace, as a game's frame loop does.
// Returns once the round limit (when set) is reached.
void saveLoop(guest::Ctx& ctx) {
  trace(kSaveLoop);
  enterMain(ctx);
  setEe(ctx, true);
  startCard(ctx);
  armSaveAlarm(ctx);
  for (;;) {
    const uint32_t limit = load32(kRoundLimit);
    if (limit != 0 && load32(kRoundsDone) >= limit) break;
    viWaitForRetrace(ctx);
    saveWhenAsked(ctx);
  }
  cancelAlarm(ctx, kSaveAlarmRecord);
}

// saveRound(round r3): the new save goes to a temporary file first; the
// previous save is moved aside, the new one renamed into its place, and only
// then is the previous one deleted, so that a whole save is on the card
// whenever the round stops.
void saveRound(guest::Ctx& ctx) {
  trace(kSaveRound);
  const uint32_t round = ctx.gpr[3];
  int32_t created = step("CR", card(ctx, kHostCARDCreateAsync, 0, kTempName, kSaveSize, kFileInfo, kCardDone));
  if (created == kResultExist) {  // left by a round that did not finish
    step("DT", card(ctx, kHostCARDDelete, 0, kTempName));
    created = step("CR", card(ctx, kHostCARDCreateAsync, 0, kTempName, kSaveSize, kFileInfo, kCardDone));
  }
  if (awaitCompletion(ctx, created) != 0) return;

  fillSave(round);
  awaitCompletion(ctx, step("WR", card(ctx, kHostCARDWriteAsync, kFileInfo, kWriteBuffer, kSaveSize, 0, kCardDone)));
  awaitCompletion(ctx, step("RD", card(ctx, kHostCARDReadAsync, kFileInfo, kReadBuffer, kSaveSize, 0, kCardDone)));
  step("VF", static_cast<int32_t>(mismatches(kReadBuffer, kSaveSize)));

  const uint32_t fileNo = load32(kFileInfo + 4);
  if (step("GS", card(ctx, kHostCARDGetStatus, 0, fileNo, kStat)) == 0) {
    store32(kStat + kStatCommentAddr, kSaveStateSize);  // the comment follows the state
    awaitCompletion(ctx, step("SS", card(ctx, kHostCARDSetStatusAsync, 0, fileNo, kStat, kCardDone)));
  }
  step("CL", card(ctx, kHostCARDClose, kFileInfo));
  const auto moveAside = [&] {
    return awaitCompletion(ctx, step("RO", card(ctx, kHostCARDRenameAsync, 0, kSaveName, kOldName, kCardDone)));
  };
  int32_t movedAside = moveAside();
  if (movedAside == kResultExist) {  // left by a round that did not finish; the save is whole
    step("DX", card(ctx, kHostCARDDelete, 0, kOldName));
    movedAside = moveAside();
  }
  if (movedAside != 0 && movedAside != kResultNoFile) return;
  if (awaitCompletion(ctx, step("RN", card(ctx, kHostCARDRenameAsync, 0, kTempName, kSaveName, kCardDone))) != 0)
    return;
  if (movedAside == 0) step("DO", card(ctx, kHostCARDDelete, 0, kOldName));

  // Loads the save back by name, as the next start of the game would.
  if (step("OP", card(ctx, kHostCARDOpen, 0, kSaveName, kFileInfo)) != 0) return;
  step("RS", card(ctx, kHostCARDRead, kFileInfo, kReadBuffer, kSaveSize, 0));
  step("VF", static_cast<int32_t>(mismatches(kReadBuffer, kSaveSize)));
  step("CL", card(ctx, kHostCARDClose, kFileInfo));
}

// saveAlarm(record r3, context r4): the minute has come; the loop saves at
// its next retrace (a handler runs with interrupts disabled and does no I/O).
void saveAlarm(guest::Ctx& ctx) {
  trace(kSaveAlarm);
  store32(kSaveDue, 1);
}

// cardDone(chan r3, result r4): the completion callback of every asynchronous call.
void cardDone(guest::Ctx& ctx) {
  trace(kCardDone);
  store32(kLastCompletion, ctx.gpr[4]);
  store32(kCompletions, load32(kCompletions) + 1);
}

}  // namespace sample
