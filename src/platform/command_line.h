#pragma once
// The program's own command line, kept by main so that later code (the
// updater's restart) can hand the same arguments to a new instance.
#include <string>
#include <vector>

namespace platform {

// Main thread, once, before any other thread reads the command line.
void keepCommandLine(int argc, const char* const* argv);
// Every argument main received, the program path first; empty when main kept
// none. Any thread after keepCommandLine.
const std::vector<std::string>& commandLine();

}  // namespace platform
