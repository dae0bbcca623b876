// The one reader of numeric switches: numbers are range-checked before they
// are converted, refused ones warned about once, non-numbers left unset.
#include "runtime/number_switches.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/number_text.h"
#include "tests/support/capture_log.h"
#include "tests/support/text_files.h"

namespace {

using qvtest::captureLog;
using qvtest::countOf;

// Catches a value that wraps into range on its way to a narrower type (the
// ring of 4294967301 frames that became 5), one beyond 64 bits taken as the
// largest, a refusal without its warning or with two, and text without a
// number reported as refused.
TEST(NumberSwitches, IntegersAreCheckedBeforeConversion) {
  const struct {
    const char* text;
    int64_t min, max;
    int base;
    std::optional<int64_t> value;
    bool refused;
  } cases[] = {
      {"5", 0, 10, 10, 5, false},
      {"  +7abc", 0, 10, 10, 7, false},
      {"-3", -5, 5, 10, -3, false},
      {"4294967295", 0, UINT32_MAX, 10, 4294967295, false},
      {"4294967296", 0, UINT32_MAX, 10, std::nullopt, true},
      {"4294967301", INT32_MIN, INT32_MAX, 10, std::nullopt, true},
      {"-1", 0, UINT32_MAX, 10, std::nullopt, true},
      {"99999999999999999999999", INT64_MIN, INT64_MAX, 10, std::nullopt, true},
      {"-99999999999999999999999", INT64_MIN, INT64_MAX, 10, std::nullopt, true},
      {"9223372036854775807", INT64_MIN, INT64_MAX, 10, INT64_MAX, false},
      {"-9223372036854775808", INT64_MIN, INT64_MAX, 10, INT64_MIN, false},
      {"0x1F", 0, UINT32_MAX, 16, 0x1F, false},
      {"FFFFFFFF", 0, UINT32_MAX, 16, 0xFFFFFFFF, false},
      {"100000000", 0, UINT32_MAX, 16, std::nullopt, true},
      {"", 0, 10, 10, std::nullopt, false},
      {"soon", 0, 10, 10, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SwitchNumber<int64_t> n;
    const std::string log = captureLog([&] { n = readSwitchInteger("PSQT_TEST_N", c.text, c.min, c.max, c.base); });
    EXPECT_EQ(n.value, c.value) << c.text;
    EXPECT_EQ(n.refused, c.refused) << c.text;
    EXPECT_EQ(countOf(log, "PSQT_TEST_N: "), c.refused ? 1u : 0u) << c.text << ": " << log;
  }
}

// Catches a decimal converted although it cannot be counted (1e300 seconds
// made a negative nanosecond count), infinities and "nan" taken as numbers,
// and the range's ends refused.
TEST(NumberSwitches, DecimalsAreCheckedBeforeConversion) {
  const struct {
    const char* text;
    std::optional<double> value;
    bool refused;
  } cases[] = {
      {"2.5", 2.5, false},
      {"-1", -1.0, false},
      {"9223372036", 9223372036.0, false},
      {"1e300", std::nullopt, true},
      {"1e999", std::nullopt, true},
      {"inf", std::nullopt, true},
      {"nan", std::nullopt, true},
      {"-1e300", std::nullopt, true},
      {"x", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SwitchNumber<double> n;
    const std::string log = captureLog([&] { n = readSwitchDecimal("PSQT_TEST_D", c.text, -10, kMaxSwitchSeconds); });
    EXPECT_EQ(n.value, c.value) << c.text;
    EXPECT_EQ(n.refused, c.refused) << c.text;
    EXPECT_EQ(countOf(log, "PSQT_TEST_D: "), c.refused ? 1u : 0u) << c.text << ": " << log;
  }
}

// Catches an environment lookup that differs from the text reader, and a
// huge value echoed whole into the log.
TEST(NumberSwitches, FromTheEnvironment) {
  unsetenv("PSQT_TEST_E");
  EXPECT_EQ(integerSwitch("PSQT_TEST_E").value, std::nullopt);
  setenv("PSQT_TEST_E", "12", 1);
  EXPECT_EQ(integerSwitch("PSQT_TEST_E", 0, 20).value, 12);
  EXPECT_EQ(decimalSwitch("PSQT_TEST_E", 0, 20).value, 12.0);
  const std::string huge(5000, '9');
  setenv("PSQT_TEST_E", huge.c_str(), 1);
  const std::string log = captureLog([] { EXPECT_TRUE(integerSwitch("PSQT_TEST_E").refused); });
  EXPECT_LT(log.size(), 200u) << log;
  unsetenv("PSQT_TEST_E");
}

// Catches the switch as callers take it parting from the C library's
// reading: unset and refused are no value, given text without a number is 0.
TEST(NumberSwitches, AsRead) {
  unsetenv("PSQT_TEST_R");
  EXPECT_EQ(integerSwitch("PSQT_TEST_R").asRead(), std::nullopt);
  EXPECT_EQ(decimalSwitch("PSQT_TEST_R").asRead(), std::nullopt);
  const struct {
    const char* text;
    std::optional<int64_t> integer;
    std::optional<double> decimal;
  } cases[] = {{"", 0, 0.0}, {"soon", 0, 0.0}, {"7", 7, 7.0}, {"2.5", 2, 2.5}, {"99", std::nullopt, std::nullopt}};
  for (const auto& c : cases) {
    setenv("PSQT_TEST_R", c.text, 1);
    captureLog([&] {
      EXPECT_EQ(integerSwitch("PSQT_TEST_R", 0, 10).asRead(), c.integer) << c.text;
      EXPECT_EQ(decimalSwitch("PSQT_TEST_R", 0, 10).asRead(), c.decimal) << c.text;
    });
  }
  unsetenv("PSQT_TEST_R");
}

// Catches a list split that drops empty or last fields.
TEST(NumberSwitches, Fields) {
  EXPECT_EQ(switchFields("100,3,10"), (std::vector<std::string_view>{"100", "3", "10"}));
  EXPECT_EQ(switchFields("4,"), (std::vector<std::string_view>{"4", ""}));
  EXPECT_EQ(switchFields(""), (std::vector<std::string_view>{""}));
}

// Catches the shared reader parting from the C library's reading of a
// leading number (the settings file relies on it), or reading past it.
TEST(NumberText, LeadingNumbersAsTheCLibraryReadsThem) {
  const struct {
    const char* text;
    bool found;
    int64_t value;
    size_t length;
  } integers[] = {
      {" \t-42x", true, -42, 5}, {"+0", true, 0, 2}, {"x1", false, 0, 0}, {"-", false, 0, 0}, {"", false, 0, 0},
  };
  for (const auto& c : integers) {
    const LeadingInteger n = readLeadingInteger(c.text);
    EXPECT_EQ(n.found, c.found) << c.text;
    EXPECT_EQ(n.value, c.value) << c.text;
    EXPECT_EQ(n.length, c.length) << c.text;
    EXPECT_EQ(n.value, std::strtoll(c.text, nullptr, 10)) << c.text;
  }
  EXPECT_TRUE(readLeadingInteger("99999999999999999999").overflow);
  EXPECT_EQ(readLeadingInteger("99999999999999999999").value, INT64_MAX);
  for (const char* text : {"1.5e3x", " -0.25", "+-1", "1e-999", "1e999", ".5", "abc"}) {
    EXPECT_EQ(readLeadingDecimal<double>(text).value, std::strtod(text, nullptr)) << text;
    EXPECT_EQ(readLeadingDecimal<float>(text).value, std::strtof(text, nullptr)) << text;
  }
}

}  // namespace
