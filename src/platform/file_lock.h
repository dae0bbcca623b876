#pragma once
// A lock that one process at a time holds on a file, for work that a second
// instance of the program must leave alone. The system drops it when its
// holder ends in any way, so a killed holder never leaves it taken.
#include <functional>
#include <string>

#include "platform/file_identity.h"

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

  enum class Named { Taken, Replaced, Failed };

  // Takes the lock on the file `expected` through its name `utf8Path`,
  // waiting while another holder has it (`beforeWait` is called first). The
  // file is neither created nor followed to a new one: Replaced when the name
  // leads to another file or none, now or once the holder let go; Taken with
  // the name still leading to it. `error` receives the system's message on
  // Failed. The file is opened here and closed on release (at once when not
  // taken), which ends the record locks this process holds on it through any
  // other handle: none may be in use.
  Named takeWhileNamed(const std::string& utf8Path, const FileIdentity& expected,
                       const std::function<void()>& beforeWait, std::string* error);

  void release();

private:
  int fd_ = -1;
};

}  // namespace platform
