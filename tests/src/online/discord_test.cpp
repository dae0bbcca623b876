#include "online/discord.h"

#include "app/settings.h"
#include "online/discord_ipc.h"
#include "online/discord_worker.h"
#include "platform/process.h"
#include "tests/src/online/fake_discord_peer.h"
#include "tests/support/capture_log.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = DiscordWorker::Clock;
using Peer = qvtest::FakeDiscordPeer;
constexpr char kAppId[] = "123456789012345678";

void publish(bool enabled, const std::string& appId, DiscordPresence presence = {"In the menus", 1700000000}) {
  DiscordShared& shared = discordShared();
  std::lock_guard lock(shared.mutex);
  shared.enabled = enabled;
  shared.appId = appId;
  shared.presence = presence;
}

// Catches IDs of the wrong length or with other characters accepted.
TEST(DiscordIpc, ApplicationIdRule) {
  for (const char* good : {"12345678901234567", "12345678901234567890"}) EXPECT_TRUE(isValidDiscordAppId(good));
  for (const char* bad : {"", "1234567890123456", "123456789012345678901", "1234567890123456a", " 12345678901234567"}) {
    EXPECT_FALSE(isValidDiscordAppId(bad)) << bad;
  }
}

// Catches the socket folder chosen in the wrong order, or the override not
// being the only candidate.
TEST(DiscordIpc, SocketPaths) {
  unsetenv("PSQT_DISCORD_IPC");
  setenv("XDG_RUNTIME_DIR", "/run/user/7", 1);
  setenv("TMPDIR", "/var/t", 1);
  std::vector<std::string> names = ipcPipeNames();
  ASSERT_EQ(names.size(), 10u);
  EXPECT_EQ(names[0], "/run/user/7/discord-ipc-0");
  EXPECT_EQ(names[9], "/run/user/7/discord-ipc-9");
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(ipcPipeNames()[3], "/var/t/discord-ipc-3");
  unsetenv("TMPDIR");
  EXPECT_EQ(ipcPipeNames()[0], "/tmp/discord-ipc-0");
  setenv("PSQT_DISCORD_IPC", "/x/only", 1);
  EXPECT_EQ(ipcPipeNames(), std::vector<std::string>{"/x/only"});
  setenv("PSQT_DISCORD_IPC", "", 1);
  EXPECT_EQ(ipcPipeNames(), std::vector<std::string>{""});
  unsetenv("PSQT_DISCORD_IPC");
}

// Catches payloads that differ from what Discord reads: key order, spacing,
// the nonce as a string, timestamps only with a start.
TEST(DiscordIpc, SetActivityPayloads) {
  const std::string pid = std::to_string(platform::currentProcessId());
  DiscordPresence course{"On the course", 1700000123};
  EXPECT_EQ(buildSetActivity(&course, 7),
            R"({"args":{"activity":{"details":"On the course","timestamps":{"start":1700000123}},"pid":)" + pid +
                R"(},"cmd":"SET_ACTIVITY","nonce":"7"})");
  DiscordPresence noStart{"In the menus", 0};
  EXPECT_EQ(buildSetActivity(&noStart, 1),
            R"({"args":{"activity":{"details":"In the menus"},"pid":)" + pid + R"(},"cmd":"SET_ACTIVITY","nonce":"1"})");
  EXPECT_EQ(buildSetActivity(nullptr, 12),
            R"({"args":{"activity":null,"pid":)" + pid + R"(},"cmd":"SET_ACTIVITY","nonce":"12"})");
}

// Catches a refusal reason taken from the wrong member.
TEST(DiscordIpc, ErrorReasons) {
  using nlohmann::json;
  EXPECT_EQ(ipcErrorReason(json::parse(R"({"message":"top","data":{"message":"inner"}})")), "top");
  EXPECT_EQ(ipcErrorReason(json::parse(R"({"data":{"message":"inner"}})")), "inner");
  EXPECT_EQ(ipcErrorReason(json::parse(R"({"message":3,"data":"x"})")), "unknown reason");
  EXPECT_EQ(ipcErrorReason(json::parse("[1]")), "unknown reason");
  EXPECT_EQ(ipcErrorReason(json::parse("nope", nullptr, false)), "unknown reason");
}

// A worker run pass by pass on a test clock against a fake Discord.
class DiscordWorkerTest : public ::testing::Test {
protected:
  void SetUp() override {
    discordShared().stop.store(false);  // an earlier test's stop
    path_ = (dir_ / "discord-ipc-test").string();
    setenv("PSQT_DISCORD_IPC", path_.c_str(), 1);
    peer_ = std::make_unique<Peer>(path_);
    publish(true, kAppId);
  }
  void TearDown() override { unsetenv("PSQT_DISCORD_IPC"); }

  // One pass that must end within a bound, whatever the peer does.
  bool pass(Clock::duration at) {
    auto done = std::async(std::launch::async, [&] { return worker_.pass(t0_ + at); });
    if (done.wait_for(20s) != std::future_status::ready) {
      discordShared().stop.store(true);  // frees a worker stuck in a wait that looks at it
      ADD_FAILURE() << "a worker pass did not end";
    }
    return done.get();
  }
  // Frames that arrive within a short while (none expected).
  size_t framesAfterAWhile() {
    std::this_thread::sleep_for(100ms);
    return peer_->frames().size();
  }
  std::string status() { return discordStatusText(); }

  qvtest::TempDir dir_;
  std::string path_;
  std::unique_ptr<Peer> peer_;
  Clock::time_point t0_ = Clock::now();
  DiscordWorker worker_{t0_};
};

// Catches a missing handshake, a presence not sent at once on connecting, a
// change sent sooner than 4 s after the last send, or an older change sent
// instead of the latest.
TEST_F(DiscordWorkerTest, ConnectsAndSpacesPresenceChanges) {
  const std::string log = qvtest::captureLog([&] { EXPECT_TRUE(pass(0s)); });
  EXPECT_NE(log.find("discord: connected (" + path_ + ")"), std::string::npos) << log;
  EXPECT_EQ(status(), "Connected");
  ASSERT_EQ(peer_->handshakes().size(), 1u);
  EXPECT_EQ(peer_->handshakes()[0], R"({"client_id":"123456789012345678","v":1})");
  ASSERT_TRUE(peer_->waitForFrames(1));
  Peer::Frame first = peer_->frames()[0];
  EXPECT_EQ(first.opcode, 1u);
  EXPECT_EQ(first.json()["nonce"], "1");
  EXPECT_EQ(first.json()["args"]["activity"]["details"], "In the menus");
  EXPECT_EQ(first.json()["args"]["activity"]["timestamps"]["start"], 1700000000);

  publish(true, kAppId, {"On the course", 1700000100});
  pass(1s);
  publish(true, kAppId, {"On the course", 1700000200});
  pass(3900ms);
  EXPECT_EQ(framesAfterAWhile(), 1u);
  pass(4s);
  ASSERT_TRUE(peer_->waitForFrames(2));
  Peer::Frame second = peer_->frames()[1];
  EXPECT_EQ(second.json()["nonce"], "2");
  EXPECT_EQ(second.json()["args"]["activity"]["timestamps"]["start"], 1700000200);
  pass(9s);  // nothing changed: nothing sent
  EXPECT_EQ(framesAfterAWhile(), 2u);
}

// Catches pings left unanswered or answered with another payload.
TEST_F(DiscordWorkerTest, AnswersPingWithPong) {
  pass(0s);
  ASSERT_TRUE(peer_->waitForFrames(1));
  peer_->send(Peer::frame(3, R"({"ping":42})"));
  pass(250ms);
  ASSERT_TRUE(peer_->waitForFrames(2));
  EXPECT_EQ(peer_->frames()[1].opcode, 4u);
  EXPECT_EQ(peer_->frames()[1].payload, R"({"ping":42})");
  EXPECT_TRUE(worker_.connected());
}

// Catches refusals shown without their reason or retried before 60 s.
TEST_F(DiscordWorkerTest, RefusedHandshakesWaitAMinute) {
  const struct {
    Peer::Answer answer;
    const char* message;
    const char* reason;
  } cases[] = {
      {Peer::Answer::ErrorEvent, "Invalid Client ID", "Invalid Client ID"},
      {Peer::Answer::CloseWithMessage, "gone", "gone"},
      {Peer::Answer::CloseWithoutMessage, "", "unknown reason"},
  };
  Clock::duration at = 0s;
  int connections = 0;
  for (const auto& c : cases) {
    peer_->answerWith(c.answer, c.message);
    const std::string log = qvtest::captureLog([&] { pass(at); });
    ++connections;
    EXPECT_EQ(peer_->connections(), connections);
    EXPECT_EQ(status(), std::string("Discord refused the application ID: ") + c.reason);
    EXPECT_NE(log.find(std::string("discord: rejected: ") + c.reason), std::string::npos) << log;
    pass(at + 59s);
    EXPECT_EQ(peer_->connections(), connections);
    at += 60s;
  }
}

// Catches a missing or silent Discord retried sooner than every 15 s.
TEST_F(DiscordWorkerTest, NoAnswerRetriesEveryFifteenSeconds) {
  peer_->answerWith(Peer::Answer::HangUp);
  pass(0s);
  EXPECT_EQ(status(), "Looking for the Discord app");
  EXPECT_EQ(peer_->connections(), 1);
  pass(14900ms);
  EXPECT_EQ(peer_->connections(), 1);
  peer_.reset();  // nothing listens any more
  pass(15s);
  EXPECT_EQ(status(), "Looking for the Discord app");
  peer_ = std::make_unique<Peer>(path_);
  pass(29900ms);
  EXPECT_EQ(peer_->connections(), 0);
  pass(30s);
  EXPECT_EQ(status(), "Connected");
}

// Catches a connection kept after an oversized frame, a frame header with no
// payload (which must not block the worker), or a Close frame; each must be
// retried after 5 s with the presence sent again.
TEST_F(DiscordWorkerTest, BrokenFramesDropTheConnection) {
  const std::string broken[] = {
      Peer::frame(1, "", 65537),
      Peer::frame(1, "", 100),  // the header alone; the payload never comes
      Peer::frame(2, "{}"),
  };
  Clock::duration at = 0s;
  pass(at);
  ASSERT_TRUE(peer_->waitForFrames(1));
  size_t frames = 1;
  for (const std::string& bytes : broken) {
    peer_->send(bytes);
    const std::string log = qvtest::captureLog([&] { pass(at + 1s); });
    EXPECT_FALSE(worker_.connected());
    EXPECT_NE(log.find("discord: connection closed"), std::string::npos) << log;
    EXPECT_EQ(status(), "Looking for the Discord app");
    const int connections = peer_->connections();
    pass(at + 5900ms);
    EXPECT_EQ(peer_->connections(), connections);
    pass(at + 6s);
    EXPECT_EQ(peer_->connections(), connections + 1);
    ASSERT_TRUE(peer_->waitForFrames(++frames));
    EXPECT_EQ(peer_->frames().back().json()["nonce"], std::to_string(frames));
    at += 10s;
  }
}

// Catches a presence left showing after switching off, IDs that break the
// rule still connecting, and a fixed ID not connecting at once.
TEST_F(DiscordWorkerTest, SwitchingOffClearsAndDisconnects) {
  pass(0s);
  ASSERT_TRUE(peer_->waitForFrames(1));
  publish(false, kAppId);
  const std::string log = qvtest::captureLog([&] { pass(1s); });
  EXPECT_NE(log.find("discord: presence off, disconnected"), std::string::npos) << log;
  EXPECT_EQ(status(), "Off");
  ASSERT_TRUE(peer_->waitForFrames(2));
  EXPECT_TRUE(peer_->frames()[1].json()["args"]["activity"].is_null());
  EXPECT_EQ(peer_->frames()[1].json()["nonce"], "2");
  EXPECT_TRUE(peer_->waitForHangUps(1));

  publish(true, "");
  pass(2s);
  EXPECT_EQ(status(), "Enter your application ID");
  publish(true, "1234567890123456");
  pass(3s);
  EXPECT_EQ(status(), "The application ID must be 17-20 digits");
  EXPECT_EQ(peer_->connections(), 1);
  publish(true, kAppId);
  pass(3250ms);
  EXPECT_EQ(status(), "Connected");
  EXPECT_EQ(framesAfterAWhile(), 2u);  // 4 s after the last presence sent, not sooner
  pass(4s);
  ASSERT_TRUE(peer_->waitForFrames(3));
  EXPECT_EQ(peer_->frames()[2].json()["nonce"], "3");
}

// Catches a stop that leaves the presence showing or the worker running.
TEST_F(DiscordWorkerTest, StopClearsThePresenceAndEnds) {
  pass(0s);
  ASSERT_TRUE(peer_->waitForFrames(1));
  discordShared().running.store(true);
  discordShared().stop.store(true);
  EXPECT_FALSE(pass(1s));
  EXPECT_FALSE(discordShared().running.load());
  ASSERT_TRUE(peer_->waitForFrames(2));
  EXPECT_TRUE(peer_->frames()[1].json()["args"]["activity"].is_null());
}

// Whether the worker thread ends within a generous bound after a stop.
bool workerEnds() {
  return qvtest::waitUntil([] { return !discordShared().running.load(); });
}

// Catches match start times that move while the match goes on, or menus
// that lose the program's start time.
TEST(Discord, PresenceFollowsTheMatch) {
  auto presence = [] {
    std::lock_guard lock(discordShared().mutex);
    return discordShared().presence;
  };
  settings().discord_presence = true;
  settings().discord_client_id = kAppId;
  setenv("PSQT_DISCORD_IPC", "/nonexistent/discord", 1);
  discordStart();
  const DiscordPresence menus = presence();
  EXPECT_EQ(menus.details, "In the menus");
  EXPECT_NEAR(static_cast<double>(menus.start), static_cast<double>(std::time(nullptr)), 5.0);
  discordUpdatePresence(true);
  const DiscordPresence match = presence();
  EXPECT_EQ(match.details, "On the course");
  std::this_thread::sleep_for(1100ms);
  discordUpdatePresence(true);
  EXPECT_EQ(presence().start, match.start);
  discordUpdatePresence(false);
  EXPECT_EQ(presence().details, "In the menus");
  EXPECT_EQ(presence().start, menus.start);
  discordUpdatePresence(true);
  EXPECT_GT(presence().start, match.start);
  {
    std::lock_guard lock(discordShared().mutex);
    EXPECT_TRUE(discordShared().enabled);
    EXPECT_EQ(discordShared().appId, kAppId);
  }
  discordStop();
  EXPECT_TRUE(workerEnds());
  unsetenv("PSQT_DISCORD_IPC");
}

// Catches the real worker thread not connecting, not sending, or not
// clearing the presence within the 400 ms stop, and a start after a stop
// whose worker ends at once.
TEST(Discord, WorkerThreadEndToEnd) {
  qvtest::TempDir dir;
  const std::string path = (dir / "discord-ipc-0").string();
  setenv("PSQT_DISCORD_IPC", path.c_str(), 1);
  settings().discord_presence = true;
  settings().discord_client_id = kAppId;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first start" : "start after a stop");
    Peer peer(path);
    discordStart();
    discordUpdatePresence(false);
    ASSERT_TRUE(peer.waitForFrames(1));
    EXPECT_EQ(peer.frames()[0].json()["args"]["activity"]["details"], "In the menus");
    EXPECT_EQ(discordStatusText(), "Connected");
    discordStop();  // waits at most 400 ms; a loaded machine may take longer
    ASSERT_TRUE(peer.waitForFrames(2));
    EXPECT_TRUE(peer.frames()[1].json()["args"]["activity"].is_null());
    EXPECT_TRUE(workerEnds());
  }
  unsetenv("PSQT_DISCORD_IPC");
}

}  // namespace
