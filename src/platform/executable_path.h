#pragma once
// Where the running program lives.
#include <string>

namespace platform {

// UTF-8 path of the running executable, or empty when it cannot be read.
std::string executablePath();

}  // namespace platform
