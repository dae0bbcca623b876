#include "app/main/tool_set.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/main/data_folder.h"
#include "runtime/boot.h"
#include "util/file_util.h"

namespace {

// Whether the running program is the one this build wrote into its build
// folder (the build keeps the tool set in the source tree, not beside it).
bool runsFromItsBuildFolder(const std::string& programFolder) {
  std::error_code ec;
  return std::filesystem::equivalent(path_from_utf8(programFolder), path_from_utf8(QV_BUILD_PROGRAM_FOLDER), ec);
}

}  // namespace

std::string toolSetFolder() {
  const char* folder = std::getenv("PSQT_TOOLSET");
  if (folder && *folder) return folder;
  const std::string programFolder = exeFolder();
  return runsFromItsBuildFolder(programFolder) ? QV_BUILD_SOURCE_FOLDER : programFolder;
}

std::string toolSetScript() { return toolSetFolder() + "/" + boot::kToolSetScript; }

std::vector<std::string> toolSetArguments(const std::string& dolPath, const std::string& modulePath,
                                          const std::string& workFolder) {
  return {toolSetScript(), "-Dol", dolPath, "-Out", modulePath, "-Work", workFolder};
}

std::string buildWorkFolder(const std::string& dolPath) {
  const size_t slash = dolPath.find_last_of("/\\");
  return slash == std::string::npos ? std::string(".") : dolPath.substr(0, slash);
}
