#include "platform/graphics_apis.h"

namespace platform {

// Linux has none of them.
bool systemHasGraphicsApi(GraphicsApi) { return false; }

}  // namespace platform
