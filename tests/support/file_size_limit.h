#pragma once
// A full disk for the calling process while an object of this class lives:
// files cannot grow past `bytes`, and a write that would is refused (EFBIG)
// instead of ending the process with SIGXFSZ.
#include <sys/resource.h>

#include <csignal>
#include <cstdint>

namespace qvtest {

class FileSizeLimit {
public:
  explicit FileSizeLimit(uint64_t bytes) {
    set_ = getrlimit(RLIMIT_FSIZE, &old_) == 0;
    oldSignal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_;
    small.rlim_cur = bytes;
    set_ = set_ && setrlimit(RLIMIT_FSIZE, &small) == 0;
  }
  ~FileSizeLimit() {
    if (set_) setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldSignal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  // False when the limit could not be set: the test cannot stand for a full disk.
  bool set() const { return set_; }

private:
  rlimit old_{};
  void (*oldSignal_)(int) = SIG_DFL;
  bool set_ = false;
};

}  // namespace qvtest
