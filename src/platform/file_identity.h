#pragma once
// What tells two paths to one file or folder apart from two copies: the
// device and the file number, after following links. Thread-safe.
#include <cstdint>
#include <optional>

namespace platform {

struct FileIdentity {
  uint64_t device = 0;
  uint64_t number = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct FileIdentityHash {
  size_t operator()(const FileIdentity& id) const { return id.device * 0x9E3779B97F4A7C15ull ^ id.number; }
};

// None when the path cannot be reached.
std::optional<FileIdentity> fileIdentity(const char* utf8Path);
// Of an open file; none when it cannot be read.
std::optional<FileIdentity> fileIdentity(int fd);

} // namespace platform
