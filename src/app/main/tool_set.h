#pragma once
// The outside game-code build tool set: where it lies and how it is called.
#include <string>
#include <vector>

// The folder holding tools/make_module.sh: PSQT_TOOLSET when set (a
// development build runs from the build tree, the tool set stays in the
// source tree), else the executable's folder.
std::string toolSetFolder();
// The entry script inside it.
std::string toolSetScript();
// The argument vector that builds `modulePath` from `dolPath` in `workFolder`.
std::vector<std::string> toolSetArguments(const std::string& dolPath, const std::string& modulePath,
                                          const std::string& workFolder);
// The DOL's folder, where the build works.
std::string buildWorkFolder(const std::string& dolPath);
