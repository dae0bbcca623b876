#pragma once
// What keeps the diagnostic threads from reading guest state or logging once
// shutdown has begun: each pass holds a gate, and stopThreads waits for the
// open ones to close.
namespace diag {

class DiagGate {
 public:
  DiagGate();
  ~DiagGate();
  DiagGate(const DiagGate&) = delete;
  DiagGate& operator=(const DiagGate&) = delete;
  // False once shutdown began: the thread ends.
  explicit operator bool() const { return open_; }

 private:
  bool open_;
};

// Sleeps in short steps; false when shutdown began meanwhile.
bool diagSleepNs(long long ns);

}  // namespace diag
