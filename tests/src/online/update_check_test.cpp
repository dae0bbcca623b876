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

// PATH set to `value` while it lives.
struct ScopedPath {
  explicit ScopedPath(const std::string& value) : earlier(std::getenv("PATH") ? std::getenv("PATH") : "") {
    setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() { setenv("PATH", earlier.c_str(), 1); }
  std::string earlier;
};

// Catches the release page opened with this program's SIGPIPE ignored passed
// on to the opener and the browser it starts (which then runs on once its
// reader has gone), the opener left for this program to reap, an address that
// is not https or not safe handed on, and an opener that cannot start left
// unsaid.
TEST(UpdateCheck, OpensSafePagesInAHandedOverOpener) {
  qvtest::TempDir dir;
  const std::filesystem::path opened = dir / "opened.txt";
  // A stand-in opener: one record of its arguments, its parent and the
  // signals it ignores.
  qvtest::writeText(dir / "xdg-open", "#!/bin/sh\nr=$(printf '[%s]\\n' \"$@\"; echo \"parent $PPID\"; "
                                      "grep SigIgn /proc/$$/status)\nprintf '%s\\n' \"$r\" >> '" +
                                          opened.string() + "'\n");
  std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  const char* systemPath = std::getenv("PATH");
  struct sigaction ignore = {}, earlier = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &earlier);  // as the program has it
  {
    const ScopedPath path(dir.path().string() + ":" + (systemPath ? systemPath : "/usr/bin:/bin"));
    update::openReleasePage("http://example.com/releases/tag/v9");
    update::openReleasePage("https://example.com/releases/tag/v9 now");
    update::openReleasePage("https://example.com/releases/tag/v9");
  }
  sigaction(SIGPIPE, &earlier, nullptr);
  std::string record;
  ASSERT_TRUE(qvtest::waitUntil([&] {
    record = std::filesystem::exists(opened) ? qvtest::readText(opened) : "";
    return record.find("SigIgn:") != std::string::npos;
  }));
  constexpr char kArguments[] = "[https://example.com/releases/tag/v9]\nparent ";
  ASSERT_EQ(record.rfind(kArguments, 0), 0u) << record;
  EXPECT_NE(std::stol(record.substr(std::strlen(kArguments))), static_cast<long>(::getpid())) << record;
  const unsigned long long ignored = std::stoull(record.substr(record.find("SigIgn:") + 7), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << record;
  EXPECT_EQ(record.find("SigIgn:"), record.rfind("SigIgn:")) << record;

  const qvtest::TempDir empty;
  const ScopedPath path(empty.path().string());
  const std::string log = qvtest::captureLog([] { update::openReleasePage("https://example.com/releases/tag/v9"); });
  EXPECT_NE(log.find("update: cannot open the release page https://example.com/releases/tag/v9 (xdg-open was not "
                     "found on PATH)"),
            std::string::npos)
      << log;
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
