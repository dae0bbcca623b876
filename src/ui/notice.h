#pragma once
// The menu overlay's notice in the lower right corner. Main thread. Until the
// overlay exists, notice_placeholder.cpp shows nothing.
#include <string>

namespace ui {

void showNotice(const std::string& text, double seconds);

}  // namespace ui
