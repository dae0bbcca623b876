#pragma once
// How settings.ini's bytes become the text the reader splits into lines.
// Editors may save it with a byte-order mark, or as UTF-16 (Windows Notepad's
// "Unicode"); the program itself always writes UTF-8 without a mark.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

// The file as UTF-8: a UTF-8 byte-order mark is dropped, UTF-16 (little- or
// big-endian, told by its mark) is converted. None when the bytes are not
// text: a NUL byte left in them (binary junk, or UTF-16 without a mark).
std::optional<std::string> settingsTextFromBytes(std::span<const uint8_t> bytes);
