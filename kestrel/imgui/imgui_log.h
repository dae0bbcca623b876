#pragma once
#include "kestrel/log.h"

namespace kestrel::imgui {
// Every part of the Dear ImGui layer logs under this one module.
inline constexpr LogModule Log{"kestrel::imgui"};
}  // namespace kestrel::imgui
