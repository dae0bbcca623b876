/*
 * Defines g_gxState, which is ready before any dynamic initialiser runs.
 */
#include "kestrel/gx/gx_state.h"

namespace kestrel::gx {

constinit GXState g_gxState;

}  // namespace kestrel::gx
