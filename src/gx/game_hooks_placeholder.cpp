// Stand-in until the game hooks exist: no course overlay, no world points.
#include "gx/game_hooks.h"

bool isCourseOverlayLoaded() { return false; }
void takeWideScreenPoints(std::vector<WideScreenPoint>& points) { points.clear(); }
