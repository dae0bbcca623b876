#pragma once
// An action at the moment the code under test opens a file by a given name,
// as another copy of the program acting just then would: a test program that
// uses this gets an openat of its own, which runs the action once when armed
// and otherwise opens as the C library's would.
#include <functional>
#include <string>

namespace qvtest {

// Runs `action` once, on the opening thread, just before the next openat of
// the program whose path is exactly `name`.
void beforeNextOpenOf(std::string name, std::function<void()> action);

}  // namespace qvtest
