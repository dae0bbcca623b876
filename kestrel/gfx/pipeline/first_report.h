#pragma once
// Remembers which failure messages were already logged, so a failure that
// every pipeline of a configuration meets is reported once per process.
// Any thread (compile threads call in concurrently).
#include <string>

namespace kestrel::gfx {

// True the first time `message` is seen in this process.
bool first_report(const std::string& message);

}  // namespace kestrel::gfx
