// The install against a real program folder: the stand-in program
// (update_child.cpp) runs from a test folder, downloads from a loopback
// release service, installs, restarts, and is killed at every step.
#include "online/update_install.h"

#include "tests/src/online/package_builder.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_http.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Snapshot = std::map<std::string, std::string>;
using qvtest::HttpReply;
using qvtest::HttpRequest;
using qvtest::readText;
using qvtest::writeText;

constexpr char kChild[] = "update-child";
// The new program records the arguments it was started with.
constexpr char kNewProgram[] =
    "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > restarted.tmp && mv restarted.tmp restarted.txt\n";

// `text` as one field of make_package.py's entry lines.
std::string packageField(const std::string& text) {
  std::string out;
  for (const char c : text) out += c == '\\' ? "\\\\" : c == '\n' ? "\\n" : std::string(1, c);
  return out;
}

const std::vector<std::string> kNewRelease = {
    "file\tREADME\tnot installed",
    "file\tQuillonVesper-v9/QuillonVesper\t" + packageField(kNewProgram) + "\t755",
    "file\tQuillonVesper-v9/tools/make_module.sh\tnew tools\t755",
    "file\tQuillonVesper-v9/data.txt\tnew data",
    "file\tQuillonVesper-v9/lib/sub/new.so\tnew lib",
    "link\tQuillonVesper-v9/lib/current\tsub/new.so",
};

class UpdateProgram : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(qvtest::makePackages({{root_ / "new.zip", kNewRelease}}));
    package_ = readText(root_ / "new.zip");
    digest_ = update::sha256Hex(std::vector<uint8_t>(package_.begin(), package_.end()));
    makeOldRelease();
    oldRelease_ = snapshotProgram();
  }

  // The previous release, around the stand-in program (which keeps running).
  void makeOldRelease() {
    fs::create_directories(program_);
    for (const fs::directory_entry& entry : fs::directory_iterator(program_)) {
      if (entry.path().filename() != kChild) fs::remove_all(entry.path());
    }
    writeText(program_ / "QuillonVesper", "old program\n");
    fs::permissions(program_ / "QuillonVesper", fs::perms::owner_exec, fs::perm_options::add);
    writeText(program_ / "tools/make_module.sh", "old tools\n");
    writeText(program_ / "tools/keep.txt", "kept\n");
    writeText(program_ / "data.txt", "old data\n");
    if (!fs::exists(program_ / kChild)) {
      std::error_code ec;
      fs::create_hard_link(QV_UPDATE_CHILD, program_ / kChild, ec);
      if (ec) fs::copy_file(QV_UPDATE_CHILD, program_ / kChild);
    }
  }

  Snapshot snapshotProgram() const { return qvtest::snapshot(program_, {kChild}); }
  Snapshot newRelease() const {
    Snapshot s = oldRelease_;
    s["QuillonVesper"] = std::string("file x ") + kNewProgram;
    s["tools/make_module.sh"] = "file x new tools";
    s["data.txt"] = "file - new data";
    s["lib"] = "dir";
    s["lib/sub"] = "dir";
    s["lib/sub/new.so"] = "file - new lib";
    s["lib/current"] = "link sub/new.so";
    return s;
  }

  // One run of the stand-in program as a process of its own.
  qvtest::ProgramRun runChild(std::vector<std::string> args) {
    args.insert(args.begin(), (program_ / kChild).string());
    return qvtest::runProgram(args, {"PSQT_UPDATE_API=" + server_.url()});
  }

  // One run in a fork of the serving stand-in, killed at change `killAt` (0: never).
  struct Run {
    bool answered = false;
    bool killed = false;
    int code = -1;
    long changes = 0;
    std::string output;  // its answer lines and log
    bool exitedWith(int expected) const { return answered && !killed && code == expected; }
  };
  Run serveRun(const std::string& request) {
    if (!session_) {
      session_ = std::make_unique<qvtest::ChildSession>(std::vector<std::string>{(program_ / kChild).string(), "serve"},
                                                        std::vector<std::string>{"PSQT_UPDATE_API=" + server_.url()});
    }
    const size_t logStart = session_->log().size();
    const auto lines = session_->request(request, "end ");
    Run run;
    if (!lines) return run;
    run.answered = true;
    for (const std::string& line : *lines) run.output += line + "\n";
    run.output += session_->log().substr(logStart);
    run.killed = lines->back() == "end killed";
    std::sscanf(lines->back().c_str(), "end exit %d changes %ld", &run.code, &run.changes);
    return run;
  }
  Run install(const std::string& url, const std::string& digest, uint64_t size, long killAt = 0) {
    return serveRun("install " + std::to_string(killAt) + " " + url + " " + digest + " " + std::to_string(size));
  }
  // On a disk that fills up once the unpacked files (with `atList`, the
  // clean-up list) took `room` bytes.
  Run installWithRoom(const std::string& url, const std::string& digest, long room, bool atList = false) {
    return serveRun(std::string(atList ? "install-full-list " : "install-full ") + std::to_string(room) + " " + url +
                    " " + digest + " 0");
  }
  Run installPackage(long killAt = 0) {
    return install(server_.url("/download/new.zip"), digest_, package_.size(), killAt);
  }
  Run cleanup(long killAt = 0) { return serveRun("cleanup " + std::to_string(killAt)); }
  void cleanUp() {
    const Run run = cleanup();
    ASSERT_TRUE(run.exitedWith(0)) << run.output;
  }

  HttpReply serve(const HttpRequest& request) {
    HttpReply reply;
    const std::string name = request.target.substr(request.target.rfind('/') + 1);
    if (request.target.rfind("/download/", 0) == 0 && fs::exists(root_ / name)) {
      reply.body = readText(root_ / name);
    } else {
      reply.status = 404;
    }
    return reply;
  }

  qvtest::TempDir root_{QV_BINARY_DIR};  // the child is hard-linked in: same file system
  fs::path program_ = root_ / "program";
  qvtest::LoopbackHttpServer server_{[this](const HttpRequest& r) { return serve(r); }};
  std::unique_ptr<qvtest::ChildSession> session_;  // after the server: ends before it
  std::string package_;
  std::string digest_;
  Snapshot oldRelease_;
};

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Catches a release that is not downloaded, checked (a capitalised digest
// included), unpacked from its top folder, swapped in with its inner link,
// listed for clean-up, cleaned up at the next start, and restarted with the
// program's own arguments as separate words (the disc, "--disc" and its value
// or "--disc=<path>", left out).
TEST_F(UpdateProgram, InstallsCleansUpAndRestarts) {
  const std::string url = server_.url("/download/new.zip");
  const qvtest::ProgramRun run =
      runChild({"install-restart", url, upper(digest_), std::to_string(package_.size()), "-v", "--disc",
                "/discs/game.iso", "two words", "--disc=/discs/other.iso", "quo\"te $HOME", "--DISC", "x", "--disc"});
  ASSERT_TRUE(run.exitedWith(0)) << run.output;
  EXPECT_NE(run.output.find("state 5 \n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("update: installed v9.0.0 (5 files)"), std::string::npos) << run.output;

  const fs::path restarted = program_ / "restarted.txt";
  for (int i = 0; i < 1000 && !fs::exists(restarted); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(readText(restarted), "[install-restart]\n[" + url + "]\n[" + upper(digest_) + "]\n[" +
                                      std::to_string(package_.size()) +
                                      "]\n[-v]\n[two words]\n[quo\"te $HOME]\n[--DISC]\n[x]\n");
  fs::remove(restarted);

  const fs::path work = program_ / ".update";
  EXPECT_FALSE(fs::exists(work / "new"));
  EXPECT_FALSE(fs::exists(work / update::kPackageName));
  EXPECT_FALSE(fs::exists(work / "install.journal"));
  const std::string list = readText(work / "cleanup.txt");
  for (const char* replaced : {"QuillonVesper", "tools/make_module.sh", "data.txt"}) {
    const fs::path aside = program_ / (std::string(replaced) + ".old-update");
    EXPECT_TRUE(fs::exists(aside)) << replaced;
    EXPECT_NE(list.find(aside.string() + "\n"), std::string::npos) << list;
  }
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 3);

  cleanUp();
  EXPECT_EQ(snapshotProgram(), newRelease());
}

// Catches failures that touch the program's files or report the wrong text,
// a half-written file taken (padded with zeros) when the disk fills up while
// unpacking, a package cut short installed from what is left of it (or from
// the uncompressed zip among its last files, cut in the release's central
// directory or in the zeros that pad that zip), a damaged one refused as if it
// lacked the program and one holding nothing but its folder ("./", read whole)
// refused as damaged, an empty file whose local header or central record
// claims bytes installed at that size in zeros, the program of a zip with data
// descriptors whose central record gives no packed bytes installed in zeros,
// one whose mode lost its execute bit installed so, an install reported done
// when its clean-up list could not be written, and a refused package or its
// download left on the disk until the next start; each must leave the
// previous release whole, before and after the next start.
TEST_F(UpdateProgram, FailuresLeaveThePreviousRelease) {
  std::vector<std::string> withPlugin = kNewRelease;
  withPlugin.push_back("stored\tQuillonVesper-v9/plugins/extra.zip\t" + (root_ / "plugin.zip").string());
  std::vector<std::string> emptyClaims = kNewRelease, recordClaims = kNewRelease, noPacked = kNewRelease,
                           notExecutable = kNewRelease;
  emptyClaims.insert(emptyClaims.end(), {"file\tQuillonVesper-v9/empty\t", "local\tQuillonVesper-v9/empty\t0\t600"});
  recordClaims.insert(recordClaims.end(),
                      {"file\tQuillonVesper-v9/empty\t", "central\tQuillonVesper-v9/empty\tsize\t600"});
  noPacked.push_back("central\t./QuillonVesper-v9/QuillonVesper\tpacked\t0");
  // One byte of the mode: 0755 read as 0655.
  notExecutable.push_back("central\tQuillonVesper-v9/QuillonVesper\tmode\t100655");
  ASSERT_TRUE(qvtest::makePackages({
      {root_ / "deep.zip", {"file\ta/b/QuillonVesper\tx"}},
      {root_ / "only-folder.zip", {"dir\t."}},
      {root_ / "evil.zip", {"file\tQuillonVesper\tx", "file\t../evil\tx"}},
      {root_ / "escape.zip", {"file\tother.txt\tx", "file\trel/QuillonVesper\tx", "link\trel/escape\t../other.txt"}},
      {root_ / "plugin.zip", {"file\tQuillonVesper\tnot the release's\t755", "padding\t100"}},
      {root_ / "with-plugin.zip", withPlugin},
      {root_ / "empty-claims.zip", emptyClaims},
      {root_ / "record-claims.zip", recordClaims},
      {root_ / "no-packed.zip", noPacked, "bsdtar"},
      {root_ / "not-executable.zip", notExecutable},
  }));
  // Releases without the end of their central directory, published so; the
  // second ends in an uncompressed zip with a program of its own, the third
  // in that zip's end record and some of the zeros it is padded with.
  writeText(root_ / "cut.zip", package_.substr(0, package_.size() - 30));
  const std::string withPluginZip = readText(root_ / "with-plugin.zip");
  writeText(root_ / "cut-plugin.zip", withPluginZip.substr(0, withPluginZip.size() - 30));
  const size_t pluginEnd = withPluginZip.rfind("PK\5\6", withPluginZip.size() - 23) + 22;
  writeText(root_ / "cut-plugin-zeros.zip", withPluginZip.substr(0, pluginEnd + 50));
  // The release whose end record gives its central directory no bytes.
  const uint32_t record = static_cast<uint32_t>(package_.size() - 22);
  writeText(root_ / "emptied.zip", qvtest::withZipDirectoryPlace(package_, {0, record}));
  auto digestOf = [&](const char* name) {
    const std::string bytes = readText(root_ / name);
    return update::sha256Hex(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  };
  const std::string ok = server_.url("/download/new.zip");
  const std::string wrong(64, 'a');
  const struct {
    const char* name;
    std::string url, digest;
    std::string message;
    long room = -1;  // bytes the disk takes while unpacking; -1: no limit
    bool roomAtList = false;  // the room is for the clean-up list instead
  } cases[] = {
      {"short digest", ok, digest_.substr(1),
       "the release publishes no SHA-256 checksum for QuillonVesper-linux-x64.zip"},
      {"long digest", ok, digest_ + "0", "the release publishes no SHA-256 checksum for QuillonVesper-linux-x64.zip"},
      {"other host", "http://127.0.0.2:1/download/new.zip", digest_, "unexpected download address"},
      {"not found", server_.url("/download/missing.zip"), digest_, "the download failed (HTTP 404)"},
      {"damaged", ok, wrong,
       "the download is damaged (SHA-256 " + digest_.substr(0, 12) + "... instead of aaaaaaaaaaaa...)"},
      {"too deep", server_.url("/download/deep.zip"), digestOf("deep.zip"),
       "the package does not contain QuillonVesper"},
      {"only its folder", server_.url("/download/only-folder.zip"), digestOf("only-folder.zip"),
       "the package does not contain QuillonVesper"},
      {"leaves by name", server_.url("/download/evil.zip"), digestOf("evil.zip"),
       "the package could not be unpacked (an entry leaves the folder: ../evil)"},
      {"link leaves the release", server_.url("/download/escape.zip"), digestOf("escape.zip"),
       "the package holds a link that leaves it: escape"},
      // The README fits; the program file breaks off after its first bytes.
      {"full disk", ok, digest_, "the package could not be unpacked (Write failed: No space left on device)", 20},
      {"cut short", server_.url("/download/cut.zip"), digestOf("cut.zip"),
       "the package could not be unpacked (a zip without its central directory: cut short or damaged)"},
      {"cut short before a zip", server_.url("/download/cut-plugin.zip"), digestOf("cut-plugin.zip"),
       "the package could not be unpacked (a zip without its central directory: cut short or damaged)"},
      {"cut short in the zeros after a zip", server_.url("/download/cut-plugin-zeros.zip"),
       digestOf("cut-plugin-zeros.zip"),
       "the package could not be unpacked (a zip without its central directory: cut short or damaged)"},
      {"no central directory", server_.url("/download/emptied.zip"), digestOf("emptied.zip"),
       "the package could not be unpacked (no entry could be read from it: damaged)"},
      {"local header unlike its central record", server_.url("/download/empty-claims.zip"),
       digestOf("empty-claims.zip"),
       "the package could not be unpacked (Inconsistent uncompressed size: 0 in central directory, 600 in local "
       "header: damaged)"},
      {"central record claiming bytes", server_.url("/download/record-claims.zip"), digestOf("record-claims.zip"),
       "the package could not be unpacked (the data of QuillonVesper-v9/empty ends short of its size: damaged)"},
      {"no packed bytes with data descriptors", server_.url("/download/no-packed.zip"), digestOf("no-packed.zip"),
       "the package could not be unpacked (the data of ./QuillonVesper-v9/QuillonVesper ends short of its size: "
       "damaged)"},
      {"program not executable", server_.url("/download/not-executable.zip"), digestOf("not-executable.zip"),
       "the package's QuillonVesper is not executable"},
      // Every file is in; the old ones would stay beside them for good.
      {"full disk at the clean-up list", ok, digest_,
       "cannot write " + (program_ / ".update/cleanup.txt").string() +
           " (Error writing to datastream: No space left on device)",
       0, true},
  };
  for (const auto& c : cases) {
    makeOldRelease();
    const size_t requests = server_.requests().size();
    const Run run = c.room < 0 ? install(c.url, c.digest, 0) : installWithRoom(c.url, c.digest, c.room, c.roomAtList);
    EXPECT_TRUE(run.exitedWith(1)) << c.name << run.output;
    EXPECT_NE(run.output.find("state 6 " + c.message + "\n"), std::string::npos) << c.name << run.output;
    EXPECT_NE(run.output.find("update failed: " + c.message), std::string::npos) << c.name;
    if (c.message.find("checksum") != std::string::npos || c.message.find("address") != std::string::npos) {
      EXPECT_EQ(server_.requests().size(), requests) << c.name << ": nothing may be downloaded";
    }
    EXPECT_FALSE(fs::exists(program_ / ".update/new")) << c.name;
    EXPECT_FALSE(fs::exists(program_ / ".update" / update::kPackageName)) << c.name;
    Snapshot left = snapshotProgram();
    for (auto it = left.begin(); it != left.end();) it = it->first.rfind(".update", 0) == 0 ? left.erase(it) : ++it;
    EXPECT_EQ(left, oldRelease_) << c.name;
    cleanUp();
    EXPECT_EQ(snapshotProgram(), oldRelease_) << c.name;
  }
}

// Catches a release as its packer made it refused: packed as bsdtar packs
// into a pipe, its last block padded with zeros, refused as cut short; one
// with a file whose last part is a hole, packed by GNU tar -S and by bsdtar as
// a sparse entry whose data ends short of its size, refused as damaged.
TEST_F(UpdateProgram, InstallsWhatPackersMake) {
  std::vector<std::string> withHole = kNewRelease;
  withHole.push_back(qvtest::holeEntry("QuillonVesper-v9/tail"));
  const qvtest::PackageList packages = {{root_ / "padded.zip", kNewRelease, "bsdtar"},
                                        {root_ / "hole-gnu.tar", withHole, "tar-S"},
                                        {root_ / "hole-bsdtar.tar", withHole, "bsdtar-tar"}};
  ASSERT_TRUE(qvtest::makePackages(packages));
  for (const qvtest::PackageSpec& package : packages) {
    const std::string name = package.out.filename();
    makeOldRelease();
    const std::string bytes = readText(package.out);
    ASSERT_EQ(bytes.back(), '\0') << name;  // the zip's padding, the tars' end-of-archive marker
    const Run run = install(server_.url("/download/" + name),
                            update::sha256Hex(std::vector<uint8_t>(bytes.begin(), bytes.end())), bytes.size());
    EXPECT_TRUE(run.exitedWith(0)) << name << ": " << run.output;
    cleanUp();
    EXPECT_EQ(qvtest::snapshot(program_, {kChild, "tail"}), newRelease()) << name;
    if (package.entries == withHole) {
      const std::string tail = readText(program_ / "tail");
      EXPECT_EQ(tail.size(), qvtest::kHoleSize) << name;
      EXPECT_TRUE(tail == qvtest::holeFile()) << name;
    }
  }
}

// Catches a development folder (no "tools") being overwritten, and a failed
// move half-way that is not rolled back.
TEST_F(UpdateProgram, RefusesDevelopmentFoldersAndRollsBackAFailedMove) {
  fs::remove_all(program_ / "tools");
  Run run = installPackage();
  EXPECT_NE(run.output.find("state 6 this is not an installed release (a development build)\n"), std::string::npos)
      << run.output;

  makeOldRelease();
  writeText(program_ / "lib", "a file where the release has a folder\n");
  const Snapshot before = snapshotProgram();
  run = installPackage();
  EXPECT_TRUE(run.exitedWith(1)) << run.output;
  EXPECT_NE(run.output.find("state 6 cannot install " + (program_ / "lib/").string()), std::string::npos)
      << run.output;
  cleanUp();
  EXPECT_EQ(snapshotProgram(), before);
}

// Catches a link, a chain of links or a file that reaches outside the program
// folder: targets climbing with "..", a link through one the folder already
// holds (left by an earlier release), and a file written through such a link.
// Each must be refused before anything outside or in the folder changes.
TEST_F(UpdateProgram, LinksNeverLeadOutOfTheProgramFolder) {
  const fs::path outside = root_ / "outside";
  const struct {
    const char* name;
    std::vector<std::string> entries;
    std::vector<std::pair<std::string, std::string>> oldLinks;  // name, target
    std::string message;
  } cases[] = {
      {"climbing link",
       {"file\tQuillonVesper\tx", "link\td/A\t../p"},
       {},
       "the package holds a link that leaves it: d/A"},
      {"climbing through a link",
       {"file\tQuillonVesper\tx", "dir\td", "link\td/A\tq", "link\tL\td/A/../../x"},
       {},
       "the package holds a link that leaves it: L"},
      {"through an old link", {"file\tQuillonVesper\tx", "link\tL\td/A/x"}, {{"d/A", "../../outside"}},
       "the package holds a link that leaves it: L"},
      {"through a chain of old links", {"file\tQuillonVesper\tx", "link\tL\tB/x"}, {{"B", "C"}, {"C", ".."}},
       "the package holds a link that leaves it: L"},
      {"looping links", {"file\tQuillonVesper\tx", "link\tL\tB/x"}, {{"B", "C"}, {"C", "B"}},
       "the package holds a link that leaves it: L"},
      {"file under an old link", {"file\tQuillonVesper\tx", "file\tlnk/evil\tx"}, {{"lnk", outside.string()}},
       "cannot install " + (program_ / "lnk/evil").string() + " (" + (program_ / "lnk").string() + " is a link)"},
      {"into the work folder", {"file\tQuillonVesper\tx", "file\t.update/cleanup.txt\tx"}, {},
       "the package holds a name that cannot be installed: .update/cleanup.txt"},
  };
  auto packageName = [](std::string name) {
    std::replace(name.begin(), name.end(), ' ', '-');
    return name + ".zip";
  };
  qvtest::PackageList packages;
  for (const auto& c : cases) packages.push_back({root_ / packageName(c.name), c.entries});
  ASSERT_TRUE(qvtest::makePackages(packages));
  fs::create_directories(outside);
  writeText(outside / "evil.old-update", "not ours");
  for (const auto& c : cases) {
    makeOldRelease();
    for (const auto& [name, target] : c.oldLinks) {
      fs::create_directories((program_ / name).parent_path());
      fs::create_symlink(target, program_ / name);
    }
    const Snapshot before = snapshotProgram();
    const std::string bytes = readText(root_ / packageName(c.name));
    const Run run = install(server_.url("/download/" + packageName(c.name)),
                            update::sha256Hex(std::vector<uint8_t>(bytes.begin(), bytes.end())), 0);
    EXPECT_TRUE(run.exitedWith(1)) << c.name << run.output;
    EXPECT_NE(run.output.find("state 6 " + c.message + "\n"), std::string::npos) << c.name << run.output;
    Snapshot left = snapshotProgram();
    for (auto it = left.begin(); it != left.end();) it = it->first.rfind(".update", 0) == 0 ? left.erase(it) : ++it;
    EXPECT_EQ(left, before) << c.name;
    EXPECT_EQ(qvtest::snapshot(outside), (Snapshot{{"evil.old-update", "file - not ours"}})) << c.name;
  }
}

// Catches an archive bomb with valid digests filling the disk: an entry that
// announces more than the unpack limit is refused before it is written.
TEST_F(UpdateProgram, UnpackingIsBounded) {
  ASSERT_TRUE(qvtest::makePackages({{root_ / "bomb.tar", {"file\tQuillonVesper\tx", "claim\thuge\t5368709120"}}}));
  const std::string bytes = readText(root_ / "bomb.tar");
  const Run run = install(server_.url("/download/bomb.tar"),
                          update::sha256Hex(std::vector<uint8_t>(bytes.begin(), bytes.end())), 0);
  EXPECT_TRUE(run.exitedWith(1)) << run.output;
  EXPECT_NE(run.output.find("state 6 the package could not be unpacked (it unpacks to more than 4096 MiB)\n"),
            std::string::npos)
      << run.output;
  EXPECT_FALSE(fs::exists(program_ / ".update/new"));
  cleanUp();
  EXPECT_EQ(snapshotProgram(), oldRelease_);
}

// Catches a second instance that, started while an install is half-way
// through its swap, rolls it back or deletes its journal, package or unpacked
// files (its clean-up at start), or starts a second install beside it.
TEST_F(UpdateProgram, SecondInstanceLeavesALiveInstallAlone) {
  ASSERT_TRUE(session_ == nullptr);
  serveRun("cleanup 0");  // starts the serving stand-in
  ASSERT_TRUE(session_);
  const std::string request = "install-pause 5 " + server_.url("/download/new.zip") + " " + digest_ + " " +
                              std::to_string(package_.size());
  const auto paused = session_->request(request, "paused ");
  ASSERT_TRUE(paused) << session_->log();
  const pid_t pid = std::atoi(paused->back().c_str() + std::strlen("paused "));
  ASSERT_GT(pid, 0);
  // Whatever happens below, the paused install goes on and ends.
  struct Resume {
    pid_t pid;
    ~Resume() { kill(pid, SIGCONT); }
  } resume{pid};
  const fs::path work = program_ / ".update";
  const Snapshot halfway = qvtest::snapshot(program_, {kChild});
  ASSERT_TRUE(fs::exists(work / "install.journal"));
  ASSERT_TRUE(fs::exists(work / update::kPackageName));

  const qvtest::ProgramRun second = runChild({"cleanup"});
  EXPECT_TRUE(second.exitedWith(0)) << second.output;
  EXPECT_NE(second.output.find("update: another instance is installing; its files are left alone"), std::string::npos)
      << second.output;
  const qvtest::ProgramRun third = runChild({"install", server_.url("/download/new.zip"), digest_, "0"});
  EXPECT_TRUE(third.exitedWith(1)) << third.output;
  EXPECT_NE(third.output.find("state 6 another instance is installing an update\n"), std::string::npos)
      << third.output;
  EXPECT_EQ(qvtest::snapshot(program_, {kChild}), halfway);

  kill(pid, SIGCONT);
  const auto rest = session_->answer("end ");
  ASSERT_TRUE(rest) << session_->log();
  EXPECT_EQ(rest->back().rfind("end exit 0 ", 0), 0u) << rest->back() << session_->log();
  cleanUp();
  EXPECT_EQ(snapshotProgram(), newRelease());
}

// Catches a download buffer reserved from the size the release claims.
TEST_F(UpdateProgram, ClaimedSizeIsNotTrusted) {
  const Run run = install(server_.url("/download/new.zip"), digest_, uint64_t(1) << 62);
  EXPECT_TRUE(run.exitedWith(0)) << run.output;
}

// Catches a start-up clean-up that deletes outside the program folder, keeps
// deleted names listed, leaves the work folder or a test probe behind, or
// creates anything when there was no install.
TEST_F(UpdateProgram, CleanupAtStart) {
  cleanUp();
  EXPECT_EQ(snapshotProgram(), oldRelease_);

  const fs::path elsewhere = root_ / "elsewhere";
  writeText(elsewhere / "outside.old-update", "not ours");
  writeText(elsewhere / "linked.old-update", "not ours either");
  fs::create_directory_symlink(elsewhere, program_ / "linkdir");
  writeText(program_ / "gone.old-update", "old");
  writeText(program_ / ".update-probe", "");
  writeText(program_ / ".update/new/junk", "left by a failed install");
  writeText(program_ / ".update" / update::kPackageName, "package");
  writeText(program_ / ".update/cleanup.txt",
            (program_ / "gone.old-update").string() + "\n" + (program_ / "never-there.old-update").string() + "\n" +
                (elsewhere / "outside.old-update").string() + "\n" +
                (program_ / "linkdir/linked.old-update").string() + "\n" + (program_ / "data.txt").string() +
                "\n" + (program_ / "../elsewhere/outside.old-update").string() + "\nrelative.old-update\n");
  cleanUp();
  Snapshot expected = oldRelease_;
  expected["linkdir"] = "link " + elsewhere.string();
  EXPECT_EQ(snapshotProgram(), expected);
  EXPECT_EQ(readText(elsewhere / "outside.old-update"), "not ours");
  EXPECT_EQ(readText(elsewhere / "linked.old-update"), "not ours either");
}

// Catches an install that, killed at any change it makes (its next start's
// clean-up killed too), leaves a mix of releases: after a start that finishes,
// the program folder is always the previous release or the new one.
TEST_F(UpdateProgram, KilledAnywhereLeavesOneReleaseOrTheOther) {
  const Snapshot newOne = newRelease();
  Run run = installPackage();
  ASSERT_TRUE(run.exitedWith(0)) << run.output;
  ASSERT_GT(run.changes, 10);
  int endedOld = 0, endedNew = 0;
  for (long k = 1; k <= run.changes; ++k) {
    makeOldRelease();
    const Run killed = installPackage(k);
    ASSERT_TRUE(killed.killed) << "kill at " << k << ": " << killed.output;
    // The next start is killed as well, somewhere in its own clean-up.
    ASSERT_TRUE(cleanup(1 + k % 5).answered);
    cleanUp();
    const Snapshot after = snapshotProgram();
    if (after == oldRelease_) {
      ++endedOld;
    } else {
      EXPECT_EQ(after, newOne) << "kill at " << k;
      ++endedNew;
    }
  }
  EXPECT_GT(endedOld, 0);
  EXPECT_GT(endedNew, 0);
}

}  // namespace
