#pragma once
// File locks failing as on a file system without them (a network home whose
// lock service cannot be reached): a test program that uses this gets an
// flock of its own, which fails with the armed error and otherwise locks as
// the C library's would. Forked children inherit it armed.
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

}  // namespace qvtest
