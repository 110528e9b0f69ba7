// The shared text helpers: where a byte-wise rule is easy to get one byte wrong.
#include "storage/test/objectstore/text.h"

#include <gtest/gtest.h>

#include <string>

namespace objectstore {
namespace {

// Apart from the bare letter, the rows sit at limits of UTF-8. Each valid text is exactly one
// sequence, so decodeUtf8 at offset 0 and isValidUtf8 over the whole text must agree, and one flag
// serves both checks.
TEST(Utf8, SequencesAtTheEdgesOfValidity) {
  const struct {
    std::string text;
    bool valid;
    char32_t codePoint;  // of the first sequence, when valid
    // Invalid rows expect 1 however many bytes were given: F4 90 80 80 yields 1, not 4. A caller
    // that steps by width therefore moves on past a bad byte and tries the next one.
    std::size_t width;   // of the first sequence
  } cases[] = {
      {"a", true, U'a', 1},
      {"\xC2\x80", true, 0x80, 2},
      {"\xC1\xBF", false, 0, 1},  // overlong two-byte form
      {"\xE0\xA0\x80", true, 0x800, 3},
      {"\xE0\x9F\xBF", false, 0, 1},  // overlong three-byte form
      {"\xED\x9F\xBF", true, 0xD7FF, 3},
      {"\xED\xA0\x80", false, 0, 1},  // a surrogate
      {"\xF0\x90\x80\x80", true, 0x10000, 4},
      {"\xF4\x8F\xBF\xBF", true, 0x10FFFF, 4},
      {"\xF4\x90\x80\x80", false, 0, 1},  // past U+10FFFF
      {"\xF5\x80\x80\x80", false, 0, 1},
      {"\xE2\x82", false, 0, 1},  // truncated
      {"\x80", false, 0, 1},      // a continuation byte alone
  };
  for (const auto& c : cases) {
    // PrintToString escapes unprintable bytes, which keeps the trace legible for texts that are
    // not valid UTF-8.
    SCOPED_TRACE(testing::PrintToString(c.text));
    const Utf8Sequence sequence = decodeUtf8(c.text, 0);
    EXPECT_EQ(sequence.valid, c.valid);
    EXPECT_EQ(sequence.width, c.width);
    if (c.valid) {
      EXPECT_EQ(sequence.codePoint, c.codePoint);
    }
    EXPECT_EQ(isValidUtf8(c.text), c.valid);
  }
  EXPECT_TRUE(isValidUtf8(""));
  EXPECT_FALSE(isValidUtf8("ok \xE2\x80\x94 then \xFF")) << "one bad byte anywhere";
}

TEST(PercentEscape, NeedsTwoHexDigitsAfterThePercent) {
  const struct {
    std::string text;
    std::size_t at;
    int byte;  // -1: no escape
  } cases[] = {
      {"%41", 0, 0x41}, {"a%2f", 1, 0x2F}, {"%2F", 0, 0x2F}, {"%ff", 0, 0xFF},  {"%4", 0, -1},
      {"%", 0, -1},     {"%g1", 0, -1},    {"%1g", 0, -1},   {"x%41", 1, 0x41},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto escaped = percentEscape(c.text, c.at);
    // An escaped byte must widen to 0..255 to stay apart from the -1 marker: "%ff" has to give
    // 255.
    EXPECT_EQ(escaped ? int{*escaped} : -1, c.byte);
  }
}

TEST(Hex, DigitsCaseAndWidth) {
  const struct {
    std::uint64_t value;
    // A minimum width, filled with zeros on the left: 0x7 at 2 digits gives "07", while 0x123 at 2
    // keeps all three.
    int digits;
    HexCase letters;
    const char* text;
  } cases[] = {
      {0, 1, HexCase::lower, "0"},
      {0x10000, 1, HexCase::lower, "10000"},
      {0x1f, 2, HexCase::upper, "1F"},
      {0x7, 2, HexCase::lower, "07"},
      {0x2028, 4, HexCase::lower, "2028"},
      {0x1F600, 8, HexCase::lower, "0001f600"},
      {0x123, 2, HexCase::lower, "123"},  // never cut to the width
      {~std::uint64_t{0}, 1, HexCase::lower, "ffffffffffffffff"},
  };
  for (const auto& c : cases) {
    // The leading "x" shows that appendHex adds to the string instead of replacing it.
    std::string out = "x";
    appendHex(out, c.value, c.digits, c.letters);
    EXPECT_EQ(out, std::string("x") + c.text);
  }
  const unsigned char bytes[] = {0x00, 0x0a, 0xff};
  EXPECT_EQ(lowerHex(bytes, sizeof bytes), "000aff");
}

TEST(AsciiText, CaseAndTrimmingTouchOnlyTheirBytes) {
  EXPECT_EQ(asciiLower("GET /A-Z\xC3\x84"), "get /a-z\xC3\x84") << "bytes past ASCII stay";
  EXPECT_EQ(asciiUpper('a'), 'A');
  EXPECT_EQ(asciiUpper('@'), '@');
  EXPECT_EQ(trimAsciiSpace(" \t\n\r\v\fa b\f\v\r\n\t "), "a b");
  // The explicit length keeps the NUL in the view; a plain literal would end before it. NUL does
  // not count as space, so nothing is trimmed.
  EXPECT_EQ(trimAsciiSpace(std::string_view("\0a", 2)), std::string_view("\0a", 2));
  EXPECT_EQ(trimLeading("\"\"q\"", "\""), "q\"");
  EXPECT_EQ(trimTrailing(" v \r\n", " \t\r\n"), " v");
  EXPECT_EQ(trimAsciiSpace("   "), "");
}

}  // namespace
}  // namespace objectstore
