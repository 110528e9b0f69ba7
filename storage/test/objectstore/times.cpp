// Each date form has its own reader that walks the text once, field by field.
#include "storage/test/objectstore/times.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>

#include "storage/test/objectstore/quote.h"
#include "storage/test/objectstore/text.h"

namespace objectstore {
namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;
using std::chrono::sys_days;
using std::chrono::sys_seconds;
using std::chrono::sys_time;
using std::chrono::year_month_day;

constexpr std::string_view kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::string_view kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The HTTP-date forms accepted, in the words of the error text.
constexpr std::string_view kHttpDateForms =
    "[IMF-fixdate (RFC 7231), IMF-fixdate with a one-digit day, IMF-fixdate with a space-padded "
    "day, IMF-fixdate with a two-digit year]";

struct DateFields {
  int year = 0;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millis = 0;
  int offsetMinutes = 0;
};

// A number field of a fixed width after a separator, the range it must lie in, and its names in
// the error texts.
struct NumberField {
  std::string_view separator;
  int DateFields::*value;
  std::size_t width;
  int low;
  int high;
  std::string_view name;       // "hour" in "hour out of range"
  std::string_view described;  // "a two-digit hour" in "cannot parse ... as a two-digit hour"
};

constexpr NumberField kRfc3339Fields[] = {
    {"", &DateFields::year, 4, 0, 9999, "year", "a four-digit year"},
    {"-", &DateFields::month, 2, 1, 12, "month", "a two-digit month"},
    {"-", &DateFields::day, 2, 1, 31, "day", "a two-digit day"},
    {"T", &DateFields::hour, 2, 0, 23, "hour", "a two-digit hour"},
    {":", &DateFields::minute, 2, 0, 59, "minute", "a two-digit minute"},
    {":", &DateFields::second, 2, 0, 59, "second", "a two-digit second"},
};

constexpr NumberField kHttpClockFields[] = {
    {" ", &DateFields::hour, 2, 0, 23, "hour", "a two-digit hour"},
    {":", &DateFields::minute, 2, 0, 59, "minute", "a two-digit minute"},
    {":", &DateFields::second, 2, 0, 59, "second", "a two-digit second"},
};

// The text still to read, taken from the front.
struct Cursor {
  std::string_view rest;

  bool skip(std::string_view literal) {
    if (!rest.starts_with(literal)) return false;
    rest.remove_prefix(literal.size());
    return true;
  }

  // Between `least` and `most` digits; the longest run up to `most` is taken.
  std::optional<int> digits(std::size_t least, std::size_t most) {
    std::size_t count = 0;
    int value = 0;
    while (count < most && count < rest.size() && isAsciiDigit(rest[count])) {
      value = value * 10 + (rest[count] - '0');
      ++count;
    }
    if (count < least) return std::nullopt;
    rest.remove_prefix(count);
    return value;
  }

  // The 1-based position of the name that the text starts with.
  std::optional<int> name(std::span<const std::string_view> names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (skip(names[i])) return static_cast<int>(i) + 1;
    }
    return std::nullopt;
  }
};

enum class FieldOutcome { kRead, kNoSeparator, kNoNumber, kOutOfRange };

FieldOutcome readField(Cursor& in, const NumberField& field, DateFields& fields) {
  if (!in.skip(field.separator)) return FieldOutcome::kNoSeparator;
  const auto value = in.digits(field.width, field.width);
  if (!value) return FieldOutcome::kNoNumber;
  if (*value < field.low || *value > field.high) return FieldOutcome::kOutOfRange;
  fields.*field.value = *value;
  return FieldOutcome::kRead;
}

year_month_day dateOf(const DateFields& fields) {
  return {std::chrono::year(fields.year), std::chrono::month(static_cast<unsigned>(fields.month)),
          std::chrono::day(static_cast<unsigned>(fields.day))};
}

sys_time<milliseconds> instantOf(const DateFields& fields) {
  return sys_days(dateOf(fields)) + hours(fields.hour) + minutes(fields.minute) +
         seconds(fields.second) + milliseconds(fields.millis) - minutes(fields.offsetMinutes);
}

// "Sun, 06 Nov 1994 08:49:37 GMT". The day of the month may also be one digit, or follow one
// extra space; a two-digit year goes only with a two-digit day that follows no extra space.
std::optional<DateFields> readHttpDate(std::string_view text) {
  Cursor in{text};
  DateFields fields;
  if (!in.name(kDayNames) || !in.skip(", ")) return std::nullopt;
  const bool padded = in.skip(" ");
  const std::size_t dayStart = in.rest.size();
  const auto day = in.digits(1, 2);
  if (!day || *day < 1 || *day > 31) return std::nullopt;
  const bool twoDigitDay = !padded && dayStart - in.rest.size() == 2;
  fields.day = *day;
  if (!in.skip(" ")) return std::nullopt;
  const auto month = in.name(kMonthNames);
  if (!month || !in.skip(" ")) return std::nullopt;
  fields.month = *month;
  const std::size_t yearStart = in.rest.size();
  const auto year = in.digits(2, 4);
  if (!year) return std::nullopt;
  const std::size_t yearWidth = yearStart - in.rest.size();
  if (yearWidth == 4) {
    fields.year = *year;
  } else if (yearWidth == 2 && twoDigitDay) {
    fields.year = *year + (*year >= 69 ? 1900 : 2000);
  } else {
    return std::nullopt;
  }
  for (const NumberField& field : kHttpClockFields) {
    if (readField(in, field, fields) != FieldOutcome::kRead) return std::nullopt;
  }
  if (!in.skip(" GMT") || !in.rest.empty() || !dateOf(fields).ok()) return std::nullopt;
  return fields;
}

// Digits after the seconds: the first three are the milliseconds, the rest are dropped.
void readFraction(Cursor& in, DateFields& fields) {
  if (in.rest.size() < 2 || in.rest[0] != '.' || !isAsciiDigit(in.rest[1])) return;
  in.rest.remove_prefix(1);
  int scale = 100;
  while (!in.rest.empty() && isAsciiDigit(in.rest[0])) {
    fields.millis += (in.rest[0] - '0') * scale;
    scale /= 10;
    in.rest.remove_prefix(1);
  }
}

enum class OffsetOutcome { kRead, kUnreadable, kOutOfRange };

// "Z", or a sign, two digits of hours, ":" and two digits of minutes, at most 23:59.
OffsetOutcome readOffset(Cursor& in, DateFields& fields) {
  if (in.skip("Z")) return OffsetOutcome::kRead;
  const std::string_view rest = in.rest;
  if (rest.size() < 6 || (rest[0] != '+' && rest[0] != '-') || rest[3] != ':') {
    return OffsetOutcome::kUnreadable;
  }
  Cursor hoursText{rest.substr(1, 2)};
  Cursor minutesText{rest.substr(4, 2)};
  const auto offsetHours = hoursText.digits(2, 2);
  const auto offsetMinutes = minutesText.digits(2, 2);
  if (!offsetHours || !offsetMinutes) return OffsetOutcome::kUnreadable;
  if (*offsetHours > 23 || *offsetMinutes > 59) return OffsetOutcome::kOutOfRange;
  fields.offsetMinutes = (rest[0] == '-' ? -1 : 1) * (*offsetHours * 60 + *offsetMinutes);
  in.rest.remove_prefix(6);
  return OffsetOutcome::kRead;
}

}  // namespace

Result<sys_seconds> parseHttpDate(std::string_view text) {
  if (const auto fields = readHttpDate(text)) return floor<seconds>(instantOf(*fields));
  return Error::plain("unable to parse " + std::string(text) +
                      " in any of the input formats: " + std::string(kHttpDateForms));
}

ZonedTime zeroTime() { return {sys_days(std::chrono::year(1) / std::chrono::January / 1), 0}; }

Result<ZonedTime> parseRfc3339(std::string_view text) {
  const std::string start = quoted(text) + " is not an RFC 3339 time";
  const auto cannotParse = [&](std::string_view rest, std::string_view expected) {
    return Error::plain(start + ": expected " + std::string(expected) + " at " + quoted(rest));
  };
  const auto failed = [&](const std::string& why) { return Error::plain(start + ": " + why); };

  Cursor in{text};
  DateFields fields;
  for (const NumberField& field : kRfc3339Fields) {
    switch (readField(in, field, fields)) {
      case FieldOutcome::kRead:
        break;
      case FieldOutcome::kNoSeparator:
        return cannotParse(in.rest, quoted(field.separator));
      case FieldOutcome::kNoNumber:
        return cannotParse(in.rest, field.described);
      case FieldOutcome::kOutOfRange:
        return failed(std::string(field.name) + " out of range");
    }
  }
  readFraction(in, fields);  // the seconds are the last number field
  switch (readOffset(in, fields)) {
    case OffsetOutcome::kRead:
      break;
    case OffsetOutcome::kUnreadable:
      return cannotParse(in.rest, "a zone offset (Z, +hh:mm or -hh:mm)");
    case OffsetOutcome::kOutOfRange:
      return failed("time zone offset out of range");
  }
  if (!in.rest.empty()) return failed("extra text after the offset: " + quoted(in.rest));
  if (!dateOf(fields).ok()) return failed("day out of range");
  return ZonedTime{instantOf(fields), fields.offsetMinutes};
}

std::string formatRfc3339Seconds(const ZonedTime& time) {
  // floor, not a cast: before 1970 a cast truncates toward zero and so rounds the second up.
  const sys_seconds local = floor<seconds>(time.instant) + minutes(time.offsetMinutes);
  const sys_days day = floor<days>(local);
  const year_month_day date(day);
  const std::chrono::hh_mm_ss clock(local - day);
  char text[64];
  const int length = std::snprintf(
      text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
      static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
      static_cast<int>(clock.seconds().count()));
  std::string result(text, static_cast<std::size_t>(length));
  if (time.offsetMinutes == 0) return result + "Z";
  const int offset = std::abs(time.offsetMinutes);
  std::snprintf(text, sizeof text, "%c%02d:%02d", time.offsetMinutes < 0 ? '-' : '+', offset / 60,
                offset % 60);
  return result + text;
}

}  // namespace objectstore
