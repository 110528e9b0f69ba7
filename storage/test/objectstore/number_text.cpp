#include "storage/test/objectstore/number_text.h"

#include <limits>
#include <string>

#include "storage/test/objectstore/quote.h"

namespace objectstore {

namespace {

Error numberError(std::string_view function, std::string_view text, std::string_view reason) {
  return Error::plain("strconv." + std::string(function) + ": parsing " + quoted(text) + ": " +
                      std::string(reason));
}

}  // namespace

Result<std::int64_t> parseDecimal(std::string_view text, std::string_view function) {
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (negative || digits.front() == '+')) digits.remove_prefix(1);
  if (digits.empty()) return numberError(function, text, "invalid syntax");
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return numberError(function, text, "invalid syntax");
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Reading stops at the first digit that overflows 64 bits, before any later bad character.
    if (value > (kMax - digit) / 10) return numberError(function, text, "value out of range");
    value = value * 10 + digit;
  }
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  if (negative ? value > kLimit : value >= kLimit) {
    return numberError(function, text, "value out of range");
  }
  return negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
}

Result<bool> parseBoolean(std::string_view text) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) return false;
  }
  return numberError("ParseBool", text, "invalid syntax");
}

}  // namespace objectstore
