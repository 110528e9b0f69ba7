// Small text helpers shared across the client: ASCII classes, case and white space, hexadecimal
// digits,
// "%XX" escapes and UTF-8 sequences. Every rule here is byte-wise ASCII: no locale applies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace objectstore {

// The six ASCII white-space bytes: space, tab, line feed, carriage return, vertical tab, form feed.
inline constexpr std::string_view kAsciiSpace = " \t\n\r\v\f";

inline bool isAsciiSpace(char c) { return kAsciiSpace.find(c) != std::string_view::npos; }

// The text without the bytes of `set` at its start, at its end, or at both ends.
inline std::string_view trimLeading(std::string_view text, std::string_view set) {
  while (!text.empty() && set.find(text.front()) != std::string_view::npos) text.remove_prefix(1);
  return text;
}
inline std::string_view trimTrailing(std::string_view text, std::string_view set) {
  while (!text.empty() && set.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
  return text;
}
inline std::string_view trimAsciiSpace(std::string_view text) {
  return trimTrailing(trimLeading(text, kAsciiSpace), kAsciiSpace);
}

// "A" to "Z" become "a" to "z" and the other way round; every other byte stays.
inline char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
inline char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
inline std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = asciiLower(c);
  return out;
}

inline bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool isAsciiAlphanumeric(char c) { return isAsciiLetter(c) || isAsciiDigit(c); }
// Whether every byte is an ASCII digit; an empty text holds none that is not.
inline bool allAsciiDigits(std::string_view text) {
  for (char c : text) {
    if (!isAsciiDigit(c)) return false;
  }
  return true;
}

// The system's reason for an errno value, in lower case: "connection refused".
std::string errnoReason(int error);

enum class HexCase { lower, upper };

// Appends value in hexadecimal, at least `digits` digits long (leading zeros fill the rest).
inline void appendHex(std::string& out, std::uint64_t value, int digits = 1,
                      HexCase letters = HexCase::lower) {
  const std::string_view alphabet =
      letters == HexCase::lower ? "0123456789abcdef" : "0123456789ABCDEF";
  int count = 1;
  while (count < 16 && (value >> (4 * count)) != 0) ++count;
  if (count < digits) count = digits;
  for (int shift = (count - 1) * 4; shift >= 0; shift -= 4) out += alphabet[(value >> shift) & 0xF];
}

// Two lower-case hexadecimal digits per byte.
inline std::string lowerHex(const unsigned char* bytes, std::size_t size) {
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) appendHex(out, bytes[i], 2);
  return out;
}

inline bool isHexDigit(char c) {
  return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// The value of a hexadecimal digit (isHexDigit(c) holds).
inline int hexDigitValue(char c) { return c <= '9' ? c - '0' : asciiLower(c) - 'a' + 10; }

// The byte of the "%XX" escape at text[at] (a "%"), or none when two hexadecimal digits do not
// follow it.
inline std::optional<unsigned char> percentEscape(std::string_view text, std::size_t at) {
  if (at + 2 >= text.size() || !isHexDigit(text[at + 1]) || !isHexDigit(text[at + 2])) {
    return std::nullopt;
  }
  return static_cast<unsigned char>(hexDigitValue(text[at + 1]) * 16 + hexDigitValue(text[at + 2]));
}

// One UTF-8 sequence. A sequence is valid when it is the shortest form of a code point up to
// U+10FFFF that is not a surrogate; an invalid or truncated one counts as one byte.
struct Utf8Sequence {
  char32_t codePoint = 0;
  std::size_t width = 1;
  bool valid = false;
};

// The sequence that starts at text[at] (at < text.size()).
Utf8Sequence decodeUtf8(std::string_view text, std::size_t at);

// Whether every byte of the text belongs to a valid sequence.
bool isValidUtf8(std::string_view text);

}  // namespace objectstore
