#pragma once
// The menu overlay's one-line notice in the lower right corner. Main thread.
#include <string>

namespace ui {

// Shown for `seconds` of ImGui time from now, replacing any earlier notice.
void showNotice(const std::string& text, double seconds);

}  // namespace ui
