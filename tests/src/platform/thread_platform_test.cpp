#include "platform/thread_platform.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

template <typename Fn>
void on_new_thread(Fn fn) {
  std::thread(fn).join();
}

// Catches names the kernel refuses (over 15 bytes) and cuts inside a UTF-8 sequence.
TEST(ThreadPlatform, NamesAreCutTo15Bytes) {
  const struct {
    std::string name, want;
  } cases[] = {
      {"Kestrel render worker", "Kestrel render "},
      {"short", "short"},
      {"\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84",  // 8 x "Ä"
       "\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84"},
  };
  for (const auto& c : cases) {
    on_new_thread([&] {
      EXPECT_TRUE(platform::setCurrentThreadName(c.name));
      EXPECT_EQ(platform::currentThreadName(), c.want);
    });
  }
}

// Catches an affinity mask that is built or read back wrongly.
TEST(ThreadPlatform, AffinityRoundTrip) {
  on_new_thread([] {
    const auto cpus = platform::currentThreadAffinity();
    ASSERT_TRUE(cpus);
    ASSERT_FALSE(cpus->empty());
    const std::vector<uint32_t> one{cpus->back()};
    ASSERT_TRUE(platform::setCurrentThreadAffinity(one));
    EXPECT_EQ(platform::currentThreadAffinity(), one);
    EXPECT_EQ(platform::currentCpu(), one[0]);
    EXPECT_FALSE(platform::setCurrentThreadAffinity({}));
  });
}

}  // namespace
