#include "platform/box_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string utf8(char32_t c, size_t count = 1) {
  std::string one;
  if (c < 0x80) {
    one = {static_cast<char>(c)};
  } else if (c < 0x800) {
    one = {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
  } else if (c < 0x10000) {
    one = {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)),
           static_cast<char>(0x80 | (c & 0x3F))};
  } else {
    one = {static_cast<char>(0xF0 | c >> 18), static_cast<char>(0x80 | (c >> 12 & 0x3F)),
           static_cast<char>(0x80 | (c >> 6 & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
  }
  std::string text;
  for (size_t i = 0; i < count; ++i) text += one;
  return text;
}

struct Case {
  std::string text, lines;
};

// Three of the first and three of the last character of a block of wide
// characters after a short word: 15 columns, where narrow ones would take 9.
Case wideBlock(char32_t first, char32_t last) {
  return {"ab " + utf8(first, 3) + utf8(last, 3), "ab\n" + utf8(first, 3) + utf8(last, 2) + "\n" + utf8(last)};
}

// Catches a box wider than the screen (SDL's box is as wide as its longest
// line: 678 pixels on a 640-pixel screen, each line losing its ends): long
// lines break at spaces, a long path after a '/', a word longer than a line
// anywhere but never inside a character, and a wide character fills two
// columns, in every block of them; the text's own lines stay.
TEST(BoxLines, LongLinesBreakToFitTheBox) {
  const std::vector<Case> cases = {
      {"short", "short"},
      {"one two three four", "one two\nthree four"},
      {"one  two   three", "one  two\nthree"},  // the spaces at a break go
      {"para one\n\npara two", "para one\n\npara two"},
      {"disc '/home/player/games/disc.iso'", "disc\n'/home/\nplayer/\ngames/\ndisc.iso'"},
      {"abcdefghijklmnop", "abcdefghij\nklmnop"},
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
       "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\n\xc3\xa9\xc3\xa9"},
      {"ab \u65e5\u672c\u8a9e\u306e\u30c7\u30a3\u30b9\u30af",  // wide: two columns each
       "ab\n\u65e5\u672c\u8a9e\u306e\u30c7\n\u30a3\u30b9\u30af"},
      {"", ""},
      wideBlock(0x1100, 0x115F),    // Hangul Jamo leading consonants
      wideBlock(0x231A, 0x231B),    // watch, hourglass
      wideBlock(0x2329, 0x232A),    // angle brackets
      wideBlock(0x23E9, 0x23F3),    // media symbols
      wideBlock(0x25FD, 0x25FE),    // medium small squares
      wideBlock(0x2614, 0x27BF),    // miscellaneous symbols and dingbats
      wideBlock(0x2B1B, 0x2B55),    // large squares and circles
      wideBlock(0x2E80, 0xA4CF),    // CJK radicals to Yi: ideographs, kana, symbols
      wideBlock(0xA960, 0xA97F),    // Hangul Jamo extended
      wideBlock(0xAC00, 0xD7A3),    // Hangul syllables
      wideBlock(0xF900, 0xFAFF),    // CJK compatibility ideographs
      wideBlock(0xFE10, 0xFE19),    // vertical forms
      wideBlock(0xFE30, 0xFE6F),    // CJK compatibility and small forms
      wideBlock(0xFF00, 0xFF60),    // fullwidth forms
      wideBlock(0xFFE0, 0xFFE6),    // fullwidth signs
      wideBlock(0x16FE0, 0x1B2FF),  // Tangut, Khitan, kana supplements
      wideBlock(0x1F000, 0x1FAFF),  // game symbols and emoji
      wideBlock(0x20000, 0x3FFFD),  // ideograph planes
  };
  for (const Case& c : cases) EXPECT_EQ(platform::breakBoxLines(c.text, 10), c.lines) << c.text;
}

}  // namespace
