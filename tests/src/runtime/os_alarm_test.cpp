#include "runtime/os_alarm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "guest_scenario.h"
#include "runtime/hle_registry.h"
#include "runtime/interrupts.h"
#include "runtime/scheduler_internal.h"
#include "runtime/time_base.h"
#include "sample/layout.h"
#include "sample/os_layout.h"
#include "tests/support/capture_log.h"

namespace {

using qvtest::runInChild;
using qvtest::waitUntil;

struct AlarmEvent {
  std::string tag;
  uint32_t record = 0;
  uint64_t time = 0;  // guest time base
};

// The guest's alarm log as "TAG record time" lines, then "CTX" and whether the
// handlers' context block lies in the reserved window (arena high to the FST).
std::string alarmLogText() {
  std::string text;
  const uint32_t count = guest::load32(sample::kAlarmLog);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = sample::kAlarmLog + 4 + 16 * i;
    std::string tag;
    for (int shift = 24; shift >= 0; shift -= 8)
      if (const char c = static_cast<char>(guest::load32(at) >> shift)) tag += c;
    const uint64_t time = uint64_t{guest::load32(at + 8)} << 32 | guest::load32(at + 12);
    char line[96];
    std::snprintf(line, sizeof line, "%s %08X %" PRIu64 "\n", tag.c_str(), guest::load32(at + 4), time);
    text += line;
  }
  const uint32_t context = guest::load32(sample::kAlarmContext);
  const bool inWindow = context >= guest::load32(0x80000034) && context < guest::load32(0x80000038) &&
                        context % 32 == 0;
  return text + "CTX " + (inWindow ? "reserved" : "elsewhere") + "\n";
}

std::vector<AlarmEvent> parseLog(const std::string& text, std::string* context) {
  std::vector<AlarmEvent> events;
  std::istringstream in(text);
  std::string tag;
  while (in >> tag) {
    if (tag == "CTX") {
      in >> *context;
      continue;
    }
    AlarmEvent event;
    event.tag = tag;
    in >> std::hex >> event.record >> std::dec >> event.time;
    events.push_back(event);
  }
  return events;
}

std::vector<AlarmEvent> only(const std::vector<AlarmEvent>& events, const std::string& tag) {
  std::vector<AlarmEvent> out;
  for (const AlarmEvent& e : events)
    if (e.tag == tag) out.push_back(e);
  return out;
}

std::string tags(const std::vector<AlarmEvent>& events) {
  std::string text;
  for (const AlarmEvent& e : events) text += (text.empty() ? "" : " ") + e.tag;
  return text;
}

// Lateness found in one run. A loaded machine delays a wake now and then; a
// wait that ignores the speed factor is late in every run.
using Late = std::vector<std::string>;

// A one-shot alarm fires no earlier than asked. (How late it may be depends
// on the machine's load: the wait itself is checked in alarm_table_test.)
void expectOnTime(uint64_t armedAt, uint64_t delay, const AlarmEvent& fire, Late& late) {
  EXPECT_GE(fire.time, armedAt + delay) << fire.tag << " fired early";
  if (fire.time >= armedAt + 25 * delay) late.push_back(fire.tag + " fired far too late");
}

uint64_t median(std::vector<uint64_t> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

using Check = std::function<void(const std::vector<AlarmEvent>&, Late&)>;

struct AlarmCase {
  const char* name;
  uint32_t entry;
  std::string expectedTags;
  Check check;
};

const AlarmCase kAlarmCases[] = {
    {"OneShot", sample::kAlarmOneShot, "SET FIRE END",
     [](const std::vector<AlarmEvent>& e, Late& late) {
       EXPECT_EQ(e[1].record, sample::kAlarmRecordA);
       expectOnTime(e[0].time, sample::kAlarmDelay, e[1], late);
       EXPECT_EQ(e[2].record, 0u) << "a one-shot alarm's handler word is cleared when it runs";
     }},
    // Fire times lie on the grid start + k x period. The guest sees each
    // when its callback runs, which a busy machine may delay, so: the i-th
    // call comes no earlier than the i-th grid point after the arming (fires
    // take distinct grid points), and mostly in consecutive periods (a wait
    // that ignores the speed factor skips speed - 1 periods each time).
    {"Periodic", sample::kAlarmPeriodic, "SET STRT TICK TICK TICK TICK TICK TICK FIRE END",
     [](const std::vector<AlarmEvent>& e, Late& late) {
       const uint64_t armed = e[0].time, start = e[1].time, period = sample::kAlarmPeriod;
       const std::vector<AlarmEvent> ticks = only(e, "TICK");
       const uint64_t first = (armed - start) / period + 1;
       std::vector<uint64_t> steps;
       for (size_t i = 0; i < ticks.size(); ++i) {
         EXPECT_EQ(ticks[i].record, sample::kAlarmRecordA);
         EXPECT_GE(ticks[i].time, start + (first + i) * period) << "call " << i << " before its grid point";
         if (i > 0) steps.push_back((ticks[i].time - start) / period - (ticks[i - 1].time - start) / period);
       }
       if (median(steps) != 1) late.push_back("periods skipped: median step " + std::to_string(median(steps)));
       EXPECT_EQ(e[8].record, sample::kAlarmRecordB);
       expectOnTime(ticks.back().time, 2 * period, e[8], late);
       EXPECT_EQ(e[9].record, 0u) << "cancelled alarm keeps its handler word";
     }},
    {"CancelBefore", sample::kAlarmCancelBefore, "SET FIRE END",
     [](const std::vector<AlarmEvent>& e, Late& late) {
       EXPECT_EQ(e[1].record, sample::kAlarmRecordC);
       expectOnTime(e[0].time, 3 * sample::kAlarmDelay, e[1], late);
       EXPECT_EQ(e[2].record, 0u);
     }},
    {"CancelDuring", sample::kAlarmCancelDuring, "SET PEND PEND FIRE END",
     [](const std::vector<AlarmEvent>& e, Late& late) {
       EXPECT_EQ(e[1].record, sample::kAlarmRecordA);
       EXPECT_GE(e[1].time, e[0].time + sample::kAlarmDelay);
       EXPECT_EQ(e[2].record, sample::kAlarmRecordB);
       EXPECT_EQ(e[3].record, sample::kAlarmRecordB);
       expectOnTime(e[2].time, sample::kAlarmDelay, e[3], late);
     }},
    {"FromInterrupt", sample::kAlarmFromInterrupt, "SET CHN FIRE END",
     [](const std::vector<AlarmEvent>& e, Late& late) {
       EXPECT_EQ(e[1].record, sample::kAlarmRecordA);
       expectOnTime(e[0].time, sample::kAlarmDelay, e[1], late);
       EXPECT_EQ(e[2].record, sample::kAlarmRecordB);
       expectOnTime(e[1].time, sample::kAlarmDelay, e[2], late);
     }},
};

struct Param {
  const AlarmCase* scenario;
  uint32_t speed;
};

class AlarmScenario : public testing::TestWithParam<Param> {};

// Catches alarms that fire early, late (the speed factor ignored), twice,
// after a cancel (also one that came after the alarm fired), at an old time
// after re-arming, off their period grid, or not at all when armed from an
// interrupt callback; and handlers that get a wrong context block.
TEST_P(AlarmScenario, FireTimesFromTheGuestTimeBase) {
  const AlarmCase& scenario = *GetParam().scenario;
  const uint32_t speed = GetParam().speed;
  for (int run = 1;; ++run) {
    const qvtest::ChildResult child = runInChild([&] {
      std::string error;
      if (!qvtest::prepareGuest(&error)) return "module: " + error;
      guest::setTimeBaseSpeed(speed);
      qvtest::GameThread game(scenario.entry);
      if (!waitUntil([&] { return game.returned(); }, std::chrono::milliseconds(15000)))
        return "STUCK\n" + alarmLogText();
      return alarmLogText();
    });
    ASSERT_TRUE(child.finished) << child.log;
    std::string context;
    const std::vector<AlarmEvent> events = parseLog(child.output, &context);
    ASSERT_EQ(tags(events), scenario.expectedTags) << child.output << child.log;
    Late late;
    scenario.check(events, late);
    EXPECT_EQ(context, "reserved");
    if (late.empty()) break;
    if (run == 3) {
      std::string text;
      for (const std::string& l : late) text += l + "\n";
      FAIL() << "late in three runs:\n" << text << child.output;
    }
  }
}

std::vector<Param> allParams() {
  std::vector<Param> params;
  for (const AlarmCase& s : kAlarmCases)
    for (uint32_t speed : {1u, 4u}) params.push_back({&s, speed});
  return params;
}

INSTANTIATE_TEST_SUITE_P(Table, AlarmScenario, testing::ValuesIn(allParams()),
                         [](const testing::TestParamInfo<Param>& info) {
                           return std::string(info.param.scenario->name) + "AtSpeed" +
                                  std::to_string(info.param.speed);
                         });

// Catches alarm records outside RAM written through the scratch block (or the
// register shadow) instead of being refused.
TEST(OsAlarm, RecordOutsideRamIsRefused) {
  guest::initMemory();
  hle::initOsThreads();
  const uint32_t shadowBefore = guest::mmioShadow[0x2000 / 4];
  const uint8_t scratchBefore = guest::hostScratch[0];
  for (const char* name : {"OSSetAlarm", "OSCancelAlarm"}) {
    guest::Ctx ctx{};
    ctx.gpr[3] = 0xCC002000;
    ctx.gpr[6] = 100;
    ctx.gpr[7] = 0x80003100;
    const std::string out = qvtest::captureLog([&] { hle::findHandler(name)(ctx); });
    EXPECT_NE(out.find(std::string("error] ") + name + ": alarm record CC002000 is not in guest RAM"),
              std::string::npos)
        << out;
  }
  EXPECT_EQ(guest::mmioShadow[0x2000 / 4], shadowBefore);
  EXPECT_EQ(guest::hostScratch[0], scratchBefore);
}

// The child side of the test below: arms an alarm an hour away, so that the
// alarm thread waits, and returns: the test program ends through exit.
TEST(OsAlarmExitChild, Run) {
  if (!std::getenv("QV_ALARM_EXIT_CHILD")) GTEST_SKIP() << "runs only inside an exit child";
  std::string error;
  ASSERT_TRUE(qvtest::prepareGuest(&error)) << error;
  constexpr uint64_t kHour = 40'500'000ull * 3600;
  guest::Ctx ctx{};
  qvtest::call(ctx, "OSSetAlarm", {sample::kAlarmRecordA, 0, static_cast<uint32_t>(kHour >> 32),
                                   static_cast<uint32_t>(kHour), sample::kAlarmWake});
  std::fprintf(stderr, "alarm armed\n");
}

// Catches the alarm thread's wait outliving the objects it waits on: a
// process whose static destructors run while the thread waits never ends.
TEST(OsAlarm, ProcessEndsWhileTheAlarmThreadWaits) {
  EXPECT_TRUE(qvtest::exitChildEnds("OsAlarmExitChild.Run", "QV_ALARM_EXIT_CHILD=1", "alarm armed"));
}

}  // namespace

namespace {

// Arms alarm A for `ticks` from now with the NOTE handler, as the game does.
void setNoteAlarm(guest::Ctx& ctx, uint64_t ticks) {
  qvtest::call(ctx, "OSSetAlarm", {sample::kAlarmRecordA, 0, static_cast<uint32_t>(ticks >> 32),
                                   static_cast<uint32_t>(ticks), sample::kAlarmNote});
}

bool waitForPost() { return waitUntil([] { return sched::detail::interruptQueued(); }, std::chrono::seconds(20)); }

// Catches a stale delivery that runs early and swallows the new arming: an
// alarm re-armed with the same handler after it fired and before its
// delivery runs once, at its new time.
TEST(AlarmDelivery, ReArmingBetweenFiringAndDeliveryRunsOnceAtTheNewTime) {
  const qvtest::ChildResult child = runInChild([]() -> std::string {
    std::string error;
    if (!qvtest::prepareGuest(&error)) return "module: " + error;
    guest::Ctx ctx{};
    ctx.gpr[1] = sample::kStackTop;
    setNoteAlarm(ctx, 1);
    if (!waitForPost()) return "first firing never posted";
    const uint64_t armed = guest::timeBase();
    setNoteAlarm(ctx, sample::kAlarmDelay);
    sched::deliverInterrupts(ctx);
    std::string r = "stale=" + std::to_string(guest::load32(sample::kAlarmLog)) + " ";
    if (!waitForPost()) return r + "new arming never posted";
    sched::deliverInterrupts(ctx);
    std::string context;
    const auto events = parseLog(alarmLogText(), &context);
    r += "runs=" + std::to_string(events.size());
    if (events.size() == 1 && events[0].time < armed + sample::kAlarmDelay) r += " early";
    return r;
  });
  ASSERT_TRUE(child.finished) << child.log;
  EXPECT_EQ(child.output, "stale=0 runs=1") << child.log;
}

// Catches an alarm wait reckoned at the speed factor in force when it began:
// a 2 s alarm with the game sped up fourfold 100 ms later fires about 2 s of
// guest time after its arming, not 7.7 s.
TEST(AlarmDelivery, ASpeedChangeRetimesThePendingWait) {
  const qvtest::ChildResult child = runInChild([]() -> std::string {
    std::string error;
    if (!qvtest::prepareGuest(&error)) return "module: " + error;
    guest::setTimeBaseSpeed(1);
    guest::Ctx ctx{};
    ctx.gpr[1] = sample::kStackTop;
    constexpr uint64_t kTwoSeconds = 81'000'000;
    const uint64_t armed = guest::timeBase();
    setNoteAlarm(ctx, kTwoSeconds);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the alarm thread is waiting
    guest::setTimeBaseSpeed(4);
    if (!waitForPost()) return std::string("never posted");
    sched::deliverInterrupts(ctx);
    std::string context;
    const auto events = parseLog(alarmLogText(), &context);
    if (events.size() != 1) return "runs=" + std::to_string(events.size());
    const double lateMs = static_cast<double>(guest::ticksToNs(events[0].time - armed - kTwoSeconds)) / 1e6;
    // Up to a second and a half of guest time (375 ms of host time) for a
    // loaded machine; the old wait was 5.7 s late.
    return lateMs < 1500 ? std::string("on time") : "late by " + std::to_string(lateMs) + " ms";
  });
  ASSERT_TRUE(child.finished) << child.log;
  EXPECT_EQ(child.output, "on time") << child.log;
}

}  // namespace
