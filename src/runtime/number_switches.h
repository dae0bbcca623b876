#pragma once
// The one reader of numeric switches (PSQT_ environment variables, and the
// numbers inside list-valued ones). A number is range-checked before it is
// converted: one outside [min, max], or beyond 64 bits, is refused with one
// warning naming the switch, and the caller treats the switch as unset.
// Text without a leading number is no value, without a word (as the C
// library reads it, such a value counts as 0). Any thread.
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

template <class T>
struct SwitchNumber {
  std::optional<T> value;  // none: unset, no leading number, or refused
  bool given = false;      // there was text, even without a number
  bool refused = false;    // out of range: logged; the switch is to be ignored
  size_t length = 0;       // characters read (integers): where a list goes on

  // The switch as its callers take it: none when unset or refused; text
  // without a number reads as 0, as the C library reads it.
  std::optional<T> asRead() const {
    if (!given || refused) return std::nullopt;
    return value.value_or(0);
  }
};

// `text` as a value (or one field) of the switch `name`.
SwitchNumber<int64_t> readSwitchInteger(const char* name, std::string_view text, int64_t min, int64_t max,
                                        int base = 10);
// Refuses infinities and "nan" as well.
SwitchNumber<double> readSwitchDecimal(const char* name, std::string_view text, double min, double max);

// The switch from the environment; unset gives no value. Without a range,
// any number the type holds.
SwitchNumber<int64_t> integerSwitch(const char* name, int64_t min = std::numeric_limits<int64_t>::min(),
                                    int64_t max = std::numeric_limits<int64_t>::max(), int base = 10);
SwitchNumber<double> decimalSwitch(const char* name, double min = -std::numeric_limits<double>::max(),
                                   double max = std::numeric_limits<double>::max());

// The fields of a list value ("100,3,10"), split at `separator`.
std::vector<std::string_view> switchFields(std::string_view text, char separator = ',');

// The longest time in whole seconds that steady-clock nanoseconds can count.
inline constexpr int64_t kMaxSwitchSeconds = std::numeric_limits<int64_t>::max() / 1'000'000'000;
// Every finite float: for decimal switches kept in a float.
inline constexpr double kMaxSwitchFloat = std::numeric_limits<float>::max();
