/*
 * Picks a decoding from the leading bytes: a UTF-8 mark is skipped, a UTF-16 mark selects the byte
 * order for conversion, and anything else is copied as it stands. The three routes then meet in
 * one NUL test that decides between text and no result. UTF-8 input is not validated here, so
 * malformed sequences reach the caller unchanged.
 */
#include "app/settings_text.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // Six payload bits go into each trailing byte: U+00E9 becomes C3 A9.
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// UTF-16 units after the mark; a lone surrogate becomes U+FFFD, an odd last
// byte is dropped.
std::string utf8FromUtf16(std::span<const uint8_t> bytes, bool bigEndian) {
  const auto unit = [&](size_t i) -> char16_t {
    const uint8_t a = bytes[2 * i], b = bytes[2 * i + 1];
    return static_cast<char16_t>(bigEndian ? a << 8 | b : b << 8 | a);
  };
  const size_t count = bytes.size() / 2;
  std::string out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const char16_t u = unit(i);
    // The bound is tested before the next unit is read, so a high surrogate at the very end falls
    // to the replacement. The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < count && unit(i + 1) >= 0xDC00 && unit(i + 1) < 0xE000) {
      appendUtf8(out, 0x10000 + ((char32_t{u} - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
    } else {
      appendUtf8(out, u >= 0xD800 && u < 0xE000 ? kReplacement : u);
    }
  }
  return out;
}

bool startsWith(std::span<const uint8_t> bytes, std::initializer_list<uint8_t> mark) {
  return bytes.size() >= mark.size() && std::equal(mark.begin(), mark.end(), bytes.begin());
}

}  // namespace

std::optional<std::string> settingsTextFromBytes(std::span<const uint8_t> bytes) {
  std::string text;
  if (startsWith(bytes, {0xEF, 0xBB, 0xBF})) {
    text.assign(bytes.begin() + 3, bytes.end());
  } else if (startsWith(bytes, {0xFF, 0xFE})) {
    text = utf8FromUtf16(bytes.subspan(2), false);
  } else if (startsWith(bytes, {0xFE, 0xFF})) {
    text = utf8FromUtf16(bytes.subspan(2), true);
  } else {
    text.assign(bytes.begin(), bytes.end());
  }
  // Tested after conversion, so a U+0000 inside marked UTF-16 is refused too. Empty input passes
  // and yields an empty string.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  return text;
}
