#pragma once
// Discord's local IPC: frames of a little-endian u32 opcode, a u32 payload
// length and a UTF-8 JSON payload, over the desktop application's local
// sockets. A small client of our own: the handshake and SET_ACTIVITY.
// Used by the Discord worker thread only.
#include "platform/local_socket.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct DiscordPresence {
  std::string details;  // "In the menus" or "On the course"
  int64_t start = 0;    // Unix seconds the elapsed time counts from; 0 = none
};

enum class IpcOpcode : uint32_t { Handshake = 0, Frame = 1, Close = 2, Ping = 3, Pong = 4 };

inline constexpr uint32_t kIpcMaxPayload = 65536;
// Whole frames arrive at once; a peer that stalls within one is given up on.
inline constexpr std::chrono::milliseconds kIpcFrameReadLimit{1000};

struct IpcFrame {
  uint32_t opcode = 0;
  std::string payload;
};

// 17 to 20 ASCII digits.
bool isValidDiscordAppId(const std::string& id);
// PSQT_DISCORD_IPC alone when it is present (even empty); else discord-ipc-0
// to discord-ipc-9 in the local socket folder.
std::vector<std::string> ipcPipeNames();

// Header and payload in one write, bounded in time.
bool writeIpcFrame(platform::LocalSocket& pipe, IpcOpcode opcode, const std::string& payload);
// One whole frame, read within kIpcFrameReadLimit; fails on a payload above
// kIpcMaxPayload (before reading it), a hang-up, `cancel` or the time limit.
std::optional<IpcFrame> readIpcFrame(platform::LocalSocket& pipe, const std::atomic<bool>* cancel);
// Waits up to `timeout` for a whole header, then reads the frame; fails at
// once on a broken connection or `cancel` (looked at every 20 ms).
std::optional<IpcFrame> waitIpcFrame(platform::LocalSocket& pipe, std::chrono::milliseconds timeout,
                                     const std::atomic<bool>* cancel);
// Sends the handshake and waits 3 s for READY. On failure `reason` is set when
// Discord refused the application ID (an ERROR event or a Close frame).
bool ipcHandshake(platform::LocalSocket& pipe, const std::string& appId, std::optional<std::string>* reason,
                  const std::atomic<bool>* cancel);
// The reply's "message", else its "data"'s "message", else "unknown reason".
std::string ipcErrorReason(const nlohmann::json& reply);
// The SET_ACTIVITY command; a null presence clears it.
std::string buildSetActivity(const DiscordPresence* presence, uint32_t nonce);
