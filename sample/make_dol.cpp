// Writes the sample game's executable: a DOL (the console's executable
// format) with the .text, .data and .bss of layout.h and its entry point.
//   make_dol <out.dol>
// DOL header, 0x100 bytes, big-endian: file offsets of 7 text and 11 data
// sections (0x00, 0x1C), their load addresses (0x48, 0x64) and sizes (0x90,
// 0xAC), the bss address and size (0xD8, 0xDC) and the entry point (0xE0).
#include <cstdint>
#include <cstdio>
#include <vector>

#include "layout.h"
#include "overlay_layout.h"

namespace {

constexpr uint32_t kBlr = 0x4E800020;
constexpr uint32_t kNop = 0x60000000;

void putBe32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// Each function slot holds a stand-in body: a return, then padding.
std::vector<uint8_t> textSection(uint32_t size) {
  std::vector<uint8_t> text(size);
  for (uint32_t at = 0; at < text.size(); at += 4)
    putBe32(text, at, at % sample::kFunctionSlot == 0 ? kBlr : kNop);
  return text;
}

// The overlay images the game copies into place; the results start zeroed.
std::vector<uint8_t> overlayDataSection() {
  std::vector<uint8_t> data(sample::kOverlayDataSize);
  const auto putWords = [&](uint32_t at, const auto& words) {
    for (size_t i = 0; i < words.size(); ++i)
      putBe32(data, at - sample::kOverlayDataBase + 4 * i, words[i]);
  };
  putWords(sample::kTitleImageAt, sample::kTitleImage);
  putWords(sample::kStageImageAt, sample::kStageImage);
  putWords(sample::kLeafImageAt, sample::kLeafCode);
  return data;
}

std::vector<uint8_t> dataSection() {
  std::vector<uint8_t> data(sample::kDataSize);
  for (uint32_t i = 0; i < sample::kTableCount; ++i)
    putBe32(data, sample::kTable - sample::kDataBase + 4 * i, sample::kTableValues[i]);
  return data;
}

// Section i of a kind: offset at table + 4i, address at table + 0x48 + 4i,
// size at table + 0x90 + 4i (table 0x00 for text, 0x1C for data).
void addSection(std::vector<uint8_t>& dol, uint32_t table, int index, uint32_t address,
                const std::vector<uint8_t>& bytes) {
  putBe32(dol, table + 4 * index, static_cast<uint32_t>(dol.size()));
  putBe32(dol, table + 0x48 + 4 * index, address);
  putBe32(dol, table + 0x90 + 4 * index, static_cast<uint32_t>(bytes.size()));
  dol.insert(dol.end(), bytes.begin(), bytes.end());
}

std::vector<uint8_t> buildDol(uint32_t entry) {
  std::vector<uint8_t> dol(0x100);
  addSection(dol, 0x00, 0, sample::kTextBase, textSection(sample::kTextSize));
  addSection(dol, 0x00, 1, sample::kOverlayTextBase, textSection(sample::kOverlayTextSize));
  addSection(dol, 0x1C, 0, sample::kDataBase, dataSection());
  addSection(dol, 0x1C, 1, sample::kOverlayDataBase, overlayDataSection());
  putBe32(dol, 0xD8, sample::kBssBase);
  putBe32(dol, 0xDC, sample::kBssSize);
  putBe32(dol, 0xE0, entry);
  return dol;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_dol <out.dol>\n");
    return 2;
  }
  const std::vector<uint8_t> dol = buildDol(sample::kStart);
  std::FILE* file = std::fopen(argv[1], "wb");
  if (!file) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = std::fwrite(dol.data(), 1, dol.size(), file) == dol.size();
  if (std::fclose(file) != 0 || !written) {
    std::fprintf(stderr, "make_dol: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
