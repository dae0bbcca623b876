#pragma once
// The checks every SDK function of the card API makes before it reaches a
// slot's back end. Internal to the card API.
#include <cstdint>

#include "kestrel/card/icard.h"

namespace kestrel::card {

inline bool valid_channel(int32_t chan) { return chan == 0 || chan == 1; }

// The slot's back end after the channel check (-128 for anything but 0 and
// 1), a back end being there (-3 before CARDInit) and, for raw images, the
// image check (-3 when the image file is gone); null with the code in `result`.
ICard* checked_slot(int32_t chan, int32_t* result, bool imageCheck = true);

}  // namespace kestrel::card
