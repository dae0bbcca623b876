/*
 * Builds and reads the length-prefixed frames exchanged with the Discord application, and the JSON
 * inside them. Writes and reads carry deadlines, and reads also take a cancel flag, so a silent
 * peer cannot hold the worker for good. A connection begins with the handshake; after it, presence
 * commands are written and incoming frames are read through the same helpers.
 */
#include "online/discord_ipc.h"

#include "platform/process.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kWriteLimit = std::chrono::milliseconds(1000);
constexpr auto kWaitStep = std::chrono::milliseconds(20);
constexpr auto kHandshakeWait = std::chrono::milliseconds(3000);
constexpr size_t kHeaderBytes = 8;

uint32_t readLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void putLe32(uint32_t value, std::string* out) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}

// A member of an object that is a string, or null.
const std::string* stringMember(const nlohmann::json& object, const char* key) {
  // Also covers a reply that failed to parse, since a discarded value is not an object. The
  // returned pointer refers into the JSON value and is valid as long as that value is.
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

bool isValidDiscordAppId(const std::string& id) {
  if (id.size() < 17 || id.size() > 20) return false;
  for (const char c : id) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::vector<std::string> ipcPipeNames() {
  if (const char* only = std::getenv("PSQT_DISCORD_IPC")) return {only};
  const std::string folder = platform::localSocketFolder();
  std::vector<std::string> names;
  for (int i = 0; i < 10; ++i) names.push_back(folder + "/discord-ipc-" + std::to_string(i));
  return names;
}

bool writeIpcFrame(platform::LocalSocket& pipe, IpcOpcode opcode, const std::string& payload) {
  std::string frame;
  frame.reserve(kHeaderBytes + payload.size());
  putLe32(static_cast<uint32_t>(opcode), &frame);
  putLe32(static_cast<uint32_t>(payload.size()), &frame);
  frame += payload;
  return pipe.writeAll(frame.data(), frame.size(), Clock::now() + kWriteLimit);
}

std::optional<IpcFrame> readIpcFrame(platform::LocalSocket& pipe, const std::atomic<bool>* cancel) {
  // One deadline covers header and payload together, so a slow header leaves less time for the
  // rest.
  const auto deadline = Clock::now() + kIpcFrameReadLimit;
  uint8_t header[kHeaderBytes];
  if (!pipe.readExact(header, sizeof(header), deadline, cancel)) return std::nullopt;
  IpcFrame frame;
  frame.opcode = readLe32(header);
  const uint32_t length = readLe32(header + 4);
  // Checked before the resize, so the peer's length field cannot force an allocation above the
  // limit.
  if (length > kIpcMaxPayload) return std::nullopt;
  frame.payload.resize(length);
  if (!pipe.readExact(frame.payload.data(), length, deadline, cancel)) return std::nullopt;
  return frame;
}

std::optional<IpcFrame> waitIpcFrame(platform::LocalSocket& pipe, std::chrono::milliseconds timeout,
                                     const std::atomic<bool>* cancel) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (cancel && cancel->load()) return std::nullopt;
    const std::optional<size_t> available = pipe.bytesAvailable();
    if (!available) return std::nullopt;
    // bytesAvailable consumes nothing, so the read starts at the header. The payload may still be
    // on its way and gets readIpcFrame's own limit, so the whole call can outlast the timeout.
    if (*available >= kHeaderBytes) return readIpcFrame(pipe, cancel);
    std::this_thread::sleep_for(kWaitStep);
  }
  return std::nullopt;
}

bool ipcHandshake(platform::LocalSocket& pipe, const std::string& appId, std::optional<std::string>* reason,
                  const std::atomic<bool>* cancel) {
  const nlohmann::json hello = {{"client_id", appId}, {"v", 1}};
  if (!writeIpcFrame(pipe, IpcOpcode::Handshake, hello.dump())) return false;
  const std::optional<IpcFrame> answer = waitIpcFrame(pipe, kHandshakeWait, cancel);
  if (!answer) return false;
  // With exceptions off, malformed JSON gives a discarded value, and the checks below treat it as
  // a reply without an event or message.
  const nlohmann::json reply = nlohmann::json::parse(answer->payload, nullptr, false);
  if (answer->opcode == static_cast<uint32_t>(IpcOpcode::Frame)) {
    const std::string* event = stringMember(reply, "evt");
    if (event && *event == "READY") return true;
    // Setting the reason is what tells the caller about a refusal. A timeout, a broken connection
    // or some other event returns false with the reason untouched, and the caller goes on to the
    // next socket.
    if (event && *event == "ERROR") *reason = ipcErrorReason(reply);
  } else if (answer->opcode == static_cast<uint32_t>(IpcOpcode::Close)) {
    *reason = ipcErrorReason(reply);
  }
  return false;
}

std::string ipcErrorReason(const nlohmann::json& reply) {
  if (const std::string* message = stringMember(reply, "message")) return *message;
  if (reply.is_object()) {
    const auto data = reply.find("data");
    if (data != reply.end()) {
      if (const std::string* message = stringMember(*data, "message")) return *message;
    }
  }
  return "unknown reason";
}

std::string buildSetActivity(const DiscordPresence* presence, uint32_t nonce) {
  // Without a presence this stays null and is sent as a JSON null activity, which clears what
  // Discord shows. A start of 0 leaves out the timestamps, so no elapsed time appears.
  nlohmann::json activity = nullptr;
  if (presence) {
    activity = {{"details", presence->details}};
    if (presence->start != 0) activity["timestamps"] = {{"start", presence->start}};
  }
  const nlohmann::json command = {
      {"args", {{"activity", activity}, {"pid", platform::currentProcessId()}}},
      {"cmd", "SET_ACTIVITY"},
      {"nonce", std::to_string(nonce)},
  };
  return command.dump();
}
