#include "kestrel/card/gci_name.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace kestrel::card {
namespace {

// Catches a wrong part order, a missed unsafe character or a bad length rule.
TEST(GciName, BuildsFromParts) {
  EXPECT_EQ(gci_file_name("GAME", "01", "save1"), "01-GAME-save1.gci");
  EXPECT_EQ(gci_file_name("GAME", "01", "sa:ve"), "01-GAME-sa_ve.gci");
  EXPECT_EQ(gci_file_name("GAME", "01", "<>:\"/\\|?*\x01"), "01-GAME-__________.gci");
  EXPECT_EQ(gci_file_name("GAME", "01", "caf\xC3\xA9"), "01-GAME-caf\xC3\xA9.gci");
  EXPECT_EQ(gci_file_name("GAME", "01", ""), "01-GAME-.gci");
  EXPECT_EQ(gci_file_name("GAME", "01", std::string(32, 'x')), "01-GAME-" + std::string(32, 'x') + ".gci");
  EXPECT_EQ(gci_file_name("GAME", "01", std::string(33, 'x')), "");
  EXPECT_EQ(gci_file_name("GAM", "01", "s"), "");
  EXPECT_EQ(gci_file_name("GAME", "1", "s"), "");
  EXPECT_EQ(gci_file_name(std::string("GA\0E", 4), "01", "s"), "");
  EXPECT_EQ(gci_file_name("GAME", "01", std::string("a\0b", 3)), "");
}

// Catches accepting names a save could not have been written under.
TEST(GciName, CanonicalNames) {
  EXPECT_TRUE(is_canonical_gci_name("01-GAME-save1.gci"));
  EXPECT_TRUE(is_canonical_gci_name("01-GAME-sa_ve.gci"));
  EXPECT_FALSE(is_canonical_gci_name("01-GAME-save1.GCI"));
  EXPECT_FALSE(is_canonical_gci_name("01_GAME-save1.gci"));
  EXPECT_FALSE(is_canonical_gci_name("01-GAME-sa:ve.gci"));
  EXPECT_FALSE(is_canonical_gci_name("01-GAME-.gci"));  // 12 bytes: below the shortest
  EXPECT_FALSE(is_canonical_gci_name("01-GAME-save1.gci.tmp-42"));
  EXPECT_TRUE(is_canonical_gci_name("01-GAME-" + std::string(32, 'x') + ".gci"));
  EXPECT_FALSE(is_canonical_gci_name("01-GAME-" + std::string(33, 'x') + ".gci"));
}

// Catches overruns of the caller's buffer and a wrong needed size.
TEST(GciName, SdkNameIntoBuffer) {
  char buffer[32];
  std::memset(buffer, 'z', sizeof buffer);
  EXPECT_EQ(CARDGetGciFileName("GAME", "01", "save1", buffer, 17), 18u);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(CARDGetGciFileName("GAME", "01", "save1", buffer, 18), 18u);
  EXPECT_STREQ(buffer, "01-GAME-save1.gci");
  EXPECT_EQ(CARDGetGciFileName("GAME", "01", "save1", nullptr, 0), 18u);
  EXPECT_EQ(CARDGetGciFileName("GAME", nullptr, "save1", buffer, 32), 0u);
  EXPECT_EQ(CARDGetGciFileName("GAMES", "01", "save1", buffer, 32), 0u);
  EXPECT_STREQ(buffer, "");
}

}  // namespace
}  // namespace kestrel::card
