/*
 * Collects the end time of each start-up step in one function-local record and turns the list into
 * a single log line when the first frame is presented. Only end times are kept, so endPhase must
 * be called in the order the steps finish.
 */
#include "app/main/startup_phases.h"

#include <array>
#include <cstdio>
#include <string>

#include "app/main/switches.h"
#include "runtime/log.h"
#include "runtime/time_base.h"

namespace startup {

namespace {

constexpr size_t kMaxPhases = 12;

struct Phase {
  // The pointer is kept, not the text, so the name must live until logPhases; a string literal
  // does.
  const char* name;
  int64_t endNs;
};

struct Phases {
  bool on = switchSet("PSQT_PERF");
  bool logged = false;
  std::array<Phase, kMaxPhases> list{};
  size_t count = 0;
};

Phases& phases() {
  static Phases p;
  return p;
}

}  // namespace

void endPhase(const char* name) {
  Phases& p = phases();
  // Steps beyond the twelfth are dropped, and their time then counts towards "first frame".
  if (p.on && p.count < kMaxPhases) p.list[p.count++] = {name, guest::steadyNowNs()};
}

void logPhases(int64_t presentedNs) {
  Phases& p = phases();
  if (!p.on || p.logged) return;
  p.logged = true;
  std::string line;
  // Each step runs from the previous end: ends at 8 and 2576 ms with a frame at 2976 ms print 8,
  // 2568 and 400.
  int64_t from = processStartTime;
  const auto add = [&](const char* name, int64_t end) {
    char part[96];
    std::snprintf(part, sizeof part, "%s%s %.0f ms", line.empty() ? "" : ", ", name, (end - from) / 1e6);
    line += part;
    from = end;
  };
  for (size_t i = 0; i < p.count; ++i) add(p.list[i].name, p.list[i].endNs);
  add("first frame", presentedNs);
  logMessage(kLogInfo, "start-up: %s (total %.0f ms)", line.c_str(), (presentedNs - processStartTime) / 1e6);
}

}  // namespace startup
