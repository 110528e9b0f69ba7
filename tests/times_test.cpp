// HTTP dates of answer headers and RFC 3339 times of listings.
#include "storage/test/objectstore/times.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace objectstore {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::sys_seconds;
using std::chrono::sys_time;

// Counts are signed, so an instant before the epoch is negative: -1 is the last second of 1969.
sys_seconds unixSeconds(long long count) { return sys_seconds(seconds(count)); }
sys_time<milliseconds> unixMillis(long long count) {
  return sys_time<milliseconds>(milliseconds(count));
}

// Covers the two-digit day, the one-digit day, the space-padded day and the two-digit year. The
// first four rows write the same instant in these four ways and so must give the same count.
TEST(ParseHttpDate, AcceptsEachForm) {
  struct Case {
    std::string text;
    sys_seconds expected;
  };
  const std::vector<Case> cases = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", unixSeconds(784111777)},
      {"Sun, 6 Nov 1994 08:49:37 GMT", unixSeconds(784111777)},
      {"Sun,  6 Nov 1994 08:49:37 GMT", unixSeconds(784111777)},
      {"Sun, 06 Nov 94 08:49:37 GMT", unixSeconds(784111777)},
      {"Mon, 06 Nov 1994 08:49:37 GMT", unixSeconds(784111777)},  // day name not cross-checked
      {"Thu, 01 Jan 1970 00:00:00 GMT", unixSeconds(0)},
      {"Wed, 31 Dec 69 23:59:59 GMT", unixSeconds(-1)},            // 69 is 1969
      {"Sat, 01 Jan 00 00:00:00 GMT", unixSeconds(946684800)},     // 00 is 2000
      {"Mon, 31 Dec 68 23:59:59 GMT", unixSeconds(3124223999)},    // 68 is 2068
      {"Thu, 29 Feb 2024 12:00:00 GMT", unixSeconds(1709208000)},  // leap day
      {"Tue, 29 Feb 2000 00:00:00 GMT", unixSeconds(951782400)},   // leap century
      {"Fri, 31 Dec 9999 23:59:59 GMT", unixSeconds(253402300799)},
      {"Sun, 19 Jan 2025 07:08:09 GMT", unixSeconds(1737270489)},
  };
  for (const Case& c : cases) {
    const auto parsed = parseHttpDate(c.text);
    // The assertion comes before value() is read and ends the test at the first row that fails,
    // with the parser's own message in the output.
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error().text();
    EXPECT_EQ(parsed.value(), c.expected) << c.text;
  }
}

TEST(ParseHttpDate, RejectsOtherTexts) {
  // Most rows spoil one part of a date that would otherwise parse: zone, length, letter case, a
  // range or a digit count. 29 Feb 1900 fails because a century is a leap year only when 400
  // divides it; the accepting table holds the counterpart in 2000.
  const std::vector<std::string> cases = {
      "",
      "garbage",
      "Sun, 06 Nov 1994 08:49:37 UTC",
      "Sun, 06 Nov 1994 08:49:37",
      "Sun, 06 Nov 1994 08:49:37 GMT ",
      "Sun, 06 Foo 1994 08:49:37 GMT",
      "Sun, 06 nov 1994 08:49:37 GMT",
      "sun, 06 Nov 1994 08:49:37 GMT",
      "Xyz, 06 Nov 1994 08:49:37 GMT",
      "Wed, 31 Apr 2025 08:49:37 GMT",
      "Sat, 29 Feb 2025 08:49:37 GMT",
      "Thu, 29 Feb 1900 08:49:37 GMT",
      "Sun, 00 Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 24:00:00 GMT",
      "Sun, 06 Nov 1994 08:60:37 GMT",
      "Sun, 06 Nov 1994 08:49:60 GMT",
      "Sun, 06 Nov 1994 8:49:37 GMT",
      "Sun, 06 Nov 1994 08:49:37.5 GMT",
      "Sun, 06 Nov 994 08:49:37 GMT",
      "Sun, 06 Nov 1994 08:49:37 +0000",
      "1994-11-06T08:49:37Z",
  };
  for (const std::string& text : cases) {
    const auto parsed = parseHttpDate(text);
    ASSERT_FALSE(parsed.ok()) << text;
    // With position 0, rfind can match only at the very start, so this is a prefix test. The
    // message repeats the input without quotes, and for the empty input two spaces meet in the
    // middle.
    EXPECT_EQ(parsed.error().text().rfind("unable to parse " + text + " in any of the input", 0),
              0u)
        << parsed.error().text();
  }
}

// Compares the whole message, so the list of forms and its order are fixed too, where the test
// above looks at the beginning alone.
TEST(ParseHttpDate, ErrorNamesTheAcceptedForms) {
  const auto parsed = parseHttpDate("Sun, 06 Nov 1994 08:49:37 UTC");
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().text(),
            "unable to parse Sun, 06 Nov 1994 08:49:37 UTC in any of the input formats: "
            "[IMF-fixdate (RFC 7231), IMF-fixdate with a one-digit day, IMF-fixdate with a "
            "space-padded day, IMF-fixdate with a two-digit year]");
}

// Parses and prints again. The offset survives the trip, the fraction is dropped, and a zero
// offset prints as Z whether it was written Z, +00:00 or -00:00. The rows before 1970 matter most:
// half a second before the epoch must print as 23:59:59, whereas cutting toward zero would move it
// to midnight of the next day.
TEST(Rfc3339, PrintsWholeSecondsInTheWrittenOffset) {
  struct Case {
    std::string text;
    std::string printed;
  };
  const std::vector<Case> cases = {
      {"2026-12-20T05:00:00Z", "2026-12-20T05:00:00Z"},
      {"2026-12-20T05:00:00.999Z", "2026-12-20T05:00:00Z"},
      {"2026-12-20T05:00:59.999999999Z", "2026-12-20T05:00:59Z"},
      {"2026-12-20T05:00:00+02:00", "2026-12-20T05:00:00+02:00"},
      {"2026-12-20T23:30:00.5-05:30", "2026-12-20T23:30:00-05:30"},
      {"2026-12-20T05:00:00-00:00", "2026-12-20T05:00:00Z"},
      {"2026-12-20T05:00:00+00:00", "2026-12-20T05:00:00Z"},
      {"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59Z"},
      {"1969-12-31T23:59:59.5+01:00", "1969-12-31T23:59:59+01:00"},
      {"2024-02-29T00:00:00+23:59", "2024-02-29T00:00:00+23:59"},
      {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z"},
      {"9999-12-31T23:59:59-23:59", "9999-12-31T23:59:59-23:59"},
      {"0001-01-01T00:00:00+01:00", "0001-01-01T00:00:00+01:00"},
  };
  for (const Case& c : cases) {
    const auto parsed = parseRfc3339(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error().text();
    EXPECT_EQ(formatRfc3339Seconds(parsed.value()), c.printed) << c.text;
  }
}

// The instant is kept in UTC and the offset beside it, in minutes. For 18:30:00.250-05:30, adding
// 5 h 30 min reaches midnight, so the instant is 250 ms after the epoch and the offset is -(5 * 60
// + 30) = -330.
TEST(Rfc3339, CutsTheInstantToMilliseconds) {
  struct Case {
    std::string text;
    long long unixMillis;
    int offsetMinutes;
  };
  const std::vector<Case> cases = {
      {"1970-01-01T00:00:00Z", 0, 0},
      {"1970-01-01T00:00:00.1Z", 100, 0},
      {"1970-01-01T00:00:00.12Z", 120, 0},
      {"1970-01-01T00:00:00.9999Z", 999, 0},  // truncated, not rounded
      {"1970-01-01T00:00:01.0009Z", 1000, 0},
      {"1969-12-31T23:59:59.5Z", -500, 0},
      {"1970-01-01T02:00:00+02:00", 0, 120},
      {"1969-12-31T18:30:00.250-05:30", 250, -330},
      {"2026-12-20T05:00:00.999Z", 1797742800999, 0},
  };
  for (const Case& c : cases) {
    const auto parsed = parseRfc3339(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error().text();
    EXPECT_EQ(parsed->instant, unixMillis(c.unixMillis)) << c.text;
    EXPECT_EQ(parsed->offsetMinutes, c.offsetMinutes) << c.text;
  }
}

TEST(Rfc3339, RejectsOtherForms) {
  // The parser wants one strict form: capital T and Z, two digits in each field after the year, a
  // colon within the offset, and a dot followed by at least one digit for a fraction. Second 60 is
  // refused, so a leap second cannot be read.
  const std::vector<std::string> cases = {
      "",
      "2026-12-20t05:00:00Z",
      "2026-12-20T05:00:00z",
      "2026-12-20 05:00:00Z",
      "2026-12-20T05:00:00",
      "2026-12-20T24:00:00Z",
      "2026-12-20T05:60:00Z",
      "2026-12-20T05:00:60Z",
      "2026-12-20T5:00:00Z",
      "2026-13-20T05:00:00Z",
      "2026-00-20T05:00:00Z",
      "2026-04-31T05:00:00Z",
      "2025-02-29T05:00:00Z",
      "2026-12-20T05:00:00.Z",
      "2026-12-20T05:00:00,5Z",
      "2026-12-20T05:00:00+2:00",
      "2026-12-20T05:00:00+0200",
      "2026-12-20T05:00:00+24:00",
      "2026-12-20T05:00:00+02:60",
      "2026-12-20T05:00:00Z ",
      "26-12-20T05:00:00Z",
      "Sun, 06 Nov 1994 08:49:37 GMT",
  };
  for (const std::string& text : cases) {
    const auto parsed = parseRfc3339(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(parsed.error().text().rfind("\"" + text + "\" is not an RFC 3339 time", 0), 0u)
        << parsed.error().text();
  }
}

// Two kinds of failure have their own wording. A text of the wrong shape is reported with what was
// expected and the rest of the input from that point: "05:00:0Z" stops at "0Z". A well-formed
// number that is too large names its field and gives no position.
TEST(Rfc3339, ErrorsNameWhatFailed) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Builds the input and its expected message from one text, so the quoted input in the message
  // cannot differ from the one parsed.
  const auto failure = [](const std::string& text, const std::string& why) {
    return Case{text, "\"" + text + "\" is not an RFC 3339 time: " + why};
  };
  // Ends in "at " because each row adds the quoted remainder; when the input is used up, that
  // remainder is an empty pair of quotes.
  const std::string kOffset = "expected a zone offset (Z, +hh:mm or -hh:mm) at ";
  const std::vector<Case> cases = {
      failure("2026-12-20t05:00:00Z", R"(expected "T" at "t05:00:00Z")"),
      failure("2026-12-20T05:00:00z", kOffset + R"("z")"),
      failure("2026-12-20T05:00:00", kOffset + R"("")"),
      failure("2026-12-20T05:00:00+2:00", kOffset + R"("+2:00")"),
      failure("2026-1-20T05:00:00Z", R"(expected a two-digit month at "1-20T05:00:00Z")"),
      failure("26-12-20T05:00:00Z", R"(expected a four-digit year at "26-12-20T05:00:00Z")"),
      failure("2026-12-20T05:00:0Z", R"(expected a two-digit second at "0Z")"),
      failure("2026-12-20T05-00:00Z", R"(expected ":" at "-00:00Z")"),
      failure("2026-12-20T24:00:00Z", "hour out of range"),
      failure("2025-02-29T05:00:00Z", "day out of range"),
      failure("2026-12-20T05:00:00+24:00", "time zone offset out of range"),
      failure("2026-12-20T05:00:00Zabc", R"(extra text after the offset: "abc")"),
  };
  for (const Case& c : cases) {
    const auto parsed = parseRfc3339(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.error().text(), c.error);
  }
}

// Rounds down, never toward zero: -1001 ms lies in second -2, which prints as 23:59:58, while
// -1000 ms is exactly second -1. An offset of -90 minutes moves the clock back to 22:30 and prints
// as -01:30, with the sign once in front of hours and minutes.
TEST(FormatRfc3339Seconds, FloorsTheInstantInItsOffset) {
  struct Case {
    long long unixMillis;
    int offsetMinutes;
    std::string printed;
  };
  const std::vector<Case> cases = {
      {0, 0, "1970-01-01T00:00:00Z"},       {1999, 0, "1970-01-01T00:00:01Z"},
      {-1, 0, "1969-12-31T23:59:59Z"},      {-1000, 0, "1969-12-31T23:59:59Z"},
      {-1001, 0, "1969-12-31T23:59:58Z"},   {0, -90, "1969-12-31T22:30:00-01:30"},
      {0, 60, "1970-01-01T01:00:00+01:00"},
  };
  for (const Case& c : cases) {
    // The braces build a ZonedTime in place: first the UTC instant, then the offset in minutes.
    EXPECT_EQ(formatRfc3339Seconds({unixMillis(c.unixMillis), c.offsetMinutes}), c.printed)
        << c.unixMillis << " ms, offset " << c.offsetMinutes;
  }
}

TEST(ZeroTime, IsYearOneInUtc) {
  EXPECT_EQ(zeroTime().instant, unixMillis(-62135596800000));
  EXPECT_EQ(zeroTime().offsetMinutes, 0);
  EXPECT_EQ(formatRfc3339Seconds(zeroTime()), "0001-01-01T00:00:00Z");
  // A default ZonedTime is the Unix epoch, not the zero time, so the two must not be swapped for
  // one another.
  EXPECT_EQ(formatRfc3339Seconds(ZonedTime{}), "1970-01-01T00:00:00Z");
}

}  // namespace
}  // namespace objectstore
