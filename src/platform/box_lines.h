#pragma once
// The lines of a message box's text. SDL's box is as wide as its longest line
// and does not wrap it: a box for a long text runs off the screen, its lines
// cut at both ends, unless the text comes broken into lines that fit.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// Whether one line of a box's text (no line feed in it) fits.
using LineFits = std::function<bool(std::string_view line)>;

// `text` with its lines broken at spaces (within a word after a '/', else
// anywhere, but never inside a character) so that each fits, or is a single
// character; the text's own lines stay.
std::string breakBoxLines(std::string_view text, const LineFits& fits);
// Whether a line takes at most `columns` display columns: a wide character,
// such as a CJK one, takes two.
LineFits fitsColumns(size_t columns);
// breakBoxLines for lines of at most `columns` display columns.
std::string breakBoxLines(std::string_view text, size_t columns);

}  // namespace platform
