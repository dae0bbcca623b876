#pragma once
// The system's open-file dialog. Tests and headless runs script the answer:
// PSQT_OPEN_DIALOG set gives its value as the chosen path (empty: cancelled)
// without showing anything; where dialogs cannot be shown (see
// message_box.h) the dialog counts as cancelled.
#include <string>
#include <vector>

namespace platform {

struct FileFilter {
  std::string name;     // shown to the player
  std::string pattern;  // extensions separated by ";" ("iso;gcm"), "*" for all
};

// The chosen file (UTF-8), empty when cancelled or when no chooser could be
// shown: a desktop without a file chooser service answers at once, and
// `failure` then holds SDL's reason (it is left empty otherwise). Blocks until
// the player answered. Main thread only.
std::string chooseFileToOpen(const std::string& title, const std::vector<FileFilter>& filters,
                             const std::string& initialFolder, std::string* failure);

}  // namespace platform
