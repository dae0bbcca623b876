#pragma once
// PSQT_WATCHW: guest words watched at every interrupt check, each change
// logged with the frame, the guest back trace and the trace ring. A debugging
// aid for finding who writes a word.
// Threads: the host thread that holds the guest CPU (one at a time).
#include <cstdint>
#include <string>
#include <vector>

namespace diag {

// "addr[+count],...": hexadecimal addresses, decimal word counts (1 when
// absent, 0 skips the entry); unreadable entries are skipped. The addresses
// of the first maxWords words, in list order. Also read by PSQT_WATCH; `name`
// is the switch's, for its warnings.
std::vector<uint32_t> parseWordList(const char* name, const std::string& list, uint32_t maxWords);

// Up to 64 words with their last values; the first check only records them.
class WordWatch {
 public:
  static constexpr uint32_t kMaxWords = 64;
  static constexpr uint32_t kMaxLoggedChanges = 200;

  // A list as parseWordList reads it.
  explicit WordWatch(const std::string& list);
  bool empty() const { return count_ == 0; }
  uint32_t size() const { return count_; }
  void check();

 private:
  uint32_t addresses_[kMaxWords] = {};
  uint32_t values_[kMaxWords] = {};
  uint32_t count_ = 0;
  bool recorded_ = false;
  uint32_t logged_ = 0;
};

// PSQT_WATCHW, read once at start-up.
bool wordWatchEnabled();
void runWordWatch();

}  // namespace diag
