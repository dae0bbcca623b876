#include "platform/quit_signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <thread>

#include "tests/support/temp_dir.h"
#include "tests/support/text_files.h"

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

// Where the clean-up and a handler set before it note that they ran: a file
// opened before the signal.
int g_marks = -1;
void mark(char what) { [[maybe_unused]] const ssize_t written = write(g_marks, &what, 1); }
void markCleanUp() { mark('c'); }
// A clean-up that takes its time, so a second signal meets it running.
void markSlowCleanUp() {
  mark('c');
  const timespec pause{0, 300'000'000};
  nanosleep(&pause, nullptr);
}

// The address the fault below touches: not null, as sanitizers check null.
volatile int* const kFaultAddress = reinterpret_cast<volatile int*>(uintptr_t{8});

// As a sanitizer's report: notes whether it saw the fault where it happened
// (not raised again by the clean-up's handler), and ends the process with 7.
void earlierFaultHandler(int, siginfo_t* info, void*) {
  mark(info->si_code > 0 && info->si_addr == kFaultAddress ? 'e' : 'x');
  _exit(7);
}

void setHandling(int signal, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

// The handling a shell gives a program it starts as a job, whatever this
// test program was started with (a script's background job ignores SIGINT).
void asAShellStartsIt() {
  for (const int signal : {SIGHUP, SIGINT, SIGPIPE, SIGALRM, SIGTERM, SIGPROF}) setHandling(signal, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// How each ending starts: the handling before the clean-up is set, and what
// ends the process once it is.
void asUsual() { setHandling(SIGSEGV, SIG_DFL); }  // a sanitizer's handler aside
void underAnEarlierHandler() {
  struct sigaction action = {};
  action.sa_sigaction = earlierFaultHandler;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, nullptr);
}
void underNohup() { setHandling(SIGHUP, SIG_IGN); }
// As a sampling profiler's timer, loaded before main: notes that it ran and
// returns, the process running on.
void markEarlier(int) { mark('e'); }
void underAProfiler() { setHandling(SIGPROF, markEarlier); }
void underAnEarlierQuitHandler() { setHandling(SIGTERM, markEarlier); }
void profilerTick() { raise(SIGPROF); }
void quitRequest() { raise(SIGINT); }
void hangUp() { raise(SIGHUP); }
void fault() { *kFaultAddress = 1; }
void writeToAGoneReader() {
  int ends[2];
  if (pipe(ends) != 0) _exit(3);
  close(ends[0]);
  [[maybe_unused]] const ssize_t written = write(ends[1], "x", 1);
}
// A quit request on this thread, and SIGTERM on another while its clean-up
// runs.
void twoAtOnce() {
  std::thread second([] {
    const timespec pause{0, 100'000'000};
    nanosleep(&pause, nullptr);
    raise(SIGTERM);
  });
  second.detach();
  raise(SIGINT);
}

// Catches a process ended by a signal before its clean-up (a bench's folder
// left), or not as that signal ends it (the shell's status and message lost:
// 1 for a crash, a hang-up ending by SIGHUP); a fault raised again from the
// handler (a core shows the handler, not the fault); a handler set before it
// (a sanitizer's report, a profiler's timer) passed over, or followed by the
// clean-up and an end where it would run on; a hang-up handed to a SIGTERM
// handler set before; a second signal running the clean-up again or ending
// the process by itself meanwhile; a hang-up ignored at start (nohup) taken.
TEST(QuitSignalsDeathTest, EndingSignalsCleanUpFirstThenEndAsByDefault) {
  const struct {
    const char* name;
    void (*before)();
    void (*cleanUp)();
    void (*end)();
    testing::ExitedWithCode exited;  // when `signal` is 0
    int signal;
    const char* marks;
  } cases[] = {
      {"a quit request", asUsual, markCleanUp, quitRequest, testing::ExitedWithCode(0), SIGINT, "c"},
      {"a hang-up", asUsual, markCleanUp, hangUp, testing::ExitedWithCode(0), SIGTERM, "c"},
      {"a write to a reader that has gone", asUsual, markCleanUp, writeToAGoneReader, testing::ExitedWithCode(0),
       SIGPIPE, "c"},
      {"a fault", asUsual, markCleanUp, fault, testing::ExitedWithCode(0), SIGSEGV, "c"},
      {"a fault under a handler set before", underAnEarlierHandler, markCleanUp, fault, testing::ExitedWithCode(7), 0,
       "e"},
      {"a profiler's tick under its handler", underAProfiler, markCleanUp, profilerTick, testing::ExitedWithCode(0), 0,
       "e"},
      {"a hang-up with SIGTERM handled before", underAnEarlierQuitHandler, markCleanUp, hangUp,
       testing::ExitedWithCode(0), SIGHUP, "c"},
      {"two signals at once", asUsual, markSlowCleanUp, twoAtOnce, testing::ExitedWithCode(0), SIGINT, "c"},
      {"a hang-up ignored at start", underNohup, markCleanUp, hangUp, testing::ExitedWithCode(0), 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::TempDir dir;
    const std::string marks = (dir / "marks").string();
    auto run = [&] {
      g_marks = open(marks.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      asAShellStartsIt();
      alarm(30);  // a wait that never ends fails the case
      c.before();
      platform::cleanUpBeforeEndingSignals(c.cleanUp);
      c.end();
      _exit(0);
    };
    if (c.signal != 0) {
      EXPECT_EXIT(run(), testing::KilledBySignal(c.signal), "");
    } else {
      EXPECT_EXIT(run(), c.exited, "");
    }
    EXPECT_EQ(qvtest::readText(marks), c.marks);
  }
}

}  // namespace
