#pragma once
// A lock that one process at a time holds on a file, for work that a second
// instance of the program must leave alone. The system drops it when its
// holder ends in any way, so a killed holder never leaves it taken.
#include <string>

namespace platform {

class FileLock {
public:
  enum class Result { Taken, HeldElsewhere, Failed };

  FileLock() = default;
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Takes the lock on the file at `utf8Path` (created when missing) without
  // waiting. The holder may delete the file while it holds the lock: a taker
  // that then finds the name gone or replaced tries again on the new file.
  // `error` receives the system's message on Failed.
  Result tryTake(const std::string& utf8Path, std::string* error);
  void release();

private:
  int fd_ = -1;
};

}  // namespace platform
