/*
 * Turns the command line into a ProgramArguments value in one left-to-right pass, and strips the
 * disc from an argument list for a restart. Arguments it cannot use become texts in problems,
 * which are not logged until reportArgumentProblems is called.
 */
#include "runtime/program_arguments.h"

#include <string_view>

#include "runtime/log.h"

namespace {

constexpr std::string_view kDisc = "--disc";
constexpr std::string_view kDiscEquals = "--disc=";

}  // namespace

ProgramArguments readProgramArguments(int argc, const char* const* argv) {
  ProgramArguments read;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // The next argument is taken as the path whatever it looks like. A --disc in last place has
    // none and falls through to the problem branch.
    if (argument == kDisc && i + 1 < argc) {
      read.disc = argv[++i];
    } else if (argument.starts_with(kDiscEquals) && argument.size() > kDiscEquals.size()) {
      read.disc = argument.substr(kDiscEquals.size());
    } else if (argument == kDisc || argument == kDiscEquals) {
      read.problems.push_back(std::string(argument) + " without a path");
    } else if (argument == "-v") {
      read.verbose = true;
    } else if (argument == "--prepare") {
      read.prepare = true;
    } else if (argument == "--precompile-shaders") {
      read.precompileChild = true;
    } else {
      read.problems.push_back("unknown argument '" + logExcerpt(argument) + "'");
    }
  }
  return read;
}

std::vector<std::string> argumentsWithoutDisc(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return {};
  std::vector<std::string> kept{arguments[0]};  // the program's own path
  for (size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == kDisc) {
      ++i;  // the disc path goes with it
      continue;
    }
    // Drops the one-word form as well: {app, --disc=a.iso, -v} becomes {app, -v}.
    if (!arguments[i].starts_with(kDiscEquals)) kept.push_back(arguments[i]);
  }
  return kept;
}

void reportArgumentProblems(const ProgramArguments& arguments) {
  for (const std::string& problem : arguments.problems)
    logMessage(kLogWarn, "%s: ignored (the arguments are --disc <path> and -v)", problem.c_str());
}
