#pragma once
// The program's command line: "--disc <path>" or "--disc=<path>" (the last
// one given wins), "-v" (debug log lines), and the mode switches "--prepare"
// (the launcher's preparation mode) and "--precompile-shaders" (the shader
// precompile child the program starts itself). Anything else is reported,
// never dropped in silence. Reading has no effects; any thread.
#include <string>
#include <vector>

struct ProgramArguments {
  std::string disc;  // empty when none was given
  bool verbose = false;
  bool prepare = false;
  bool precompileChild = false;
  // One log line's text per argument left unused, saying why.
  std::vector<std::string> problems;
};

ProgramArguments readProgramArguments(int argc, const char* const* argv);

// The arguments (the program's path first) without the disc and its path,
// for a restart that finds its disc the usual way.
std::vector<std::string> argumentsWithoutDisc(const std::vector<std::string>& arguments);

// Logs each problem as a warning, with the arguments the program knows.
void reportArgumentProblems(const ProgramArguments& arguments);
