#pragma once
#include "kestrel/log.h"

namespace kestrel::card {

// Every part of the card library logs under this one module.
inline constexpr kestrel::LogModule Log{"kestrel::card"};

}  // namespace kestrel::card
