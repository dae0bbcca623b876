#pragma once
// The plan of an install's swap, written to ".update/install.journal" before
// the first file moves and removed once the install is complete. A journal
// found at start-up means the install stopped half-way: undoing its plan puts
// the previous release back. Undoing is safe to repeat, so a start killed
// while undoing just undoes again. Install thread and main thread (start-up),
// never both at once.
#include "online/update_install.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace update {

inline constexpr const char kJournalName[] = "install.journal";

struct InstallPlan {
  struct Move {
    std::filesystem::path relative;  // inside the program folder
    bool replaces = false;           // a file stood there and is moved aside
  };
  std::vector<std::filesystem::path> newFolders;  // relative, parents before children
  std::vector<Move> moves;
};

// The moved-aside name of `target`: its path with ".old-update" appended.
std::filesystem::path movedAsideName(const std::filesystem::path& target);

// Replaces the journal file atomically; false when it could not be written.
bool writeJournal(const std::filesystem::path& file, const InstallPlan& plan);
// The plan of a journal; nullopt when there is none or it is not one. Lines
// naming a path outside the program folder are dropped.
std::optional<InstallPlan> readJournal(const std::filesystem::path& file);

// The first `moves` moves of the plan as swapped files in `programFolder`.
std::vector<SwappedFile> swappedFiles(const InstallPlan& plan, const std::filesystem::path& programFolder,
                                      size_t moves);
// Rolls back the first `moves` moves, then removes the plan's new folders
// when they are empty. Results are ignored.
void undoInstall(const InstallPlan& plan, const std::filesystem::path& programFolder, size_t moves);

}  // namespace update
