#pragma once
// Stand-in tool sets that fail at once: one that only says so, and one that
// leaves a helper of its own running with its output, as a compile server
// started on demand, or a command sent to the background, would.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_files.h"

namespace qvtest {

// A tool set in `dir` that only says it failed.
inline std::string failingToolSet(const TempDir& dir) {
  const std::filesystem::path script = dir / "tools" / "make_module.sh";
  writeText(script, "#!/bin/sh\necho \"# Reading DOL $2\"\nexit 3\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  return dir.path().string();
}

// The tool set in `dir`: it prints "# Reading DOL <its -Dol>", starts its
// helper, waits until the helper has named its processes in the line
// "helper processes <shell> <sleep>" and exits with 3. The helper is a shell
// that waits for a `sleep 60` and makes the file "outlived" in `dir` when
// that ends by itself.
inline std::string helperLeavingToolSet(const TempDir& dir) {
  const std::string folder = dir.path().string();
  const std::filesystem::path script = dir / "tools" / "make_module.sh";
  writeText(script, "#!/bin/sh\necho \"# Reading DOL $2\"\n"
                    "sh -c 'sleep 60 & echo \"helper processes $$ $!\"; : > \"$0/started\"; "
                    "wait $! && : > \"$0/outlived\"' '" + folder + "' &\n"
                    "while [ ! -e '" + folder + "/started' ]; do sleep 0.01; done\nexit 3\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  return folder;
}

// Whether the program that ran the tool set in `dir`, whose output is `log`,
// went on without waiting for the helper's sleep, and left nothing of the
// helper running (what is left is killed).
inline bool helperEndedWithTheBuild(const TempDir& dir, const std::string& log) {
  int shell = 0, sleep = 0;
  const size_t at = log.find("helper processes ");
  if (at == std::string::npos || std::sscanf(log.c_str() + at, "helper processes %d %d", &shell, &sleep) != 2)
    return false;
  const bool ended = allEndOrKill({shell, sleep}, std::chrono::seconds(10));
  return ended && !std::filesystem::exists(dir / "outlived");
}

}  // namespace qvtest
