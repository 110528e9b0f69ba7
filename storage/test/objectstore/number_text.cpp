/*
 * Turns text into integers and booleans with no trimming and no partial reads: the whole text must
 * fit the form. Failures quote the text as it was passed in, sign included.
 */
#include "storage/test/objectstore/number_text.h"

#include <limits>

#include "storage/test/objectstore/quote.h"
#include "storage/test/objectstore/text.h"

namespace objectstore {

namespace {

Error notDecimal(std::string_view text) {
  return Error::plain(quoted(text) + " is not a decimal integer");
}

Error outOfRange(std::string_view text) {
  return Error::plain(quoted(text) + " is out of the 64-bit integer range");
}

}  // namespace

Result<std::int64_t> parseDecimal(std::string_view text) {
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (negative || digits.front() == '+')) digits.remove_prefix(1);
  // A sign alone, such as "-", ends here like empty text.
  if (digits.empty()) return notDecimal(text);
  // The overflow test runs before multiplying: at 1844674407370955161 a further digit 5 gives
  // exactly kMax, while 6 is refused.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (char c : digits) {
    if (!isAsciiDigit(c)) return notDecimal(text);
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Reading stops at the first digit that overflows 64 bits, before any later bad character.
    if (value > (kMax - digit) / 10) return outOfRange(text);
    value = value * 10 + digit;
  }
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  // The negative side reaches one further: "-9223372036854775808" passes, the same digits without
  // the sign do not.
  if (negative ? value > kLimit : value >= kLimit) {
    return outOfRange(text);
  }
  // Negating while unsigned avoids signed overflow for the lowest value.
  return negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
}

Result<bool> parseBoolean(std::string_view text) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) return false;
  }
  return Error::plain(quoted(text) + " is not a boolean");
}

}  // namespace objectstore
