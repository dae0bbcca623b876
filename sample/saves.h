#pragma once
// The guest functions of the sample's saves (save_layout.h).
#include "runtime/module_rt.h"

namespace sample {

void saveLoop(guest::Ctx& ctx);
void saveRound(guest::Ctx& ctx);
void cardDone(guest::Ctx& ctx);
void saveAlarm(guest::Ctx& ctx);

// The steps of a game's save code the game's own loop calls.
// Mounts card A and asks what it holds.
void startCard(guest::Ctx& ctx);
// Takes the state of the save the last run left, when there is one: the
// rounds made and the cube's offset.
void loadSave(guest::Ctx& ctx);
// The save once a minute (the first after kFirstSaveDelay when set).
void armSaveAlarm(guest::Ctx& ctx);
// Once per retrace: a save round when the button or the alarm asked for one.
void saveWhenAsked(guest::Ctx& ctx);

}  // namespace sample
