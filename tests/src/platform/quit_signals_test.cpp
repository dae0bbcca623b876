#include "platform/quit_signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>

namespace {

std::atomic<int> g_terminations{0};

void countTermination(int) { g_terminations.fetch_add(1); }

// Catches a hang-up (the terminal closed) that ends the program at once
// instead of asking it to quit, and one that overrides a hang-up the program
// was started to ignore (nohup).
TEST(QuitSignals, HangUpIsAQuitRequestUnlessIgnored) {
  struct sigaction savedHangUp, savedTermination;
  sigaction(SIGHUP, nullptr, &savedHangUp);
  sigaction(SIGTERM, nullptr, &savedTermination);
  // The watch passes a request on when it ends: counted here.
  struct sigaction counting = {};
  counting.sa_handler = countTermination;
  sigemptyset(&counting.sa_mask);
  sigaction(SIGTERM, &counting, nullptr);

  const struct {
    const char* name;
    void (*before)(int);  // SIGHUP's handling when the program starts
    bool quits;
  } cases[] = {{"started under nohup", SIG_IGN, false}, {"started as usual", SIG_DFL, true}};
  for (const auto& c : cases) {
    g_terminations.store(0);
    signal(SIGHUP, c.before);
    platform::takeHangUpAsQuitRequest();
    {
      platform::QuitRequestWatch watch;
      raise(SIGHUP);
      EXPECT_EQ(watch.requested(), c.quits) << c.name;
    }
    EXPECT_EQ(g_terminations.load(), c.quits ? 1 : 0) << c.name;
  }

  sigaction(SIGHUP, &savedHangUp, nullptr);
  sigaction(SIGTERM, &savedTermination, nullptr);
}

}  // namespace
