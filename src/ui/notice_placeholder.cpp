// Placeholder notice: the menu overlay that draws it does not exist yet.
#include "ui/notice.h"

namespace ui {

void showNotice(const std::string&, double) {}

}  // namespace ui
