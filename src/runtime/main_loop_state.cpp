/*
 * Values until the main loop first writes: running, normal speed, 4:3.
 */
#include "runtime/main_loop_state.h"

std::atomic<bool> gamePaused{false};
std::atomic<uint32_t> fastForwardSpeed{1};
std::atomic<float> gameViewAspect{4.0f / 3.0f};
