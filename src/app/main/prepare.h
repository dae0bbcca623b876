#pragma once
// The preparation mode ("--prepare") for the outside launcher: checks the disc
// and compiles the game code, reporting progress on standard output.
#include <string>

// The exit status: 0, 1 or 2. `disc` is the command line's.
int runPrepare(int argc, char** argv, const std::string& disc, const std::string& dataFolder);
