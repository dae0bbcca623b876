#pragma once
// Copies of the program started at once on the same caches (one damaged
// cache file, or a new build's stamp): forked children released together
// (each after 0-3 ms of its own, or the jitter given), one of them killed
// 0-30 ms in when the case asks, each reporting whether its cache worked and
// the warnings and errors it logged. Then a next start follows. A copy that
// hangs is killed, so a failing round fails, never hangs the run.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/gfx/sqlite_cache.h"
#include "platform/file_lock.h"
#include "tests/kestrel/gfx/texture/log_capture.h"
#include "tests/support/child_process.h"
#include "tests/support/text_files.h"

namespace kestrel::test {

// A start that finds another build's cache file at `db` while another copy
// of the program has it open: the file is left to that copy. The copy lets
// go on return, before this process opens the cache.
inline void leave_to_another_copy(const std::filesystem::path& db) {
  platform::FileLock otherCopy;
  ASSERT_EQ(otherCopy.tryTake(db.string() + ".lock", nullptr, platform::FileLock::Mode::Shared),
            platform::FileLock::Result::Taken);
  ASSERT_EQ(gfx::remove_stale_cache_database(db.string(), nullptr), gfx::StaleCacheRemoval::InUse);
}

enum class DamagedPart { TablePage, IndexPage };

struct CopiesCase {
  int copies;
  DamagedPart damage;
  bool kill;  // one copy, chosen at random, is killed 0-30 ms after the release
};
inline void PrintTo(const CopiesCase& c, std::ostream* os) {
  *os << c.copies << " copies, " << (c.damage == DamagedPart::TablePage ? "table" : "index") << " page"
      << (c.kill ? ", one killed" : "");
}
inline std::string copies_case_name(const testing::TestParamInfo<CopiesCase>& info) {
  const CopiesCase& c = info.param;
  return std::to_string(c.copies) + (c.damage == DamagedPart::TablePage ? "CopiesTable" : "CopiesIndex") +
         (c.kill ? "Kill" : "");
}
inline auto copies_cases() {
  std::vector<CopiesCase> cases;
  for (int copies : {2, 3})
    for (DamagedPart damage : {DamagedPart::TablePage, DamagedPart::IndexPage})
      for (bool kill : {false, true}) cases.push_back({copies, damage, kill});
  return testing::ValuesIn(cases);
}

// Runs `round` (numbered from 0) for every round of a case: until the first
// that goes wrong, or, with QV_CACHE_COPIES_ROUNDS set (a long run by hand),
// that many rounds, counting those that went wrong. The default is enough
// that the table as a whole catches a fault of a few rounds in a hundred.
inline void run_rounds(const std::function<void(int)>& round) {
  const char* env = std::getenv("QV_CACHE_COPIES_ROUNDS");
  const int rounds = env && std::atoi(env) > 0 ? std::atoi(env) : 7;
  const testing::TestResult& result = *testing::UnitTest::GetInstance()->current_test_info()->result();
  int wrong = 0;
  for (int r = 0; r < rounds; ++r) {
    const int before = result.total_part_count();
    round(r);
    if (result.total_part_count() == before) continue;
    ++wrong;
    if (!env) break;
  }
  if (env) std::printf("%d of %d rounds went wrong\n", wrong, rounds);
}

struct CopyOutcome {
  bool killed = false;    // by the round's kill
  bool reported = false;  // ran to its end
  bool cacheWorked = false;
  std::vector<LoggedLine> lines;  // its warnings and errors
};

namespace detail {

inline void write_report(const std::filesystem::path& file, bool worked, const std::vector<LoggedLine>& lines) {
  std::string report = worked ? "1\n" : "0\n";
  for (const LoggedLine& l : lines)
    if (l.level >= 2) report += std::to_string(l.level) + '\t' + l.module + '\t' + l.text + '\n';
  qvtest::writeText(file, report);
}

inline CopyOutcome read_report(const std::filesystem::path& file) {
  CopyOutcome o;
  std::istringstream in(qvtest::readText(file));
  std::string line;
  if (!std::getline(in, line)) return o;
  o.reported = true;
  o.cacheWorked = line == "1";
  while (std::getline(in, line)) {
    const size_t a = line.find('\t'), b = line.find('\t', a + 1);
    o.lines.push_back({uint32_t(std::stoul(line.substr(0, a))), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
  }
  return o;
}

}  // namespace detail

// One round: `copy(index)` runs in each of `copies` forked copies, each
// after 0 to `jitter` of its own, and says whether the cache worked for it.
// With `killOne`, one of them is killed 0-30 ms after the release. `seed` picks
// the jitters, the copy killed and when.
inline std::vector<CopyOutcome> run_copies(int copies, bool killOne, uint32_t seed, const std::filesystem::path& dir,
                                           const std::function<bool(int)>& copy,
                                           std::chrono::microseconds jitter = std::chrono::milliseconds(3)) {
  std::mt19937 rng(seed);
  std::vector<int> jitterUs(copies);
  for (int& j : jitterUs) j = int(rng() % (jitter.count() + 1));
  const int victim = int(rng() % copies);
  const auto killAfter = std::chrono::microseconds(rng() % 30001);
  int release[2];
  if (pipe(release) != 0) return {};
  std::vector<pid_t> pids;
  for (int i = 0; i < copies; ++i) {
    const pid_t pid = fork();
    if (pid < 0) {
      ADD_FAILURE() << "fork: " << std::strerror(errno);
      break;
    }
    if (pid == 0) {
      ::close(release[1]);
      char byte;
      while (::read(release[0], &byte, 1) < 0 && errno == EINTR) {
      }
      std::this_thread::sleep_for(std::chrono::microseconds(jitterUs[i]));
      LogCapture log;
      const bool worked = copy(i);
      detail::write_report(dir / ("copy" + std::to_string(i)), worked, log.logged());
      _exit(0);
    }
    pids.push_back(pid);
  }
  ::close(release[0]);
  ::close(release[1]);  // every copy reads the end of the pipe at once
  if (killOne && victim < int(pids.size())) {
    std::this_thread::sleep_for(killAfter);
    kill(pids[victim], SIGKILL);
  }
  std::vector<CopyOutcome> outcomes;
  for (int i = 0; i < int(pids.size()); ++i) {
    int status = 0;
    const bool ended = qvtest::waitOrKill(pids[i], &status, std::chrono::steady_clock::now() + std::chrono::minutes(2));
    CopyOutcome o = detail::read_report(dir / ("copy" + std::to_string(i)));
    o.killed = ended && killOne && i == victim && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    std::filesystem::remove(dir / ("copy" + std::to_string(i)));
    outcomes.push_back(std::move(o));
  }
  return outcomes;
}

// What every round must show, whatever the timing: no copy meets an error;
// each says at most one thing of the damage, and at most one of a wait for
// another copy's lock (copies writing at once on a busy machine), and
// nothing else; a copy without the cache says so; the copy that set the
// damaged file aside has the cache, unless it waited for a lock; the next
// start has it too; the damaged bytes are kept whole as "<db>.corrupt", and
// nothing else is set aside.
inline void expect_sound_round(const std::vector<CopyOutcome>& outcomes, const std::filesystem::path& db,
                               const std::string& damaged, const std::function<bool()>& nextStart) {
  const auto saying = [](const std::vector<std::string>& said, const char* what) {
    return std::count_if(said.begin(), said.end(),
                         [&](const std::string& s) { return s.find(what) != std::string::npos; });
  };
  for (size_t i = 0; i < outcomes.size(); ++i) {
    const CopyOutcome& o = outcomes[i];
    if (o.killed) continue;
    SCOPED_TRACE("copy " + std::to_string(i));
    EXPECT_TRUE(o.reported) << "hung or crashed";
    std::vector<std::string> said;
    for (const LoggedLine& l : o.lines) said.push_back(l.text);
    for (const LoggedLine& l : o.lines) EXPECT_LT(l.level, 3u) << l.text;
    const auto damage = saying(said, "is damaged"), lock = saying(said, "is in use by another program");
    EXPECT_TRUE(damage <= 1 && lock <= 1 && size_t(damage + lock) == said.size()) << testing::PrintToString(said);
    if (!o.cacheWorked) {
      EXPECT_FALSE(said.empty()) << "a copy without the cache does not say so";
    }
    if (saying(said, "is damaged: kept as") > 0 && lock == 0) {
      EXPECT_TRUE(o.cacheWorked) << "the copy that set the file aside has no cache";
    }
  }
  const std::string aside = db.string() + ".corrupt";
  const bool setAside = std::filesystem::exists(aside);
  {
    LogCapture log;
    EXPECT_TRUE(nextStart()) << "the next start has no cache";
    EXPECT_LE(log.warnings().size(), setAside ? 0u : 1u) << testing::PrintToString(log.warnings());
  }
  EXPECT_TRUE(qvtest::readText(aside) == damaged) << "the damaged file is not kept whole: "
                                                  << qvtest::readText(aside).size() << " of " << damaged.size()
                                                  << " bytes";
  EXPECT_FALSE(std::filesystem::exists(aside + ".2")) << "a fresh file was set aside";
}

// Before each round: the damaged file alone at `db`, as the copies find it.
inline void lay_damaged_file(const std::filesystem::path& db, const std::string& damaged) {
  const std::filesystem::path folder = db.parent_path();
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename().string().starts_with(db.filename().string())) std::filesystem::remove(entry.path());
  qvtest::writeText(db, damaged);
}

// The rounds of one case: each lays the damaged file, releases the copies
// (`use_cache` is one copy's run, and with 100 the next start) and checks
// what they left. `scratch` holds the copies' reports.
inline void run_damaged_rounds(const CopiesCase& c, const std::filesystem::path& db, const std::string& damaged,
                               const std::filesystem::path& scratch, const std::function<bool(int)>& use_cache) {
  const std::filesystem::path reports = scratch / "reports";
  std::filesystem::create_directory(reports);
  run_rounds([&](int round) {
    const uint32_t seed = uint32_t(round) * 7919u + uint32_t(c.copies * 4 + int(c.damage) * 2 + c.kill);
    SCOPED_TRACE(fmt::format("round {}, seed {}", round, seed));
    lay_damaged_file(db, damaged);
    const auto outcomes = run_copies(c.copies, c.kill, seed, reports, use_cache);
    expect_sound_round(outcomes, db, damaged, [&] { return use_cache(100); });
  });
}

}  // namespace kestrel::test
