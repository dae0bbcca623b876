/*
 * Checks the Linux processor, cache, memory and system queries of platform. The parsing tests feed
 * fixed text, or files written under a temporary folder whose path is passed in place of the
 * system's, so their results don't depend on the machine. The last test asks the running system
 * and can check only loose facts.
 */
#include "platform/cpu_info.h"

#include "tests/support/temp_dir.h"
#include "tests/support/text_files.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

using qvtest::TempDir;
using qvtest::writeText;

using Cpus = std::vector<uint32_t>;

// Catches misread ranges, unsorted or duplicated lists, and unbounded ranges.
TEST(CpuInfo, ParseCpuListTable) {
  // An empty text is a valid empty list, while one bad item refuses the whole text. 4000000000
  // still fits in uint32_t, so that row is refused for the length of its range, not for overflow.
  const struct {
    const char* text;
    std::optional<Cpus> want;
  } cases[] = {
      {"0-3,8,10-11\n", Cpus{0, 1, 2, 3, 8, 10, 11}},
      {"5", Cpus{5}},
      {"", Cpus{}},
      {"4,1,1", Cpus{1, 4}},
      {"3-1", std::nullopt},
      {"a", std::nullopt},
      {"1,,2", std::nullopt},
      {"0-4000000000", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::parseCpuList(c.text), c.want) << c.text;
}

// Catches wrong field mapping and entries read past a gap or with broken data.
TEST(CpuInfo, CachesFromSysfsTree) {
  TempDir dir;
  const auto entry = [&](int index, const char* level, const char* type, const char* shared) {
    const fs::path base = fs::path("cpu2/cache") / ("index" + std::to_string(index));
    writeText(dir.path() / base / "level", level);
    writeText(dir.path() / base / "type", type);
    writeText(dir.path() / base / "shared_cpu_list", shared);
  };
  // Index 2 has an unreadable CPU list and is dropped alone: indexes 0, 1 and 3 remain, so
  // caches[2] is the level 3 entry.
  entry(0, "1\n", "Data\n", "2-3\n");
  entry(1, "1\n", "Instruction\n", "2-3\n");
  entry(2, "2\n", "Unified\n", "bad\n");
  entry(3, "3\n", "Unified\n", "0-7\n");
  entry(5, "4\n", "Unified\n", "0-15\n");  // after a gap: not listed

  const auto caches = platform::cpuCaches(2, dir.path().string());
  // Must stop the test here, as the lines below index up to caches[2].
  ASSERT_EQ(caches.size(), 3u);
  EXPECT_EQ(caches[0].level, 1u);
  EXPECT_EQ(caches[0].type, platform::CacheType::Data);
  EXPECT_EQ(caches[0].sharedCpus, (Cpus{2, 3}));
  EXPECT_EQ(caches[1].type, platform::CacheType::Instruction);
  EXPECT_EQ(caches[2].level, 3u);
  EXPECT_EQ(caches[2].type, platform::CacheType::Unified);
  EXPECT_EQ(caches[2].sharedCpus.size(), 8u);
  // A processor with no folder gives an empty list.
  EXPECT_TRUE(platform::cpuCaches(9, dir.path().string()).empty());
}

// Catches taking the first processor's name, or failing on a file without one.
TEST(CpuInfo, ModelNameIsTheLastListed) {
  TempDir dir;
  writeText(dir.path() / "cpuinfo",
            "processor\t: 0\nmodel name\t: First CPU\n\nprocessor\t: 1\n"
            "model name\t:  Second CPU @ 3.0GHz \nflags\t\t: fpu\n");
  writeText(dir.path() / "empty", "processor\t: 0\n");
  // The blanks around the name are trimmed. A readable file without a name gives an empty string,
  // a missing file nullopt.
  EXPECT_EQ(platform::cpuModelName((dir.path() / "cpuinfo").string()), "Second CPU @ 3.0GHz");
  EXPECT_EQ(platform::cpuModelName((dir.path() / "empty").string()), "");
  EXPECT_EQ(platform::cpuModelName((dir.path() / "missing").string()), std::nullopt);
}

// Catches a broken sysinfo/uname wrapper on this machine.
TEST(CpuInfo, MemoryAndOsAreReported) {
  const auto memory = platform::totalMemoryBytes();
  ASSERT_TRUE(memory);
  EXPECT_GT(*memory, 1u << 20);
  const auto os = platform::osInfo();
  ASSERT_TRUE(os);
  EXPECT_EQ(os->sysname, "Linux");
  EXPECT_FALSE(os->release.empty());
}

}  // namespace
