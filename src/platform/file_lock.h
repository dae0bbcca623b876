#pragma once
// A lock on a file for work that a second instance of the program must leave
// alone: held by one process at a time, or shared by any number of them while
// none holds it alone. The system drops it when its holder ends in any way,
// so a killed holder never leaves it taken.
#include <chrono>
#include <functional>
#include <string>

namespace platform {

// Whether an flock failing with `code` means the file system keeps no locks
// at all (a network home whose lock service cannot be reached), rather than
// that this one lock was refused.
bool locksUnsupported(int code);

class FileLock {
public:
  enum class Result { Taken, HeldElsewhere, Failed };
  enum class Mode { Exclusive, Shared };
  // Why the last take gave Failed.
  enum class Failure {
    Nothing,      // no failure (yet)
    Open,         // the file could not be opened or made
    NotAFile,     // a folder or a link is in its place: no FileLock is taken there
    Unsupported,  // the file system takes no locks (or its lock service is gone): no process holds one there
    Lock,         // the file is there, but the lock was refused otherwise
  };

  FileLock() = default;
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Takes the lock on the file at `utf8Path` (created when missing, opened
  // for reading when it may not be written; never through a link, which
  // could make it anywhere) without waiting. The holder may delete the file
  // while it holds the lock: a taker that then finds the name gone or
  // replaced tries again on the new file. `error` receives the system's
  // message on Failed, and failure() says why.
  Result tryTake(const std::string& utf8Path, std::string* error, Mode mode = Mode::Exclusive);
  // As tryTake, but while it is held in a way that excludes `mode` it looks
  // again every few milliseconds (`beforeWait` is called first) until
  // `deadline` passes or `stop` says so: HeldElsewhere then.
  Result take(const std::string& utf8Path, Mode mode, std::chrono::steady_clock::time_point deadline,
              const std::function<bool()>& stop, const std::function<void()>& beforeWait, std::string* error);

  void release();
  Failure failure() const { return failure_; }

private:
  int fd_ = -1;
  Failure failure_ = Failure::Nothing;
};

}  // namespace platform
