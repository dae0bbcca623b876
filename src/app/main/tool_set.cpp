#include "app/main/tool_set.h"

#include <cstdlib>

#include "app/main/data_folder.h"
#include "runtime/boot.h"

std::string toolSetFolder() {
  const char* folder = std::getenv("PSQT_TOOLSET");
  return folder && *folder ? folder : exeFolder();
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
