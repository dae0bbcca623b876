#pragma once
// The overlay driver functions of the main module and the compiled overlay
// functions, with the overlay descriptors the module hands the host.
#include "guest.h"
#include "overlay_layout.h"

namespace sample {

inline constexpr uint32_t kOverlayCount = 3;  // with the course (course.h)
extern const guest::OverlayInfo kOverlayInfos[kOverlayCount];

// loadOverlay(image r3, load address r4, size r5, id r6): copy, then announce.
void loadOverlay(guest::Ctx& ctx);
// freeOverlay(base r3): announce that the code at base is gone.
void freeOverlay(guest::Ctx& ctx);
// runOverlays(stage load address r3) -> r3 = kOverlayResults: loads all three
// pieces, calls into each through pointers, stores the five results, frees
// the stage overlay.
void runOverlays(guest::Ctx& ctx);

}  // namespace sample
