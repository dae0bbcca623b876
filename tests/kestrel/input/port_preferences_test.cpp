// controller_ports.dat and the identity match that port assignment uses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kestrel/config.h"
#include "kestrel/input/gamepad.h"
#include "tests/kestrel/gfx/gpu_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_files.h"

namespace {

using namespace kestrel::gamepad;
using kestrel_test::LogCapture;

// USB GUIDs as SDL forms them: bus, crc, vendor, 0, product, 0, version, driver.
const std::string kPadA = "030000005e0400008e02000000000000";   // 045E:028E
const std::string kPadA2 = "05000000" "5e04" "0000" "8e02" "0000" "01000000";  // same ids over Bluetooth
const std::string kPadB = "030000004c050000cc09000000000000";   // 054C:09CC
// The vendor and product fields are zero here, so only the whole GUID can identify the device. The
// table expects 2 for the identical GUID and 0 for one that differs in its last byte, even with
// equal serials.
const std::string kNoIds = "0300000000000000000000000000af00";

struct MatchCase {
  Identity stored, candidate;
  // Expected strength: 2 for the same GUID when the stored serial is empty or equal, 1 for another
  // GUID with the same nonzero vendor and product and an equal, non-empty serial, 0 for the rest.
  int match;
};

// Catches a model match that ignores a stored serial, a serial match across
// different devices, and serials compared before normalising.
TEST(PortPreferences, IdentityMatch) {
  // Normalising lowers the case and drops the separators, so differently formatted serials compare
  // equal.
  EXPECT_EQ(normalize_serial("AB-CD:EF"), "abcdef");
  EXPECT_EQ(normalize_serial(""), "");
  const MatchCase cases[] = {
      {{"", ""}, {kPadA, ""}, 0},
      {{kPadA, ""}, {kPadA, "123"}, 2},
      {{kPadA, "abcdef"}, {kPadA, "AB-CD:EF"}, 2},
      {{kPadA, "abcdef"}, {kPadA, "abcdeg"}, 0},
      {{kPadA, "abcdef"}, {kPadA, ""}, 0},
      {{kPadA, "abcdef"}, {kPadA2, "ab:cd:ef"}, 1},
      {{kPadA, ""}, {kPadA2, ""}, 0},
      {{kPadA, "abcdef"}, {kPadB, "abcdef"}, 0},
      {{kNoIds, "abcdef"}, {kNoIds + "", "abcdef"}, 2},
      {{kNoIds, "abcdef"}, {"0300000000000000000000000000af01", "abcdef"}, 0},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.stored.guid + "/" + c.stored.serial + " vs " + c.candidate.guid + "/" + c.candidate.serial);
    EXPECT_EQ(match_identity(c.stored, c.candidate), c.match);
  }
}

// The explicit length keeps zero bytes, at which a plain conversion from `const char*` would stop.
std::string bytes4(const char* b) { return std::string(b, 4); }
// Copies the integer's memory as it lies, so the little-endian result relies on a little-endian
// host.
std::string le32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string str(const std::string& s) { return le32(static_cast<uint32_t>(s.size())) + s; }
// One kind byte, then two strings, each a 32-bit length and its bytes without a terminator.
// `entry(0)` is thus 1 + 4 + 4 = 9 bytes.
std::string entry(uint8_t kind, const std::string& guid = "", const std::string& serial = "") {
  return std::string(1, static_cast<char>(kind)) + str(guid) + str(serial);
}

class PortPreferenceFile : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = dir_.path().string();
    // The config holds a bare pointer into `folder_`, so the string must stay unchanged until
    // TearDown clears the pointer.
    kestrel::library_config().configPath = folder_.c_str();
    LogCapture::get().clear();
    kestrel::log_config() = {0, LogCapture::record};
    reset_port_preferences();
  }
  void TearDown() override {
    kestrel::library_config().configPath = nullptr;
    kestrel::log_config() = {};
    reset_port_preferences();
  }
  // Changes the disk only. A test that has already loaded a file also calls
  // reset_port_preferences(), so that the next query reads the new bytes.
  void write(const std::string& bytes) { qvtest::writeText(dir_.path() / "controller_ports.dat", bytes); }
  // One digit per port, port 0 first: "2100" means kind 2 on port 0 and kind 1 on port 1.
  std::string kinds() {
    ensure_port_preferences();
    std::string k;
    for (uint32_t port = 0; port < 4; ++port) k += std::to_string(port_preference(port).kind);
    return k;
  }
  // Calls no ensure_port_preferences(): after a reset, default_rumble() has to load the file by
  // itself.
  std::string rumble() {
    uint16_t low = 0, high = 0;
    default_rumble(&low, &high);
    return std::to_string(low) + "/" + std::to_string(high);
  }
  qvtest::TempDir dir_;
  std::string folder_;
};

// Catches version 2 refused or given intensities it does not hold.
TEST_F(PortPreferenceFile, VersionsTwoAndThreeAreRead) {
  // Version 2 ends after the four entries, so both intensities fall back to 32768.
  write("CPRT" + le32(2) + entry(2, kPadA, "s1") + entry(1) + entry(0) + entry(0));
  ensure_port_preferences();
  EXPECT_EQ(kinds(), "2100");
  EXPECT_EQ(port_preference(0).identity.serial, "s1");
  EXPECT_EQ(rumble(), "32768/32768");
  reset_port_preferences();
  // The low intensity comes first, each as 16 bits little endian: 34 12 is 0x1234 = 4660 and 78 56
  // is 0x5678 = 22136.
  write("CPRT" + le32(3) + entry(0) + entry(0) + entry(2, kPadB) + entry(0) + "\x34\x12\x78\x56");
  EXPECT_EQ(rumble(), "4660/22136");
  EXPECT_EQ(kinds(), "0020");
  EXPECT_FALSE(LogCapture::get().contains("Ignoring"));
}

// Catches a partly read file that is partly used.
TEST_F(PortPreferenceFile, InvalidFilesAreIgnoredWhole) {
  const std::string good = "CPRT" + le32(3) + entry(2, kPadA) + entry(1) + entry(0) + entry(0) + bytes4("\0\0\0\0");
  // In order: wrong magic, unknown version, kind 3 on the third port, a 257-byte string, the last
  // byte cut off, and a file shorter than the magic. The kind 3 row has two valid entries before
  // it, which must not survive either.
  const std::string cases[] = {
      "CPRX" + good.substr(4),
      "CPRT" + le32(4) + good.substr(8),
      "CPRT" + le32(3) + entry(2, kPadA) + entry(1) + entry(3) + entry(0) + bytes4("\0\0\0\0"),
      "CPRT" + le32(3) + entry(2, std::string(256, 'g')).substr(0, 1) + le32(257) + std::string(257, 'g') + str(""),
      good.substr(0, good.size() - 1),
      "CP",
  };
  // Loading the good file first proves that the base is valid, and leaves non-zero kinds that
  // would show if a refused file kept old state.
  write(good);
  EXPECT_EQ(kinds(), "2100");
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(bytes.size());
    reset_port_preferences();
    LogCapture::get().clear();
    write(bytes);
    EXPECT_EQ(kinds(), "0000");
    EXPECT_EQ(rumble(), "32768/32768");
    EXPECT_TRUE(LogCapture::get().contains("Ignoring invalid controller port preference file '" + folder_));
  }
}

// Catches a damaged file written over without a copy: it is kept as
// ".corrupt" before the next save replaces it.
TEST_F(PortPreferenceFile, ADamagedFileIsKeptBeforeItIsRewritten) {
  write("CPRX damaged");
  // This query triggers the load, and the load alone makes the copy; no save has happened yet.
  EXPECT_EQ(kinds(), "0000");
  EXPECT_EQ(qvtest::readText(dir_.path() / "controller_ports.dat.corrupt"), "CPRX damaged");
  set_default_rumble(5, 6);  // saves
  EXPECT_EQ(qvtest::readText(dir_.path() / "controller_ports.dat").substr(0, 4), "CPRT");
  EXPECT_EQ(qvtest::readText(dir_.path() / "controller_ports.dat.corrupt"), "CPRX damaged");
}

// Catches a longest string the reader refuses back, and a save that is not
// version 3 with the intensities.
TEST_F(PortPreferenceFile, SavedPreferencesReadBack) {
  write("CPRT" + le32(3) + entry(2, kPadA, std::string(256, 's')) + entry(0) + entry(0) + entry(0) + bytes4("\1\0\2\0"));
  EXPECT_EQ(rumble(), "1/2");
  EXPECT_EQ(kinds(), "2000");
  // Changing the rumble rewrites the whole file, so the 256-byte serial has to pass through the
  // writer as well.
  set_default_rumble(5, 6);  // saves
  const std::string saved = qvtest::readText(dir_.path() / "controller_ports.dat");
  EXPECT_EQ(saved.substr(0, 8), "CPRT" + le32(3));
  EXPECT_EQ(saved.substr(saved.size() - 4), std::string("\5\0\6\0", 4));
  // Drops the values in memory, so the checks below see what the file holds.
  reset_port_preferences();
  ensure_port_preferences();
  EXPECT_EQ(port_preference(0).identity.serial, std::string(256, 's'));
  EXPECT_EQ(rumble(), "5/6");
}

}  // namespace
