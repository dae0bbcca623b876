#include "platform/box_lines.h"

#include <algorithm>

namespace platform {

namespace {

// East Asian Wide and Fullwidth characters (CJK, kana, Hangul, fullwidth
// forms, emoji), which fonts draw two columns wide. The symbol and emoji
// blocks that hold them are taken whole: the few narrow symbols there count
// two, which ends a line a little sooner, never past the box.
constexpr struct {
  char32_t first, last;
} kWideCharacters[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A}, {0x23E9, 0x23F3}, {0x25FD, 0x25FE},
    {0x2614, 0x27BF},   {0x2B1B, 0x2B55},   {0x2E80, 0xA4CF}, {0xA960, 0xA97F}, {0xAC00, 0xD7A3},
    {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F}, {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6},
    {0x16FE0, 0x1B2FF}, {0x1F000, 0x1FAFF}, {0x20000, 0x3FFFD},
};

size_t displayColumns(char32_t c) {
  for (const auto& wide : kWideCharacters) {
    if (c >= wide.first && c <= wide.last) return 2;
  }
  return 1;
}

// The character that starts at `at`, and its length in bytes. A byte that
// starts no character is one of its own.
char32_t characterAt(std::string_view text, size_t at, size_t* length) {
  char32_t c = static_cast<unsigned char>(text[at]);
  *length = 1;
  if (c >= 0xC0) {
    const size_t more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
    c &= 0x3Fu >> more;
    for (; *length <= more && at + *length < text.size(); ++*length) {
      const auto next = static_cast<unsigned char>(text[at + *length]);
      if ((next & 0xC0) != 0x80) break;
      c = c << 6 | (next & 0x3Fu);
    }
  }
  return c;
}

size_t displayColumns(std::string_view text) {
  size_t columns = 0;
  for (size_t at = 0, length = 0; at < text.size(); at += length)
    columns += displayColumns(characterAt(text, at, &length));
  return columns;
}

// The byte offset after the characters of `line` that fit, and after one
// character at least (its size when shorter).
size_t offsetThatFits(std::string_view line, const LineFits& fits) {
  size_t at = 0;
  for (size_t length = 0; at < line.size(); at += length) {
    characterAt(line, at, &length);
    if (at > 0 && !fits(line.substr(0, at + length))) break;
  }
  return at;
}

// One line of the text (no line feed in it), broken into lines that fit.
void breakLine(std::string_view line, const LineFits& fits, std::string& out) {
  for (size_t limit; (limit = offsetThatFits(line, fits)) < line.size();) {
    // At the last space that fits, else after the last '/' (a long path),
    // else within the word.
    size_t end = line.rfind(' ', limit), next = end + 1;
    if (end == std::string_view::npos || end == 0) {
      const size_t slash = line.rfind('/', limit - 1);
      end = next = slash != std::string_view::npos && slash > 0 ? slash + 1 : limit;
    }
    out.append(line.substr(0, line.find_last_not_of(' ', end - 1) + 1)).push_back('\n');
    line.remove_prefix(std::min(line.find_first_not_of(' ', next), line.size()));
  }
  out.append(line);
}

}  // namespace

std::string breakBoxLines(std::string_view text, const LineFits& fits) {
  std::string out;
  for (size_t start = 0;;) {
    const size_t end = text.find('\n', start);
    breakLine(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start), fits, out);
    if (end == std::string_view::npos) return out;
    out.push_back('\n');
    start = end + 1;
  }
}

LineFits fitsColumns(size_t columns) {
  return [columns](std::string_view line) { return displayColumns(line) <= columns; };
}

std::string breakBoxLines(std::string_view text, size_t columns) { return breakBoxLines(text, fitsColumns(columns)); }

}  // namespace platform
