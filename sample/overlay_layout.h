#pragma once
// The sample's run-time loaded code: a fixed overlay, a relocatable overlay
// and a leaf module, with the main-module functions that load, free and call
// them. The game keeps the overlay images in a data section and copies them
// into place before announcing them to the host ("OverlayLoaded"), as a game
// that read them from its disc would.
#include <array>
#include <cstdint>

namespace sample {

// Second .text section: the overlay driver functions, one 64-byte slot each.
inline constexpr uint32_t kOverlayTextBase = 0x80080000;
inline constexpr uint32_t overlayFn(uint32_t slot) { return kOverlayTextBase + slot * 0x40; }
inline constexpr uint32_t kLoadOverlay = overlayFn(0);
inline constexpr uint32_t kFreeOverlay = overlayFn(1);
inline constexpr uint32_t kRunOverlays = overlayFn(2);
inline constexpr uint32_t kOverlayDriverCount = 3;
inline constexpr uint32_t kOverlayTextSize = kOverlayDriverCount * 0x40;

using OverlayImage = std::array<uint32_t, 64>;  // 0x100 bytes of code and data
inline constexpr uint32_t kImageSize = 0x100;

// "Title": fixed, id 5, linked at 0x80500000. Checked words: both function heads.
inline constexpr uint32_t kTitleId = 5;
inline constexpr uint32_t kTitleLink = 0x80500000;
inline constexpr uint32_t kTitleTriple = 0x00;    // r3 * 3 -> r3
inline constexpr uint32_t kTitleSumTable = 0x40;  // the main module's sumTable over the table, by pointer
inline constexpr OverlayImage kTitleImage = [] {
  OverlayImage words{};
  words[kTitleTriple / 4] = 0x1C630003;    // mulli r3, r3, 3
  words[kTitleTriple / 4 + 1] = 0x4E800020;
  words[kTitleSumTable / 4] = 0x9421FFF0;  // stwu r1, -16(r1)
  words[kTitleSumTable / 4 + 1] = 0x4E800020;
  return words;
}();

// "StageRelocatable": relocatable, id 7; its name is cut to 15 characters.
// Checked words: the first function head and the data word.
inline constexpr uint32_t kStageId = 7;
inline constexpr uint32_t kStageBaseOf = 0x00;  // its own load address (relocBase) -> r3
inline constexpr uint32_t kStageWord = 0x40;    // its data word, found through relocBase -> r3
inline constexpr uint32_t kStageData = 0xC0;
inline constexpr uint32_t kStageDataWord = 0x5A5E0007;
inline constexpr uint32_t kStageLoad = 0x80600000;  // where runOverlays puts it
inline constexpr OverlayImage kStageImage = [] {
  OverlayImage words{};
  words[kStageBaseOf / 4] = 0x7D836378;  // mr r3, r12
  words[kStageBaseOf / 4 + 1] = 0x4E800020;
  words[kStageWord / 4] = 0x806C00C0;    // lwz r3, 0xC0(r12)
  words[kStageWord / 4 + 1] = 0x4E800020;
  words[kStageData / 4] = kStageDataWord;
  return words;
}();

// Leaf module: id 3, so the disc file "A/A/B" (kind 2, 24-bit size) describes
// it. Its code builds kLeafResult in r3.
inline constexpr uint32_t kLeafId = 3;
inline constexpr uint32_t kLeafLoad = 0x80520000;
inline constexpr uint32_t kLeafResult = 0x12345678;
inline constexpr std::array<uint32_t, 3> kLeafCode = {
    0x3C601234,  // addis r3, 0, 0x1234
    0x60635678,  // ori r3, r3, 0x5678
    0x4E800020,  // blr
};
inline constexpr uint32_t kLeafSize = sizeof(kLeafCode);

// Second .data section: the images, then the results runOverlays stores.
inline constexpr uint32_t kOverlayDataBase = 0x80110000;
inline constexpr uint32_t kTitleImageAt = kOverlayDataBase;
inline constexpr uint32_t kStageImageAt = kOverlayDataBase + kImageSize;
inline constexpr uint32_t kLeafImageAt = kOverlayDataBase + 2 * kImageSize;
inline constexpr uint32_t kOverlayResults = kOverlayDataBase + 3 * kImageSize;
inline constexpr uint32_t kOverlayResultCount = 5;
inline constexpr uint32_t kOverlayDataSize = 3 * kImageSize + 0x20;

}  // namespace sample
