/*
 * Holds the front end's one state record and resets it by rebuilding it in place, since its atomic
 * counters rule out assigning a fresh one.
 */
#include "gx/fifo/front_end_state.h"

#include <memory>

namespace gxfifo {

FrontEndState g_frontEnd{};

void resetState() {
  std::destroy_at(&g_frontEnd);
  std::construct_at(&g_frontEnd);
}

}  // namespace gxfifo
