#pragma once
// File locks failing as on a file system without them (a network home whose
// lock service cannot be reached), limited as on NFS, or met by another at
// the last moment: a test program that uses this gets an flock of its own,
// which fails or first runs an action as armed and otherwise locks as the C
// library's would, counting refusals. Forked children inherit it armed.
#include <functional>

namespace qvtest {

// While in scope, every flock in the program fails with `code` (ENOLCK,
// EOPNOTSUPP, ...).
class LocksFail {
 public:
  explicit LocksFail(int code);
  ~LocksFail();
  LocksFail(const LocksFail&) = delete;
  LocksFail& operator=(const LocksFail&) = delete;
};

// How many flocks in this process were refused because the lock was held
// elsewhere (EWOULDBLOCK): a test sees by it that a taker has met a lock.
int lockRefusals();

// While in scope, flock behaves as on NFS: an exclusive lock on a
// descriptor open only for reading fails with EBADF.
class LocksAsOnNfs {
 public:
  LocksAsOnNfs();
  ~LocksAsOnNfs();
  LocksAsOnNfs(const LocksAsOnNfs&) = delete;
  LocksAsOnNfs& operator=(const LocksAsOnNfs&) = delete;
};

// Runs `action` once, on the locking thread, just before the next exclusive
// lock of the program is taken: a sweep by another copy that comes first.
void beforeNextExclusiveLock(std::function<void()> action);

}  // namespace qvtest
