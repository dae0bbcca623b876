/*
 * Keeps an install's plan as text, one tab-separated kind and relative path per line under a fixed
 * header, and reverses the swap from such a plan. The plan may still be in memory or have been
 * read back. Either way undoInstall turns its first moves into swapped files, hands them to
 * rollbackInstall and then clears the new folders.
 */
#include "online/install_journal.h"

#include "online/package_unpack.h"
#include "util/atomic_file_writer.h"

#include <fstream>
#include <string>

namespace update {

namespace fs = std::filesystem;

namespace {

constexpr char kHeader[] = "quillon-install-journal 1";

}  // namespace

fs::path movedAsideName(const fs::path& target) { return fs::path(target.native() + ".old-update"); }

bool writeJournal(const fs::path& file, const InstallPlan& plan) {
  std::string text = std::string(kHeader) + "\n";
  for (const fs::path& folder : plan.newFolders) text += "folder\t" + folder.native() + "\n";
  for (const InstallPlan::Move& move : plan.moves) {
    text += (move.replaces ? "replace\t" : "add\t") + move.relative.native() + "\n";
  }
  return write_file_atomic(file, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

std::optional<InstallPlan> readJournal(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line) || line != kHeader) return std::nullopt;
  InstallPlan plan;
  while (std::getline(in, line)) {
    // Only the first tab splits, so a path may hold tabs; it must hold no line break, as
    // writeJournal writes it unescaped.
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string kind = line.substr(0, tab);
    const fs::path relative = fs::path(line.substr(tab + 1)).lexically_normal();
    if (!staysInside(relative)) continue;
    if (kind == "folder") {
      plan.newFolders.push_back(relative);
    } else if (kind == "replace" || kind == "add") {
      plan.moves.push_back({relative, kind == "replace"});
    }
  }
  return plan;
}

std::vector<SwappedFile> swappedFiles(const InstallPlan& plan, const fs::path& programFolder, size_t moves) {
  std::vector<SwappedFile> swapped;
  // A count above the plan's size takes the whole plan.
  for (size_t i = 0; i < moves && i < plan.moves.size(); ++i) {
    const fs::path target = programFolder / plan.moves[i].relative;
    swapped.push_back({target, plan.moves[i].replaces ? movedAsideName(target) : fs::path()});
  }
  return swapped;
}

void undoInstall(const InstallPlan& plan, const fs::path& programFolder, size_t moves) {
  rollbackInstall(swappedFiles(plan, programFolder, moves));
  std::error_code ec;
  // Parents are listed first, so going backwards removes "a/b" before "a"; a failed removal only
  // sets ec and the loop goes on.
  for (auto it = plan.newFolders.rbegin(); it != plan.newFolders.rend(); ++it) {
    fs::remove(programFolder / *it, ec);  // only when empty
  }
}

}  // namespace update
