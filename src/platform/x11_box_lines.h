#pragma once
// The lines of SDL's X11 message box, broken for the screen it appears on.
#include <optional>
#include <string>
#include <string_view>

#include "platform/box_lines.h"

namespace platform {

// `text` broken into lines that fit `fits` and keep SDL's X11 box within the
// screen it is centred on, measured in the font that box draws with; nothing
// when there is no X server or no such font to measure with. Only where no
// other thread runs: it sets the locale for the fonts as SDL's box does (and
// puts it back). A display that breaks meanwhile ends the process as the
// watch on its connections says.
std::optional<std::string> breakLinesForX11Box(std::string_view text, const LineFits& fits);

}  // namespace platform
