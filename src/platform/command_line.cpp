/*
 * Holds one process-wide copy of the arguments, which keepCommandLine replaces and commandLine
 * hands out by reference, not by copy.
 */
#include "platform/command_line.h"

namespace platform {

namespace {
std::vector<std::string>& kept() {
  static std::vector<std::string> arguments;
  return arguments;
}
}  // namespace

void keepCommandLine(int argc, const char* const* argv) {
  kept().assign(argv, argv + (argc > 0 ? argc : 0));
}

const std::vector<std::string>& commandLine() { return kept(); }

}  // namespace platform
