#pragma once
// The optional diagnostic threads (profiler, spike detector, watchdog),
// started once by the main guest thread. They read the trace rings, sample
// the main thread from outside and write only to the log.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace diag {

// Reads PSQT_PROFILE, PSQT_SPIKES and PSQT_WATCHDOG and starts what they ask for.
void startThreads();
// The GX bridge's note of every guest frame end, for the spike detector. Game thread.
void noteFrame();
// The latest frame end (steady clock, ns; 0 before the first) and the count
// of frame ends. The count is read first: the time is at least that new.
uint64_t frameCount();
int64_t lastFrameTime();

// Shutdown's first step: the threads stop reading guest state and logging.
// Waits (a few seconds at most) for a report already under way to finish.
void stopThreads();

// Thread bodies.
void profilerThread(double delaySeconds, double durationSeconds);
void spikeThread(double thresholdMs);
void watchdogThread(double periodSeconds);

// One watchdog pass: every ring, the scheduler dump, the PSQT_PEEK words
// and the GX counters.
void watchdogReport();

// Settings as PSQT_PROFILE, PSQT_SPIKES and PSQT_WATCHDOG give them; none
// when a number was refused (the thread is then not started).
struct ProfileWindow {
  double delay = 0, duration = 10;
};
std::optional<ProfileWindow> parseProfileWindow(const char* text);
std::optional<double> parseSpikeThreshold(const char* text);
std::optional<double> parseWatchdogPeriod(const char* text);

// Logs "profile <kind> <address> <percent>" for the 25 highest entries,
// followed by the name the game module's symbol table gives the function
// holding the address, when it names one.
using GuestHistogram = std::unordered_map<uint32_t, uint32_t>;
void printProfileTable(const GuestHistogram& histogram, const char* kind, uint32_t samples);

// The (demangled) symbol at a native address, from the symbol tables of the
// loaded files; "?" for 0 or no symbol. Reads files: never in a signal handler.
std::string symbolName(uint64_t address);
// symbolName, each address looked up once: a report meets the same few
// addresses many times, and a lookup reads symbol tables under a lock.
class SymbolNames {
 public:
  const std::string& operator()(uint64_t address);

 private:
  std::unordered_map<uint64_t, std::string> known_;
};
// Fills out[0..n) with the main thread's native call stack, innermost first;
// zeros past its end, all zeros when it cannot be sampled.
void walkMainThreadStack(uint64_t* out, int n);
// The main thread's interrupted instruction, or 0.
uint64_t mainThreadIp();

// "peek:" and " %08X=%08X" per address of the list (hexadecimal, separated
// by commas or blanks), while the line is shorter than 1000 characters.
std::string peekLine(const char* list);

}  // namespace diag
