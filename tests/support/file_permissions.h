#pragma once
// File permission bits that hold for the calling thread while an object of
// this class lives, also when the tests run as root (whose overrides of them
// would let a test "read-only" file be written, or an unreadable one read):
// the override capabilities are dropped from this thread's effective set and
// raised again afterwards. Threads started meanwhile keep the dropped set.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qvtest {

class FilePermissionsEnforced {
public:
  FilePermissionsEnforced() { dropped_ = change(kOverrides, false); }
  ~FilePermissionsEnforced() {
    if (dropped_) change(dropped_, true);
  }
  FilePermissionsEnforced(const FilePermissionsEnforced&) = delete;
  FilePermissionsEnforced& operator=(const FilePermissionsEnforced&) = delete;

private:
  // Root's overrides: of any permission, and of read and search permission.
  static constexpr unsigned kOverrides = 1u << CAP_DAC_OVERRIDE | 1u << CAP_DAC_READ_SEARCH;

  // Raises or drops `caps` in the effective set; those whose state changed.
  static unsigned change(unsigned caps, bool raised) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) return 0;
    const unsigned changed = caps & (raised ? ~data[0].effective : data[0].effective);
    if (changed == 0) return 0;
    data[0].effective ^= changed;
    return syscall(SYS_capset, &header, data) == 0 ? changed : 0;
  }

  unsigned dropped_ = 0;
};

}  // namespace qvtest
