// Stand-in until the button prompts exist: nobody asks which device was used last.
#include "ui/active_gamepad.h"

namespace ui {

void clearActiveGamepad() {}
void updateActiveGamepad() {}

}  // namespace ui
