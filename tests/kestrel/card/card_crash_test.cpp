// Crash safety of the card API on both back ends. A child process mounts a
// card through CARDInit and runs one CARD operation while the parent traces
// the calls that change files (writes, renames, removals, folder and file
// creation, syncs); the parent kills it before or after one of them, for
// every state of the files the operation passes through. After every kill the
// card must mount and every save must be whole: as it was before the
// operation or as the operation made it. Raw images and GCI files left
// behind also go through the independent checker.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "card_test_util.h"
#include "kestrel/card/card_api.h"
#include "kestrel/card/card_gci_folder.h"
#include "kestrel/card/card_raw_file.h"
#include "kestrel/config.h"

namespace kestrel::card {
namespace {

using namespace test;

const fs::path kChecker = fs::path(QV_SOURCE_DIR) / "tests/kestrel/card/card_check.py";

std::vector<uint8_t> pattern(uint32_t size, uint8_t seed) {
  std::vector<uint8_t> data(size);
  for (uint32_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 31 + seed + i / kBlockSize);
  return data;
}

// ---- the traced child ----

// The calls that may change files; a seccomp filter stops the child at each.
constexpr long kWatched[] = {
    SYS_write, SYS_pwrite64, SYS_writev, SYS_pwritev, SYS_openat, SYS_renameat, SYS_renameat2,
    SYS_unlinkat, SYS_mkdirat, SYS_linkat, SYS_fsync, SYS_fdatasync, SYS_ftruncate,
#ifdef SYS_rename
    SYS_open, SYS_rename, SYS_unlink, SYS_mkdir, SYS_link,
#endif
};

// What a watched call does to the files: nothing (the log on standard error,
// a file opened for reading), a write into a temporary file that no mount
// reads, or a change a mount can see (a write into a card file, a rename, ...).
enum class Change { None, TempWrite, Visible };

bool is_temporary(pid_t pid, uint64_t fd) {
  char link[64], target[4096];
  std::snprintf(link, sizeof link, "/proc/%d/fd/%llu", static_cast<int>(pid), static_cast<unsigned long long>(fd));
  const ssize_t length = readlink(link, target, sizeof target - 1);
  return length > 0 && std::string(target, static_cast<size_t>(length)).find(".tmp-") != std::string::npos;
}

Change change_of(pid_t pid, const __ptrace_syscall_info& info) {
  const uint64_t nr = info.seccomp.nr;
  const auto* a = info.seccomp.args;
  if (nr == SYS_write || nr == SYS_pwrite64 || nr == SYS_writev || nr == SYS_pwritev) {
    if (a[0] <= 2) return Change::None;
    return is_temporary(pid, a[0]) ? Change::TempWrite : Change::Visible;
  }
  if (nr == SYS_openat) return (a[2] & (O_CREAT | O_TRUNC)) ? Change::Visible : Change::None;
#ifdef SYS_open
  if (nr == SYS_open) return (a[1] & (O_CREAT | O_TRUNC)) ? Change::Visible : Change::None;
#endif
  return Change::Visible;
}

// Stops the calling process at each watched call for its tracer.
bool watch_file_changes() {
  std::vector<sock_filter> program{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
  const auto count = static_cast<uint8_t>(std::size(kWatched));
  for (uint8_t i = 0; i < count; ++i)
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(kWatched[i]),
                               static_cast<uint8_t>(count - i), 0));
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE));
  const sock_fprog fprog{static_cast<unsigned short>(program.size()), program.data()};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &fprog) == 0;
}

// A moment to kill the child: just before (or just after) its n-th
// file-changing call, counted from 1.
struct KillPoint {
  size_t call = 0;  // 0: never
  bool after = false;
};

struct Traced {
  bool exited = false;         // ran to its end with status 0
  std::vector<Change> calls;   // the file-changing calls it made, in order
};

// Runs `operation` on the card in `folder` in a traced child, after CARDInit
// has mounted it (the mount's own calls are not watched).
Traced run_traced(const fs::path& folder, int32_t backEnd, const std::function<int32_t()>& operation,
                  KillPoint kill) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    raise(SIGSTOP);
    alarm(30);  // a last resort: the parent waits without a limit
    log_config().logLevel = 4;
    detail::reset_card_library();
    const std::string base = folder.string() + "/";
    library_config().configPath = base.c_str();
    CARDSetBackendKind(backEnd);
    CARDInit("GAME", "01");
    if (!watch_file_changes()) _exit(4);
    _exit(operation() == 0 ? 0 : 3);
  }
  Traced traced;
  int status = 0;
  waitpid(pid, &status, 0);
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESECCOMP | PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  const auto stop_here = [&](bool after) {
    if (kill.call != traced.calls.size() || kill.after != after) return false;
    ::kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return true;
  };
  int signal = 0;
  for (;;) {
    ptrace(PTRACE_CONT, pid, nullptr, signal);
    signal = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) break;
    if (status >> 8 != (SIGTRAP | (PTRACE_EVENT_SECCOMP << 8))) {
      signal = WSTOPSIG(status);
      continue;
    }
    __ptrace_syscall_info info{};
    ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info);
    const Change change = change_of(pid, info);
    if (change == Change::None) continue;
    traced.calls.push_back(change);
    if (stop_here(false)) return traced;
    // On to the end of the call, to kill just after it.
    ptrace(PTRACE_SYSCALL, pid, nullptr, 0);
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) break;
    if (stop_here(true)) return traced;
  }
  traced.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return traced;
}

// Every state of the files the operation passes through, once: nothing
// changes between the end of one watched call and the start of the next, so
// "after call i" is "before call i + 1". Of a run of writes into a temporary
// file only the first and the last make a state of their own.
std::vector<KillPoint> kill_points(const std::vector<Change>& calls) {
  std::vector<KillPoint> points{{1, false}};
  const auto temp = [&](size_t i) { return calls[i] == Change::TempWrite; };
  for (size_t i = 1; i < calls.size(); ++i) {
    const bool inRun = temp(i - 1) && temp(i);
    const bool firstOfRun = inRun && (i < 2 || !temp(i - 2));
    if (!inRun || firstOfRun) points.push_back({i + 1, false});
  }
  points.push_back({calls.size(), true});
  return points;
}

// ---- cards and what they may hold ----

struct Save {
  uint32_t size;
  std::optional<std::vector<uint8_t>> data;  // none: any content of that size
  std::optional<uint32_t> commentAddr;       // none: as the back end makes new saves
};
using World = std::map<std::string, Save>;

struct Scenario {
  const char* name;
  World before;
  std::vector<World> after;  // every state the card may be left in, `before` aside
  std::function<int32_t()> operation;
};

// Writes the "before" saves into a fresh card of the back end.
void make_card(const fs::path& folder, int32_t backEnd, const World& saves) {
  std::unique_ptr<ICard> card;
  if (backEnd == kBackendGciFolder) {
    card = std::make_unique<CardGciFolder>();
    fs::create_directories(folder / "USA" / "Card A");
    card->set_identity("GAME", "01");
    ASSERT_TRUE(card->open(folder / "USA" / "Card A"));
  } else {
    card = std::make_unique<CardRawFile>();
    card->set_identity("GAME", "01");
    card->open(folder / "MemoryCardA.USA.raw");
    ASSERT_EQ(card->format(0, 4, 0), 0);  // 59 data blocks keep every copy small
  }
  for (const auto& [name, save] : saves) {
    FileHandle h;
    ASSERT_EQ(card->create_file(name.c_str(), save.size, &h), 0);
    ASSERT_EQ(card->commit(), 0);
    ASSERT_EQ(card->write(&h, save.data->data(), save.size), 0);
  }
}

// What a mounted card holds; an error text when it does not mount.
std::optional<World> read_card(const fs::path& folder, int32_t backEnd, std::string* error) {
  std::unique_ptr<ICard> card;
  fs::path at;
  if (backEnd == kBackendGciFolder) {
    card = std::make_unique<CardGciFolder>();
    at = folder / "USA" / "Card A";
  } else {
    card = std::make_unique<CardRawFile>();
    at = folder / "MemoryCardA.USA.raw";
  }
  card->set_identity("GAME", "01");
  if (!card->open(at) || card->status() != 0) {
    *error = "card does not mount, status " + std::to_string(card->status());
    return std::nullopt;
  }
  World world;
  for (int32_t fileNo = 0; fileNo < kDirEntryCount; ++fileNo) {
    CARDStat stat;
    if (card->get_status(fileNo, &stat) != 0) continue;
    FileHandle h;
    const std::string name(stat.fileName, strnlen(stat.fileName, sizeof stat.fileName));
    std::vector<uint8_t> data(stat.length);
    if (card->open_file(name.c_str(), &h) != 0 || card->read(&h, data.data(), stat.length) != 0) {
      *error = "save " + name + " cannot be read";
      return std::nullopt;
    }
    card->close_file(&h);
    world[name] = {stat.length, data, stat.commentAddr};
  }
  return world;
}

bool matches(const World& expected, const World& found) {
  if (expected.size() != found.size()) return false;
  for (const auto& [name, save] : expected) {
    const auto it = found.find(name);
    if (it == found.end() || it->second.size != save.size ||
        (save.commentAddr && it->second.commentAddr != save.commentAddr) ||
        (save.data && it->second.data != save.data)) {
      return false;
    }
  }
  return true;
}

std::string describe(const World& world) {
  std::string text;
  for (const auto& [name, save] : world) text += name + "(" + std::to_string(save.size) + ") ";
  return text.empty() ? "empty card" : text;
}

std::vector<Scenario> scenarios(int32_t backEnd) {
  const Save keep{kBlockSize, pattern(kBlockSize, 1), std::nullopt};
  const Save old{3 * kBlockSize, pattern(3 * kBlockSize, 2), std::nullopt};
  const Save fresh{3 * kBlockSize, pattern(3 * kBlockSize, 3), std::nullopt};
  const World base{{"keep", keep}, {"data", old}};
  // A new save's blocks hold whatever the card held there (zeros in a GCI file).
  const Save created{2 * kBlockSize, backEnd == kBackendGciFolder ? std::optional(std::vector<uint8_t>(2 * kBlockSize))
                                                               : std::nullopt,
                     std::nullopt};
  Save commented = old;
  commented.commentAddr = 0x40;
  std::vector<World> renamed = {{{"keep", keep}, {"moved", old}}};
  // Between writing the new file and removing the old one, a GCI folder holds both.
  if (backEnd == kBackendGciFolder) renamed.push_back({{"keep", keep}, {"data", old}, {"moved", old}});
  const std::vector<uint8_t> newData = *fresh.data;
  Save blank = created;
  blank.size = 3 * kBlockSize;
  if (blank.data) blank.data->resize(3 * kBlockSize);
  std::vector<World> saveRound = {{{"keep", keep}, {"data", fresh}},
                                  {{"keep", keep}, {"data", old}, {"temp", blank}},
                                  {{"keep", keep}, {"data", old}, {"temp", fresh}},
                                  {{"keep", keep}, {"temp", fresh}}};
  if (backEnd == kBackendGciFolder) saveRound.push_back({{"keep", keep}, {"data", fresh}, {"temp", fresh}});
  return {
      {"create", base, {{{"keep", keep}, {"data", old}, {"new", created}}},
       [] {
         CARDFileInfo info{};
         return CARDCreate(0, "new", 2 * kBlockSize, &info);
       }},
      {"write", base, {{{"keep", keep}, {"data", fresh}}},
       [newData] {
         CARDFileInfo info{};
         const int32_t opened = CARDOpen(0, "data", &info);
         return opened ? opened : CARDWrite(&info, newData.data(), static_cast<int32_t>(newData.size()), 0);
       }},
      {"rename", base, renamed, [] { return CARDRename(0, "data", "moved"); }},
      {"delete", base, {{{"keep", keep}}}, [] { return CARDDelete(0, "data"); }},
      {"set status", base, {{{"keep", keep}, {"data", commented}}},
       [] {
         CARDFileInfo info{};
         CARDStat stat{};
         if (CARDOpen(0, "data", &info) != 0 || CARDGetStatus(0, info.fileNo, &stat) != 0) return -1;
         stat.commentAddr = 0x40;
         return CARDSetStatus(0, info.fileNo, &stat);
       }},
      // The sample game's save: a new file, written, then renamed over the
      // old save. A kill leaves the card between two of the calls.
      {"save round", base, saveRound,
       [newData] {
         CARDFileInfo info{};
         int32_t result = CARDCreate(0, "temp", 3 * kBlockSize, &info);
         if (result == 0) result = CARDWrite(&info, newData.data(), static_cast<int32_t>(newData.size()), 0);
         if (result == 0) result = CARDDelete(0, "data");
         return result == 0 ? CARDRename(0, "temp", "data") : result;
       }},
  };
}

// Copies of the card files a kill left, one folder per distinct file, for
// the checker. Files are told apart by a hash of their bytes, read into one
// reused buffer: every fork copies the parent, so the parent stays small.
class CheckerFiles {
public:
  explicit CheckerFiles(fs::path folder) : folder_(std::move(folder)) {}

  void keep(const fs::path& cardFolder, int32_t backEnd) {
    std::vector<fs::path> files;
    if (backEnd == kBackendRawImage) {
      files.push_back(cardFolder / "MemoryCardA.USA.raw");
    } else {
      for (const auto& item : fs::directory_iterator(cardFolder / "USA" / "Card A"))
        if (item.path().extension() == ".gci") files.push_back(item.path());
    }
    for (const fs::path& file : files) {
      std::ifstream in(file, std::ios::binary);
      bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (!seen_.insert(std::hash<std::string>{}(bytes_)).second) continue;
      const fs::path target = folder_ / std::to_string(seen_.size()) / file.filename();
      fs::create_directories(target.parent_path());
      fs::copy_file(file, target);
    }
  }

  size_t count() const { return seen_.size(); }

  // Runs the independent checker over every kept file; true when all pass.
  bool check() const {
    std::string command = "python3 '" + kChecker.string() + "'";
    for (const auto& item : fs::recursive_directory_iterator(folder_))
      if (item.is_regular_file()) command += " '" + item.path().string() + "'";
    return std::system((command + " > /dev/null").c_str()) == 0;
  }

private:
  fs::path folder_;
  std::string bytes_;
  std::set<size_t> seen_;
};

class CardCrash : public testing::TestWithParam<int32_t> {};

// Catches any window in which a kill leaves a card that does not mount, a
// save that is half old and half new, or a save that is lost.
TEST_P(CardCrash, KillAtAnyPointLeavesWholeSaves) {
  const int32_t backEnd = GetParam();
  TempFolder work;
  CheckerFiles checked(work.path() / "check");
  size_t kills = 0;
  for (const Scenario& scenario : scenarios(backEnd)) {
    SCOPED_TRACE(scenario.name);
    const fs::path before = work.path() / "before";
    fs::remove_all(before);
    make_card(before, backEnd, scenario.before);
    const fs::path run = work.path() / "run";
    const auto fresh_copy = [&] {
      fs::remove_all(run);
      fs::copy(before, run, fs::copy_options::recursive);
    };

    fresh_copy();
    const Traced whole = run_traced(run, backEnd, scenario.operation, {});
    ASSERT_TRUE(whole.exited) << "the operation fails without a kill";
    std::string error;
    const std::optional<World> done = read_card(run, backEnd, &error);
    ASSERT_TRUE(done) << error;
    EXPECT_TRUE(matches(scenario.after.front(), *done)) << describe(*done);
    ASSERT_FALSE(whole.calls.empty());

    for (const KillPoint point : kill_points(whole.calls)) {
      const std::string where = (point.after ? "after call " : "before call ") + std::to_string(point.call) +
                                " of " + std::to_string(whole.calls.size());
      fresh_copy();
      const Traced killed = run_traced(run, backEnd, scenario.operation, point);
      ASSERT_FALSE(killed.exited) << where << " was not reached";
      ++kills;
      const std::optional<World> left = read_card(run, backEnd, &error);
      ASSERT_TRUE(left) << where << ": " << error;
      bool acceptable = matches(scenario.before, *left);
      for (const World& after : scenario.after) acceptable = acceptable || matches(after, *left);
      EXPECT_TRUE(acceptable) << where << " left " << describe(*left);
      checked.keep(run, backEnd);
    }
  }
  std::printf("%zu kill points, %zu distinct card files checked\n", kills, checked.count());
  RecordProperty("kill_points", static_cast<int>(kills));
  EXPECT_TRUE(checked.check());
}

INSTANTIATE_TEST_SUITE_P(Card, CardCrash, testing::Values(kBackendGciFolder, kBackendRawImage),
                         [](const auto& info) { return info.param == kBackendGciFolder ? "GciFolder" : "RawImage"; });

}  // namespace
}  // namespace kestrel::card
