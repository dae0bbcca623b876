#pragma once
// The Discord worker: one pass every 250 ms connects when due, answers pings,
// sends the presence when it changed (at most every 4 s) and disconnects when
// the player switches presence off. Kept apart from its thread so tests can
// run passes on their own clock.
#include "online/discord_ipc.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

// What the main thread and the worker share. `mutex` guards the presence, the
// status and the two settings copies; the flags are atomic.
struct DiscordShared {
  std::mutex mutex;
  DiscordPresence presence;
  std::string status = "Off";
  bool enabled = false;  // the discord_presence setting
  std::string appId;     // the discord_client_id setting
  std::atomic<bool> running{false};
  std::atomic<bool> stop{false};
};

// Lives for the whole process.
DiscordShared& discordShared();
// Stores the status text, logging it when it changed. Any thread.
void setDiscordStatus(const std::string& text);

class DiscordWorker {
public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kPassInterval = std::chrono::milliseconds(250);
  static constexpr auto kSendSpacing = std::chrono::seconds(4);
  static constexpr auto kRetryNoAnswer = std::chrono::seconds(15);
  static constexpr auto kRetryRefused = std::chrono::seconds(60);
  static constexpr auto kRetryLost = std::chrono::seconds(5);

  // `now` is when the worker starts: the first attempt is due at once.
  explicit DiscordWorker(Clock::time_point now);

  // One pass at time `now`; false once a stop was asked and the worker ended.
  bool pass(Clock::time_point now);
  bool connected() const { return connected_; }

private:
  void connect(const std::string& appId, Clock::time_point now);
  void drain(Clock::time_point now);
  void sendPresence(const DiscordPresence& wanted, Clock::time_point now);
  // Clears the presence (once, unchecked) and closes the connection.
  void clearAndClose();
  void dropConnection(Clock::time_point now);

  platform::LocalSocket pipe_;
  bool connected_ = false;
  Clock::time_point nextAttempt_;
  Clock::time_point lastSend_;
  DiscordPresence lastSent_;
  bool sent_ = false;
  uint32_t nonce_ = 0;
};
