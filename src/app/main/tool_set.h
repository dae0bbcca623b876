#pragma once
// The outside game-code build tool set: where it lies and how it is called.
#include <string>
#include <vector>

// The folder holding tools/make_module.sh: PSQT_TOOLSET when set; the source
// tree for the program run from its own build folder; else the executable's
// folder (an installed program keeps its tool set beside it).
std::string toolSetFolder();
// The entry script inside it.
std::string toolSetScript();
// The argument vector that builds `modulePath` from `dolPath` in `workFolder`.
std::vector<std::string> toolSetArguments(const std::string& dolPath, const std::string& modulePath,
                                          const std::string& workFolder);
// The DOL's folder, where the build works.
std::string buildWorkFolder(const std::string& dolPath);
