#pragma once
// File permission bits that hold for the calling thread while an object of
// this class lives, also when the tests run as root (whose override of them
// would let a test "read-only" file be written): the override capability is
// dropped from this thread's effective set and raised again afterwards.
// Threads started meanwhile keep the dropped set.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qvtest {

class FilePermissionsEnforced {
public:
  FilePermissionsEnforced() { dropped_ = set(false); }
  ~FilePermissionsEnforced() {
    if (dropped_) set(true);
  }
  FilePermissionsEnforced(const FilePermissionsEnforced&) = delete;
  FilePermissionsEnforced& operator=(const FilePermissionsEnforced&) = delete;

private:
  // True when the capability was in the effective set and its state changed.
  static bool set(bool raised) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    constexpr unsigned kOverride = 1u << CAP_DAC_OVERRIDE;
    if (!raised && !(data[0].effective & kOverride)) return false;
    data[0].effective = raised ? data[0].effective | kOverride : data[0].effective & ~kOverride;
    return syscall(SYS_capset, &header, data) == 0;
  }

  bool dropped_ = false;
};

}  // namespace qvtest
