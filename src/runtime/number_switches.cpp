/*
 * Turns switch text into numbers that are known to lie within the caller's limits. The environment
 * readers fetch the text and pass it to the text readers, which parse the leading number, word a
 * refusal if it does not fit, and leave the warning and the result to one shared helper. No state
 * is kept between calls.
 */
#include "runtime/number_switches.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/log.h"
#include "runtime/number_text.h"

namespace {

// The value, or none with one warning when `refusal` says why it is refused.
template <class T>
SwitchNumber<T> checked(const char* name, std::string_view text, T value, const char* refusal) {
  // An empty refusal means the value is accepted.
  if (!*refusal) return {.value = value, .given = true};
  logMessage(kLogWarn, "%s: %s %s; the switch is ignored", name, logExcerpt(text).c_str(), refusal);
  return {.value = std::nullopt, .given = true, .refused = true};
}

}  // namespace

SwitchNumber<int64_t> readSwitchInteger(const char* name, std::string_view text, int64_t min, int64_t max,
                                        int base) {
  const LeadingInteger number = readLeadingInteger(text, base);
  // Given but not refused, so asRead turns it into 0.
  if (!number.found) return {.value = std::nullopt, .given = true};
  char refusal[64] = "";
  // With the default limits no 64-bit value lies outside the range, so overflow is tested
  // separately and the value's sign picks the side. For limits 0 to 100, -5 "is below 0" and 101
  // "is above 100".
  if (number.value < min || (number.overflow && number.value < 0)) {
    std::snprintf(refusal, sizeof refusal, "is below %" PRId64, min);
  } else if (number.value > max || number.overflow) {
    std::snprintf(refusal, sizeof refusal, "is above %" PRId64, max);
  }
  SwitchNumber<int64_t> result = checked(name, text, number.value, refusal);
  // Set for refused numbers too, so a list reader can still step past them.
  result.length = number.length;
  return result;
}

SwitchNumber<double> readSwitchDecimal(const char* name, std::string_view text, double min, double max) {
  const LeadingDecimal<double> number = readLeadingDecimal<double>(text);
  if (!number.found) return {.value = std::nullopt, .given = true};
  char refusal[64] = "";
  // This must come first: NaN compares false with both limits and would otherwise be accepted.
  if (!std::isfinite(number.value)) {
    std::snprintf(refusal, sizeof refusal, "is not a finite number");
  } else if (number.value < min) {
    std::snprintf(refusal, sizeof refusal, "is below %.10g", min);
  } else if (number.value > max) {
    std::snprintf(refusal, sizeof refusal, "is above %.10g", max);
  }
  return checked(name, text, number.value, refusal);
}

SwitchNumber<int64_t> integerSwitch(const char* name, int64_t min, int64_t max, int base) {
  const char* text = std::getenv(name);
  // An unset variable leaves given false; an empty one still goes to the reader.
  if (!text) return {};
  return readSwitchInteger(name, text, min, max, base);
}

SwitchNumber<double> decimalSwitch(const char* name, double min, double max) {
  const char* text = std::getenv(name);
  if (!text) return {};
  return readSwitchDecimal(name, text, min, max);
}

// The fields are views into text, so its characters must outlive them. Empty fields are kept:
// "100,,10" gives three, "5," gives "5" and an empty one, and empty text gives one empty field.
std::vector<std::string_view> switchFields(std::string_view text, char separator) {
  std::vector<std::string_view> fields;
  while (true) {
    const size_t end = text.find(separator);
    fields.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return fields;
    text.remove_prefix(end + 1);
  }
}
