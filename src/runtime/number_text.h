#pragma once
// The number a text begins with, read as the C library's strtoll and strtof /
// strtod read it (leading blanks, an optional sign, digits; decimals also
// "inf" and "nan"), but independent of the C locale and without wrapping: the
// one reader under the settings file and the numeric switches. Any thread.
#include <cstddef>
#include <cstdint>
#include <string_view>

struct LeadingInteger {
  bool found = false;     // digits were there
  bool overflow = false;  // beyond 64 bits: value is saturated
  int64_t value = 0;      // 0 without digits
  size_t length = 0;      // characters read, blanks and sign included; 0 without digits
};
// `base` 10 or 16; base 16 also takes a "0x" or "0X" prefix.
LeadingInteger readLeadingInteger(std::string_view text, int base = 10);

template <class T>
struct LeadingDecimal {
  bool found = false;  // a number was there
  T value = 0;         // 0 without one; beyond the type: an infinity, or 0 below its smallest
};
// T is float or double.
template <class T>
LeadingDecimal<T> readLeadingDecimal(std::string_view text);
