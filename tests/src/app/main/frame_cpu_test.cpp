// The closing CPU line of a measuring run: threads counted to the part of the
// frame path their names say, the bridge's share taken off the guest's.
#include "app/main/frame_cpu.h"

#include <gtest/gtest.h>

namespace {

// Catches a thread counted to the wrong part, or to none because the system
// keeps its name cut, and a bridge share left in the guest's time.
TEST(FrameCpu, ThreadsCountToTheirPartsPerFrame) {
  const std::vector<platform::ThreadCpuTime> first = {
      {"Game thread", 100}, {"guest 80400000", 10}, {"Kestrel FIFO pr", 40}, {"Kestrel render ", 60},
      {"DVD worker", 500},  {"main", 900}};
  std::vector<platform::ThreadCpuTime> last = first;
  for (platform::ThreadCpuTime& t : last) t.cpuMs += t.name == "guest 80400000" ? 50 : 100;
  const framecpu::Reading from = framecpu::readingOf(first, 10, 20);
  const framecpu::Reading to = framecpu::readingOf(last, 60, 70);
  EXPECT_EQ(from.guestMs, 100 + 10 - 20);
  EXPECT_EQ(framecpu::figuresLine(from, to),
            "frame CPU over 50 frames: guest 2.000 ms, bridge 1.000 ms, FIFO processor 2.000 ms, render worker "
            "2.000 ms per frame (field period 16.68 ms)");
}

// Catches a renamed thread read as taking no time, and a division by no frames.
TEST(FrameCpu, MissingThreadsAndNoFramesAreSaid) {
  const framecpu::Reading from = framecpu::readingOf({{"Game thread", 1}}, 5, 0);
  const framecpu::Reading to = framecpu::readingOf({{"Game thread", 3}}, 7, 0);
  EXPECT_EQ(framecpu::figuresLine(from, to),
            "frame CPU over 2 frames: guest 1.000 ms, bridge 0.000 ms, FIFO processor n/a, render worker n/a per "
            "frame (field period 16.68 ms)");
  EXPECT_EQ(framecpu::figuresLine(to, to), "frame CPU: no frames measured");
}

}  // namespace
