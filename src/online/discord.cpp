/*
 * Passes the wanted presence from the main thread to a detached worker through one shared,
 * mutex-guarded record. Each worker pass copies the settings, connects if a retry is due, handles
 * incoming frames and then sends the presence if it differs from the last one sent. The stop flag
 * ends the pass loop and also cancels waits on the socket, and the worker clears the running flag
 * as its last use of the shared record.
 */
#include "online/discord.h"

#include "app/settings.h"
#include "kestrel/thread.h"
#include "online/discord_worker.h"
#include "runtime/log.h"

#include <ctime>
#include <system_error>
#include <thread>

namespace {

constexpr char kInMenus[] = "In the menus";
constexpr char kOnCourse[] = "On the course";
constexpr char kLooking[] = "Looking for the Discord app";

// Main-thread values.
int64_t g_programStart = 0;
bool g_wasInMatch = false;
int64_t g_matchStart = 0;

int64_t unixNow() { return static_cast<int64_t>(std::time(nullptr)); }

void discordThread() {
  DiscordWorker worker(DiscordWorker::Clock::now());
  while (worker.pass(DiscordWorker::Clock::now())) std::this_thread::sleep_for(DiscordWorker::kPassInterval);
}

}  // namespace

DiscordShared& discordShared() {
  // Allocated and not freed, because the detached worker may still be using it while static
  // objects are destroyed at exit.
  static DiscordShared* shared = new DiscordShared();
  return *shared;
}

void setDiscordStatus(const std::string& text) {
  DiscordShared& shared = discordShared();
  std::lock_guard lock(shared.mutex);
  if (shared.status != text) {
    logMessage(kLogInfo, "discord: %s", text.c_str());
    shared.status = text;
  }
}

// Dating the last send 60 s back keeps the 4 s spacing from delaying the first presence.
DiscordWorker::DiscordWorker(Clock::time_point now)
    : nextAttempt_(now), lastSend_(now - std::chrono::seconds(60)) {}

bool DiscordWorker::pass(Clock::time_point now) {
  DiscordShared& shared = discordShared();
  if (shared.stop.load()) {
    if (connected_) clearAndClose();
    shared.running.store(false);
    return false;
  }
  bool enabled = false;
  std::string appId;
  {
    // The lock covers just the copy: connecting can block for seconds, and setDiscordStatus takes
    // this same non-recursive mutex.
    std::lock_guard lock(shared.mutex);
    enabled = shared.enabled;
    appId = shared.appId;
  }
  if (enabled && isValidDiscordAppId(appId)) {
    if (!connected_ && now >= nextAttempt_) connect(appId, now);
    if (connected_) drain(now);
    // Read after connect, which may have taken seconds, so that the newest presence is sent.
    DiscordPresence wanted;
    {
      std::lock_guard lock(shared.mutex);
      wanted = shared.presence;
    }
    if (connected_) sendPresence(wanted, now);
    return true;
  }
  if (connected_) {
    clearAndClose();
    logMessage(kLogInfo, "discord: presence off, disconnected");
  }
  setDiscordStatus(!enabled          ? "Off"
                   : appId.empty()   ? "Enter your application ID"
                                     : "The application ID must be 17-20 digits");
  // Cancels any retry wait left over, so switching presence back on with a valid ID connects on
  // the next pass.
  nextAttempt_ = now;
  return true;
}

// Tries each socket in turn until a handshake succeeds. A refusal ends the search, since it
// concerns the application ID and not the socket; silence or a failed handshake moves on to the
// next path.
void DiscordWorker::connect(const std::string& appId, Clock::time_point now) {
  std::optional<std::string> refusal;
  for (const std::string& path : ipcPipeNames()) {
    pipe_ = platform::LocalSocket::connect(path);
    if (!pipe_.is_open()) continue;
    if (ipcHandshake(pipe_, appId, &refusal, &discordShared().stop)) {
      logMessage(kLogInfo, "discord: connected (%s)", path.c_str());
      connected_ = true;
      setDiscordStatus("Connected");
      break;
    }
    pipe_.close();
    if (refusal) break;
  }
  if (!connected_ && refusal) {
    logMessage(kLogInfo, "discord: rejected: %s", refusal->c_str());
    setDiscordStatus("Discord refused the application ID: " + *refusal);
    nextAttempt_ = now + kRetryRefused;
  } else if (!connected_) {
    setDiscordStatus(kLooking);
    nextAttempt_ = now + kRetryNoAnswer;
  }
  sent_ = false;  // a new connection gets the presence again
}

void DiscordWorker::drain(Clock::time_point now) {
  const std::atomic<bool>* cancel = &discordShared().stop;
  for (;;) {
    const std::optional<size_t> available = pipe_.bytesAvailable();
    if (available && *available == 0) return;
    std::optional<IpcFrame> frame;
    if (available) {
      // With fewer than 8 bytes the header is incomplete, so the rest gets up to 1 s to arrive. If
      // the byte count itself failed, the frame stays empty and the connection is dropped below.
      frame = *available < 8 ? waitIpcFrame(pipe_, std::chrono::seconds(1), cancel) : readIpcFrame(pipe_, cancel);
    }
    if (!frame || frame->opcode == static_cast<uint32_t>(IpcOpcode::Close)) {
      dropConnection(now);
      logMessage(kLogInfo, "discord: connection closed");
      return;
    }
    if (frame->opcode == static_cast<uint32_t>(IpcOpcode::Ping)) {
      writeIpcFrame(pipe_, IpcOpcode::Pong, frame->payload);
    }
  }
}

void DiscordWorker::sendPresence(const DiscordPresence& wanted, Clock::time_point now) {
  const bool changed = !sent_ || wanted.details != lastSent_.details || wanted.start != lastSent_.start;
  // A change inside the spacing is not queued; a later pass compares again and sends whatever is
  // wanted by then. A change 1 s after a send goes out about 3 s later.
  if (!changed || now - lastSend_ < kSendSpacing) return;
  if (!writeIpcFrame(pipe_, IpcOpcode::Frame, buildSetActivity(&wanted, ++nonce_))) {
    dropConnection(now);
    return;
  }
  lastSent_ = wanted;
  lastSend_ = now;
  sent_ = true;
}

void DiscordWorker::clearAndClose() {
  writeIpcFrame(pipe_, IpcOpcode::Frame, buildSetActivity(nullptr, ++nonce_));
  pipe_.close();
  connected_ = false;
}

void DiscordWorker::dropConnection(Clock::time_point now) {
  pipe_.close();
  connected_ = false;
  nextAttempt_ = now + kRetryLost;
  setDiscordStatus(kLooking);
}

void discordStart() {
  g_programStart = unixNow();
  DiscordShared& shared = discordShared();
  {
    std::lock_guard lock(shared.mutex);
    shared.presence = {kInMenus, g_programStart};
  }
  // A worker that outlived its stop would share the flags with a new one.
  if (shared.running.exchange(true)) {
    logMessage(kLogWarn, "discord: the earlier worker has not ended yet: not started again");
    return;
  }
  // Cleared after the running flag has been claimed; clearing it earlier could revive an old
  // worker that had not yet seen its stop.
  shared.stop.store(false);
  try {
    kestrel::spawn_named_thread({"Discord", 0, 0}, [](std::stop_token) { discordThread(); }).detach();
  } catch (const std::system_error& e) {
    // Gives the claim back, so that a later start is not turned away.
    shared.running.store(false);
    logMessage(kLogError, "discord: cannot start its thread (%s)", e.what());
  }
}

void discordUpdatePresence(bool inMatch) {
  // The match clock is set on the change into a match, so the elapsed time does not restart each
  // frame.
  if (inMatch && !g_wasInMatch) g_matchStart = unixNow();
  g_wasInMatch = inMatch;
  const DiscordPresence presence =
      inMatch ? DiscordPresence{kOnCourse, g_matchStart} : DiscordPresence{kInMenus, g_programStart};
  const Settings& s = settings();
  DiscordShared& shared = discordShared();
  std::lock_guard lock(shared.mutex);
  shared.presence = presence;
  shared.enabled = s.discord_presence;
  shared.appId = s.discord_client_id;
}

void discordStop() {
  DiscordShared& shared = discordShared();
  shared.stop.store(true);
  // 40 waits of 10 ms make the 400 ms limit; the loop ends early once the worker clears its flag,
  // and at once if none is running.
  for (int i = 0; i < 40 && shared.running.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string discordStatusText() {
  DiscordShared& shared = discordShared();
  std::lock_guard lock(shared.mutex);
  return shared.status;
}
