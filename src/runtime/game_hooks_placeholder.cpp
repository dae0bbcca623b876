// Stand-in until the game hooks exist: no intro skip and no patches.
#include "gx/game_hooks.h"

void skipIntroMovie() {}
void applyGamePatches() {}
