#pragma once
// File locks failing as on a file system without them (a network home whose
// lock service cannot be reached), or limited as on NFS: a test program that
// uses this gets an flock of its own, which fails as armed and otherwise
// locks as the C library's would, counting refusals. Forked children inherit
// it armed.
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

}  // namespace qvtest
