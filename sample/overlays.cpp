// Overlays: the main-module code that loads, frees and calls them, and the
// overlay functions the module was compiled from. Calls through pointers go
// to the host's callIndirect, as a compiled bctrl does.
#include "overlays.h"

#include "course.h"
#include "layout.h"

namespace sample {

using namespace guest::rt;

namespace {

// Takes an absolute guest address and leaves the choice of code to the host; arguments and results
// stay in the registers of ctx.
void callPointer(guest::Ctx& ctx, uint32_t target) { host->callIndirect(&ctx, target); }

// Title (fixed): r3 * 3.
void titleTriple(guest::Ctx& ctx) {
  trace(kTitleLink + kTitleTriple);
  ctx.gpr[3] *= 3;
}

// Title (fixed): the main module's sumTable over the number table, by pointer.
void titleSumTable(guest::Ctx& ctx) {
  // The image holds just a stwu and a return at this offset; the sum comes from this body.
  trace(kTitleLink + kTitleSumTable);
  ctx.gpr[3] = kTable;
  ctx.gpr[4] = kTableCount;
  callPointer(ctx, kSumTable);
}

// Stage (relocatable): code built to run anywhere reaches itself through relocBase.
void stageBaseOf(guest::Ctx& ctx) {
  trace(ctx.relocBase + kStageBaseOf);
  ctx.gpr[3] = ctx.relocBase;
}

// Reads guest memory, so the image must already be copied: loaded at 0x80600000, it reads
// 0x806000C0 and gives 0x5A5E0007.
void stageWord(guest::Ctx& ctx) {
  trace(ctx.relocBase + kStageWord);
  ctx.gpr[3] = load32(ctx.relocBase + kStageData);
}

// Addresses here are offsets from the overlay's base, unlike the absolute ones in the main table.
constexpr guest::FunctionEntry kTitleFunctions[] = {
    {kTitleTriple, 0, titleTriple},
    {kTitleSumTable, 0, titleSumTable},
};
constexpr guest::FunctionEntry kStageFunctions[] = {
    {kStageBaseOf, 0, stageBaseOf},
    {kStageWord, 0, stageWord},
};

// Check offsets are in bytes and must be multiples of 4 below 0x100, as they index the image by
// word: 0xC0 reads word 48. Expected words come from the image, so they follow its edits.
constexpr guest::OverlayInfo overlayInfo(const char* name, uint32_t id, uint32_t linkAddress,
                                         uint32_t relocatable,
                                         const guest::FunctionEntry* functions, uint32_t count,
                                         const OverlayImage& image, uint32_t firstCheck,
                                         uint32_t secondCheck) {
  guest::OverlayInfo info{};
  info.name = name;
  info.id = id;
  info.size = kImageSize;
  info.linkAddress = linkAddress;
  info.relocatable = relocatable;
  info.functions = functions;
  info.functionCount = count;
  info.checkCount = 2;
  info.checks[0] = {firstCheck, image[firstCheck / 4]};
  info.checks[1] = {secondCheck, image[secondCheck / 4]};
  return info;
}

void storeResult(uint32_t index, uint32_t value) { store32(kOverlayResults + 4 * index, value); }

// Puts the arguments in the registers loadOverlay reads.
void load(guest::Ctx& ctx, uint32_t image, uint32_t address, uint32_t size, uint32_t id) {
  ctx.gpr[3] = image;
  ctx.gpr[4] = address;
  ctx.gpr[5] = size;
  ctx.gpr[6] = id;
  loadOverlay(ctx);
}

}  // namespace

const guest::OverlayInfo kOverlayInfos[kOverlayCount] = {
    overlayInfo("Title", kTitleId, kTitleLink, 0, kTitleFunctions, 2, kTitleImage, kTitleTriple,
                kTitleSumTable),
    overlayInfo("StageRelocatable", kStageId, 0, 1, kStageFunctions, 2, kStageImage,
                kStageBaseOf, kStageData),
    [] {
      // A scratch image with only the two checked words set; overlayInfo copies those values, so
      // it need not outlive the lambda.
      OverlayImage head{};
      head[kCourseHead / 4] = kCourseHeadWords[0];
      head[kCourseVersion / 4] = kCourseHeadWords[1];
      guest::OverlayInfo info = overlayInfo("CLV", kCourseId, kCourseLink, 0, kCourseFunctions,
                                            kCourseOverlayFunctionCount, head, kCourseHead, kCourseVersion);
      // Replaces the 0x100 bytes overlayInfo assumes.
      info.size = kCourseSize;
      return info;
    }(),
};

void loadOverlay(guest::Ctx& ctx) {
  trace(kLoadOverlay);
  // Saved first: r4 is overwritten below, and a call need not preserve r6.
  const uint32_t address = ctx.gpr[4];
  const uint32_t id = ctx.gpr[6];
  ctx.gpr[4] = ctx.gpr[3];  // memcpy(dst r3, src r4, length r5)
  ctx.gpr[3] = address;
  callHost(ctx, kHostMemcpy);
  ctx.gpr[3] = address;
  ctx.gpr[4] = id;
  callHost(ctx, kHostOverlayLoaded);
}

void freeOverlay(guest::Ctx& ctx) {
  trace(kFreeOverlay);
  callHost(ctx, kHostOverlayFree);
}

void runOverlays(guest::Ctx& ctx) {
  trace(kRunOverlays);
  // Kept in a local because the loads and calls below overwrite r3.
  const uint32_t stage = ctx.gpr[3];
  load(ctx, kTitleImageAt, kTitleLink, kImageSize, kTitleId);
  load(ctx, kStageImageAt, stage, kImageSize, kStageId);
  load(ctx, kLeafImageAt, kLeafLoad, kLeafSize, kLeafId);
  safePoint(ctx);

  // Title's first function turns 14 into 42.
  ctx.gpr[3] = 14;
  callPointer(ctx, kTitleLink + kTitleTriple);
  storeResult(0, ctx.gpr[3]);
  callPointer(ctx, kTitleLink + kTitleSumTable);
  storeResult(1, ctx.gpr[3]);
  callPointer(ctx, stage + kStageBaseOf);
  storeResult(2, ctx.gpr[3]);
  callPointer(ctx, stage + kStageWord);
  storeResult(3, ctx.gpr[3]);
  // The copied instructions build 0x12340000, then 0x12345678.
  callPointer(ctx, kLeafLoad);
  storeResult(4, ctx.gpr[3]);

  // Only the stage is freed here; Title and the leaf stay loaded.
  ctx.gpr[3] = stage;
  freeOverlay(ctx);
  ctx.gpr[3] = kOverlayResults;
}

}  // namespace sample
