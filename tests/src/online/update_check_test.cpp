#include "online/update_check.h"

#include "tests/support/capture_log.h"
#include "tests/support/loopback_http.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_files.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using qvtest::HttpReply;
using qvtest::HttpRequest;
using qvtest::LoopbackHttpServer;

constexpr char kLatestPath[] = "/repos/quernwright/Quillon_Vesper/releases/latest";

// A release service answering the latest-release request with a fixed reply.
struct ReleaseService {
  explicit ReleaseService(HttpReply reply)
      : server([reply](const HttpRequest&) { return reply; }) {
    setenv("PSQT_UPDATE_API", server.url().c_str(), 1);
  }
  ~ReleaseService() { unsetenv("PSQT_UPDATE_API"); }
  LoopbackHttpServer server;
};

HttpReply ok(const std::string& body) {
  HttpReply reply;
  reply.body = body;
  return reply;
}

update::Release queryWith(const HttpReply& reply) {
  ReleaseService service(reply);
  return update::queryLatestRelease();
}

// Catches misread versions: dots, prefixes, trailing text and numbers that
// overflow 32 bits (which must saturate, never wrap).
TEST(UpdateCheck, ParsesVersionNumbers) {
  const struct {
    const char* text;
    std::vector<int32_t> numbers;
  } cases[] = {
      {"v1.2.3", {1, 2, 3}},    {"V0.1.3.1", {0, 1, 3, 1}},  {"0.1.4", {0, 1, 4}},
      {"v1.2.3-beta", {1, 2, 3}}, {"v1..2", {1}},             {"v1.", {1}},
      {"vv1", {}},              {"release", {}},             {"", {}},
      {"v99999999999.1", {INT32_MAX, 1}},                    {"v2147483648", {INT32_MAX}},
  };
  for (const auto& c : cases) EXPECT_EQ(update::parseVersion(c.text), c.numbers) << c.text;
}

// Catches a wrong comparison of tags with the running version.
TEST(UpdateCheck, ComparesTagsWithTheCurrentVersion) {
  for (const char* newer : {"v0.1.10", "v0.2", "0.1.4", "V0.1.3.1", "v1"}) {
    EXPECT_TRUE(update::isNewer(newer, update::currentVersion())) << newer;
  }
  for (const char* notNewer : {"v0.1.3", "v0.1", "v0.1.3-rc", "nightly", "v0.0.99", ""}) {
    EXPECT_FALSE(update::isNewer(notNewer, update::currentVersion())) << notNewer;
  }
  EXPECT_FALSE(update::isNewer("v99999999999", "v2147483647"));
}

// Catches slugs that could change the request path being accepted.
TEST(UpdateCheck, ValidatesRepositorySlugs) {
  for (const char* good : {"a/b", "quernwright/Quillon_Vesper", "A-1.x/y_z"}) {
    EXPECT_TRUE(update::isValidRepository(good)) << good;
  }
  const std::string tooLong = std::string(100, 'a') + "/" + std::string(100, 'b');
  for (const std::string& bad : {std::string("a/b/c"), std::string("/ab"), std::string("ab/"), std::string("a/../b"),
                                 std::string("a/b c"), std::string("ab"), std::string(""), tooLong,
                                 std::string("a/b?x")}) {
    EXPECT_FALSE(update::isValidRepository(bad)) << bad;
  }
}

// Catches a release read wrongly from the answer: tag, page, notes and the
// package with its digest and size, with an unknown asset ignored.
TEST(UpdateCheck, ReadsTheLatestReleaseAndItsPackage) {
  ReleaseService service(ok(R"({"tag_name":"v0.2.0","html_url":"https://example.test/r/v0.2.0","body":"notes",
    "assets":[{"name":"Other.zip","browser_download_url":"https://x/other","size":5,"digest":"sha256:00"},
              {"name":"QuillonVesper-linux-x64.zip","browser_download_url":"https://x/pkg","size":1234,
               "digest":"sha256:ABCdef"}]})"));
  const update::Release r = update::queryLatestRelease();
  EXPECT_EQ(r.state, update::CheckState::Available);
  EXPECT_EQ(r.tag, "v0.2.0");
  EXPECT_EQ(r.pageUrl, "https://example.test/r/v0.2.0");
  EXPECT_EQ(r.notes, "notes");
  EXPECT_TRUE(r.error.empty());
  EXPECT_EQ(r.asset.name, "QuillonVesper-linux-x64.zip");
  EXPECT_EQ(r.asset.url, "https://x/pkg");
  EXPECT_EQ(r.asset.size, 1234u);
  EXPECT_EQ(r.asset.digest, "ABCdef");
  ASSERT_EQ(service.server.requests().size(), 1u);
  const HttpRequest request = service.server.requests()[0];
  EXPECT_EQ(request.target, kLatestPath);
  EXPECT_EQ(request.headers.at("accept"), "application/vnd.github+json");
}

// Catches odd fields taken as they come: an http page, another digest kind,
// negative and fractional sizes, a missing package.
TEST(UpdateCheck, OddFieldsFallBackToSafeValues) {
  const std::string page = "https://github.com/quernwright/Quillon_Vesper/releases/latest";
  const struct {
    const char* answer;
    std::string pageUrl, digest, name;
    uint64_t size;
  } cases[] = {
      {R"({"tag_name":"v0.1.3","html_url":"http://example.test/r"})", page, "", "", 0},
      {R"({"tag_name":"v0.1.3"})", page, "", "", 0},
      {R"({"tag_name":"v0.1.3","assets":[{"name":"QuillonVesper-linux-x64.zip","digest":"md5:ab","size":-1}]})",
       page, "", "QuillonVesper-linux-x64.zip", 0},
      {R"({"tag_name":"v0.1.3","assets":[{"name":"QuillonVesper-linux-x64.zip","digest":"sha256:","size":1.5}]})",
       page, "", "QuillonVesper-linux-x64.zip", 0},
      {R"({"tag_name":"v0.1.3","assets":[{"name":"QuillonVesper-linux-x64.zip","digest":"sha256:AA","size":1},
          {"name":"QuillonVesper-linux-x64.zip","size":2}, 7, "x"]})",
       page, "AA", "QuillonVesper-linux-x64.zip", 2},
  };
  for (const auto& c : cases) {
    const update::Release r = queryWith(ok(c.answer));
    EXPECT_EQ(r.state, update::CheckState::UpToDate) << c.answer;
    EXPECT_EQ(r.pageUrl, c.pageUrl) << c.answer;
    EXPECT_EQ(r.asset.digest, c.digest) << c.answer;
    EXPECT_EQ(r.asset.name, c.name) << c.answer;
    EXPECT_EQ(r.asset.size, c.size) << c.answer;
  }
}

// Catches answers mapped to the wrong state or text.
TEST(UpdateCheck, MapsEachAnswerToItsStateAndText) {
  auto status = [](int code) {
    HttpReply reply;
    reply.status = code;
    reply.body = R"({"tag_name":"v9"})";
    return reply;
  };
  const struct {
    HttpReply reply;
    int state;
    std::string error;
  } cases[] = {
      {status(404), update::CheckState::NoRelease, ""},
      {status(403), update::CheckState::Failed, "GitHub answered 403 (rate limit; try later)"},
      {status(429), update::CheckState::Failed, "GitHub answered 429 (rate limit; try later)"},
      {status(500), update::CheckState::Failed, "GitHub answered 500"},
      {ok("{\"tag_name\":"), update::CheckState::Failed, "unexpected answer from GitHub"},
      {ok("[1,2]"), update::CheckState::Failed, "unexpected answer from GitHub"},
      {ok(R"({"tag_name":3})"), update::CheckState::Failed, "unexpected answer from GitHub"},
      {ok(""), update::CheckState::Failed, "unexpected answer from GitHub"},
  };
  for (const auto& c : cases) {
    const update::Release r = queryWith(c.reply);
    EXPECT_EQ(r.state, c.state) << c.reply.status << " " << c.reply.body;
    EXPECT_EQ(r.error, c.error) << c.reply.status << " " << c.reply.body;
  }

  uint16_t closedPort = 0;
  {
    LoopbackHttpServer gone([](const HttpRequest&) { return HttpReply{}; });
    closedPort = gone.port();
  }
  setenv("PSQT_UPDATE_API", ("http://127.0.0.1:" + std::to_string(closedPort)).c_str(), 1);
  const update::Release r = update::queryLatestRelease();
  unsetenv("PSQT_UPDATE_API");
  EXPECT_EQ(r.state, update::CheckState::Failed);
  EXPECT_EQ(r.error, "no connection to 127.0.0.1 (error 7)");
}

update::Release waitWhileChecking() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  update::Release r = update::checkStatus();
  while (r.state == update::CheckState::Checking && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    r = update::checkStatus();
  }
  return r;
}

// Catches a second check started while one runs, a launcher-managed install
// that still checks, and a result that is not published or logged.
TEST(UpdateCheck, StartCheckRunsOnceAndPublishes) {
  setenv("BROOKMERE", "1", 1);
  update::startCheck();
  unsetenv("BROOKMERE");
  EXPECT_EQ(update::checkStatus().state, update::CheckState::NotChecked);

  HttpReply slow = ok(R"({"tag_name":"v0.1.4"})");
  slow.stallBeforeReply = std::chrono::milliseconds(200);
  ReleaseService service(slow);
  const std::string log = qvtest::captureLog([] {
    update::startCheck();
    update::startCheck();
    EXPECT_EQ(update::checkStatus().state, update::CheckState::Checking);
    const update::Release r = waitWhileChecking();
    EXPECT_EQ(r.state, update::CheckState::Available);
    EXPECT_EQ(r.tag, "v0.1.4");
  });
  EXPECT_EQ(service.server.requests().size(), 1u);
  EXPECT_NE(log.find("update check: state 3, latest v0.1.4, package  "), std::string::npos) << log;
}

// The environment variable `name` set to `value` while it lives.
struct ScopedVariable {
  ScopedVariable(const char* name, const std::string& value) : name(name) {
    if (const char* set = std::getenv(name)) earlier = set;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (earlier) {
      setenv(name, earlier->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  const char* name;
  std::optional<std::string> earlier;
};

// The working folder `folder` while it lives.
struct ScopedWorkingFolder {
  explicit ScopedWorkingFolder(const std::filesystem::path& folder) : earlier(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~ScopedWorkingFolder() { std::filesystem::current_path(earlier); }
  std::filesystem::path earlier;
};

// `folders` ahead of this process's PATH, which the stand-in's tools need.
std::string withSystemPath(const std::string& folders) {
  const char* systemPath = std::getenv("PATH");
  return folders + ":" + (systemPath ? systemPath : "/usr/bin:/bin");
}

// Writes an executable stand-in opener at `path` that adds one record of its
// arguments, parent, environment, session, output and ignored signals to
// `record`.
void writeStandInOpener(const std::filesystem::path& path, const std::filesystem::path& record) {
  qvtest::writeText(path, "#!/bin/sh\nr=$(printf '[%s]\\n' \"$@\"; echo \"parent $PPID\"; "
                          "echo \"preload ${LD_PRELOAD-none}\"; echo \"kept ${QV_KEPT-none}\"; "
                          "echo \"session $(cut -d' ' -f6 /proc/$$/stat)\"; "
                          "echo \"output $(readlink /proc/$$/fd/1)\"; grep SigIgn /proc/$$/status)\n"
                          "printf '%s\\n' \"$r\" >> '" +
                              record.string() + "'\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
}

// The records of the stand-in openers once one is whole; empty when none
// came.
std::string openerRecords(const std::filesystem::path& record) {
  std::string text;
  qvtest::waitUntil([&] {
    text = std::filesystem::exists(record) ? qvtest::readText(record) : "";
    return text.find("SigIgn:") != std::string::npos;
  });
  return text;
}

// The value on the record's line that starts with `key` and a blank.
std::string recorded(const std::string& record, const std::string& key) {
  const size_t at = record.find("\n" + key + " ");
  if (at == std::string::npos) return "(no " + key + ")";
  const size_t from = at + key.size() + 2;
  return record.substr(from, record.find('\n', from) - from);
}

// Catches the release page opened with this program's SIGPIPE ignored passed
// on to the opener and the browser it starts (which then runs on once its
// reader has gone), with a launcher's LD_PRELOAD (an overlay loaded into the
// browser keeps it from opening), in this program's session (a Ctrl-C in its
// terminal ends the browser) or on its output (a launcher reading it to its
// end waits for the browser too), the opener left for this program to reap,
// LD_PRELOAD taken from this program's own environment (its restart and
// other children keep it), an address that is not https or not safe handed
// on, and an opener that cannot start left unsaid.
TEST(UpdateCheck, OpensSafePagesInAHandedOverOpener) {
  qvtest::TempDir dir;
  const std::filesystem::path opened = dir / "opened.txt";
  writeStandInOpener(dir / "xdg-open", opened);
  struct sigaction ignore = {}, earlier = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &earlier);  // as the program has it
  {
    const ScopedVariable path("PATH", withSystemPath(dir.path().string()));
    const ScopedVariable preload("LD_PRELOAD", "qv-launcher-overlay.so"), kept("QV_KEPT", "yes");
    update::openReleasePage("http://example.com/releases/tag/v9");
    update::openReleasePage("https://example.com/releases/tag/v9 now");
    update::openReleasePage("https://example.com/releases/tag/v9");
    EXPECT_STREQ(std::getenv("LD_PRELOAD"), "qv-launcher-overlay.so") << "taken from the program's own environment";
  }
  sigaction(SIGPIPE, &earlier, nullptr);
  const std::string record = openerRecords(opened);
  constexpr char kArguments[] = "[https://example.com/releases/tag/v9]\nparent ";
  ASSERT_EQ(record.rfind(kArguments, 0), 0u) << record;
  EXPECT_NE(std::stol(record.substr(std::strlen(kArguments))), static_cast<long>(::getpid())) << record;
  EXPECT_EQ(recorded(record, "preload"), "none") << record;
  EXPECT_EQ(recorded(record, "kept"), "yes") << record;
  EXPECT_NE(recorded(record, "session"), std::to_string(::getsid(0))) << record;
  EXPECT_EQ(recorded(record, "output"), "/dev/null") << record;
  const unsigned long long ignored = std::stoull(record.substr(record.find("SigIgn:") + 7), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << record;
  EXPECT_EQ(record.find("SigIgn:"), record.rfind("SigIgn:")) << record;

  const qvtest::TempDir empty;
  const ScopedVariable path("PATH", empty.path().string());
  const std::string log = qvtest::captureLog([] { update::openReleasePage("https://example.com/releases/tag/v9"); });
  EXPECT_NE(log.find("update: cannot open the release page https://example.com/releases/tag/v9 (xdg-open was not "
                     "found on PATH)"),
            std::string::npos)
      << log;
}

// Catches an opener found through a folder of PATH that is not absolute,
// looked up from the working folder but started from another: the page never
// opened and the log named a file that exists. Such folders are passed over.
TEST(UpdateCheck, OpensThePageThroughAbsoluteFoldersOfPath) {
  qvtest::TempDir dir;
  const std::filesystem::path opened = dir / "opened.txt";
  std::filesystem::create_directories(dir / "relative");
  std::filesystem::create_directories(dir / "absolute");
  writeStandInOpener(dir / "relative" / "xdg-open", dir / "relative.txt");
  writeStandInOpener(dir / "absolute" / "xdg-open", opened);
  std::string log;
  {
    const ScopedWorkingFolder here(dir.path());
    const ScopedVariable path("PATH", withSystemPath("relative:" + (dir / "absolute").string()));
    log = qvtest::captureLog([] { update::openReleasePage("https://example.com/releases/tag/v9"); });
  }
  EXPECT_EQ(openerRecords(opened).rfind("[https://example.com/releases/tag/v9]\n", 0), 0u) << log;
  EXPECT_EQ(log.find("cannot open the release page"), std::string::npos) << log;
}

// Run alone with PSQT_UPDATE_REPO="a//b" (tests.cmake): the slug is fixed once
// per process. Catches a bad slug that still reaches the network.
TEST(UpdateCheckRepository, InvalidSlugFailsWithoutRequest) {
  if (update::repository() != "a//b") GTEST_SKIP() << "needs PSQT_UPDATE_REPO=a//b";
  ReleaseService service(ok("{}"));
  const update::Release r = update::queryLatestRelease();
  EXPECT_EQ(r.state, update::CheckState::Failed);
  EXPECT_EQ(r.error, "invalid repository name");
  EXPECT_TRUE(service.server.requests().empty());
}

}  // namespace
