/*
 * Reads the number at the start of a text with std::from_chars, which accepts neither leading
 * blanks nor a plus sign. Both readers therefore strip these first, parse the unsigned rest and
 * put the sign back afterwards. A value out of range still counts as found: integers saturate,
 * decimals become an infinity or zero.
 */
#include "runtime/number_text.h"

#include <charconv>
#include <limits>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Past the leading blanks and an optional sign; whether the sign was "-".
bool skipBlanksAndSign(std::string_view& text) {
  size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  text.remove_prefix(i);
  return negative;
}

// Whether an out-of-range decimal overflows (rather than underflows): a
// positive exponent, or a non-zero digit before the point.
bool overflows(std::string_view number) {
  // With an exponent, its sign alone decides: "1e999" overflows, "1e-999" underflows.
  const size_t e = number.find_first_of("eE");
  if (e != std::string_view::npos) return e + 1 >= number.size() || number[e + 1] != '-';
  for (char c : number) {
    if (c == '.') return false;
    if (c >= '1' && c <= '9') return true;
  }
  return false;
}

}  // namespace

LeadingInteger readLeadingInteger(std::string_view text, int base) {
  // Kept from before the skip, so that the length also counts blanks, sign and prefix: " -0x1F"
  // gives 6.
  const char* const start = text.data();
  const bool negative = skipBlanksAndSign(text);
  // A bare "0x" keeps its prefix and so reads as 0 with length 1.
  if (base == 16 && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  LeadingInteger result;
  if (error == std::errc::invalid_argument) return result;
  result.found = true;
  result.length = static_cast<size_t>(end - start);
  constexpr uint64_t kMinMagnitude = uint64_t{1} << 63;  // of INT64_MIN
  if (negative) {
    result.overflow = error == std::errc::result_out_of_range || magnitude > kMinMagnitude;
    // 2^63 does not fit a positive int64_t, so it is mapped to the minimum instead of being
    // negated. With a minus it is in range; without one the same magnitude overflows.
    result.value = result.overflow || magnitude == kMinMagnitude ? std::numeric_limits<int64_t>::min()
                                                                 : -static_cast<int64_t>(magnitude);
  } else {
    result.overflow = error == std::errc::result_out_of_range || magnitude >= kMinMagnitude;
    result.value = result.overflow ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(magnitude);
  }
  return result;
}

template <class T>
LeadingDecimal<T> readLeadingDecimal(std::string_view text) {
  const bool negative = skipBlanksAndSign(text);
  LeadingDecimal<T> result;
  // A second sign ("+-1") is no number, as for the C library.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) return result;
  T value = 0;
  const char* first = text.data();
  const auto [end, error] = std::from_chars(first, first + text.size(), value, std::chars_format::general);
  if (error == std::errc::invalid_argument) return result;
  // from_chars leaves value untouched here but sets end past the whole number, so overflows() sees
  // just its characters.
  if (error == std::errc::result_out_of_range)
    value = overflows({first, static_cast<size_t>(end - first)}) ? std::numeric_limits<T>::infinity() : T{0};
  result.found = true;
  result.value = negative ? -value : value;
  return result;
}

template LeadingDecimal<float> readLeadingDecimal<float>(std::string_view);
template LeadingDecimal<double> readLeadingDecimal<double>(std::string_view);
