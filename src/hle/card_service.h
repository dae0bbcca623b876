#pragma once
// The CARD service: the game's memory-card SDK calls, answered on card A
// (channel 0) through the memory-card API. Asynchronous calls finish at once
// and deliver the game's callback later through the interrupt queue.
// Guest CPU only: handlers run on guest threads, one at a time.
#include <chrono>

namespace hle {

// Registers the CARD handlers under their SDK names (also done by a static
// initialiser of the service).
void initCard();
// Opens card A for the game, once per run: the card's folder (or the raw
// image's folder) is created in the data folder, then CARDInit runs with the
// game and maker codes that boot left at the start of guest memory.
void ensureCardInit();

// At shutdown, on the main thread: waits up to `limit` for a CARD call in
// progress to finish and keeps any later one from starting, so that the
// process never ends inside a card write. False when the call did not finish
// in time.
bool endCardOperations(std::chrono::milliseconds limit);

}  // namespace hle
