#pragma once
// The guest functions of the sample's course (course_layout.h).
#include "guest.h"
#include "course_layout.h"

namespace sample {

// The course overlay's compiled functions, for its descriptor.
inline constexpr uint32_t kCourseOverlayFunctionCount = 2;
extern const guest::FunctionEntry kCourseFunctions[kCourseOverlayFunctionCount];

// The camera, queue and point records as the game starts with them.
void courseInit();
// Once per frame (frame r3): the movie or the course, X, and the hooks.
void courseFrame(guest::Ctx& ctx);
// The HUD bar, through the course's HUD code while the course is loaded.
void drawHud(guest::Ctx& ctx);

}  // namespace sample
