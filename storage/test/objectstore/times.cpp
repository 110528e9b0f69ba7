// Both date forms are read by one small interpreter of Go-style layouts, so that the layouts named
// in the error texts are exactly the ones accepted.
#include "storage/test/objectstore/times.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <utility>
#include <variant>

#include "storage/test/objectstore/quote.h"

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

enum class Kind {
  kLiteral,
  kDayName,
  kMonthName,
  kYear,
  kShortYear,
  kMonth,
  kZeroDay,
  kSpaceDay,
  kDay,
  kHour,
  kMinute,
  kSecond,
  kOffset,
};

struct Element {
  std::string_view text;
  Kind kind;
};

// "2006" before "2", so that the longer token wins.
constexpr Element kTokens[] = {
    {"Z07:00", Kind::kOffset}, {"2006", Kind::kYear},   {"Mon", Kind::kDayName},
    {"Jan", Kind::kMonthName}, {"01", Kind::kMonth},    {"02", Kind::kZeroDay},
    {"04", Kind::kMinute},     {"05", Kind::kSecond},   {"06", Kind::kShortYear},
    {"15", Kind::kHour},       {"_2", Kind::kSpaceDay}, {"2", Kind::kDay},
};

constexpr std::string_view kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::string_view kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr std::string_view kHttpLayouts[] = {
    "Mon, 02 Jan 2006 15:04:05 GMT",
    "Mon, 2 Jan 2006 15:04:05 GMT",
    "Mon, _2 Jan 2006 15:04:05 GMT",
    "Mon, 02 Jan 06 15:04:05 GMT",
};
constexpr std::string_view kRfc3339Layout = "2006-01-02T15:04:05Z07:00";

std::optional<Element> tokenAt(std::string_view layout) {
  for (const Element& token : kTokens) {
    if (layout.starts_with(token.text)) return token;
  }
  return std::nullopt;
}

// The layout's next element: a token, or the literal text up to the next token.
Element nextElement(std::string_view layout) {
  if (const auto token = tokenAt(layout)) return *token;
  std::size_t end = 1;
  while (end < layout.size() && !tokenAt(layout.substr(end))) ++end;
  return {layout.substr(0, end), Kind::kLiteral};
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Between `least` and `most` digits from the front of `rest`.
std::optional<int> takeNumber(std::string_view& rest, std::size_t least, std::size_t most) {
  std::size_t count = 0;
  int value = 0;
  while (count < most && count < rest.size() && isDigit(rest[count])) {
    value = value * 10 + (rest[count] - '0');
    ++count;
  }
  if (count < least) return std::nullopt;
  rest.remove_prefix(count);
  return value;
}

// The 1-based position of the name that `rest` starts with.
std::optional<int> takeName(std::string_view& rest, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (rest.starts_with(names[i])) {
      rest.remove_prefix(names[i].size());
      return static_cast<int>(i) + 1;
    }
  }
  return std::nullopt;
}

struct Fields {
  int year = 0;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millis = 0;
  int offsetMinutes = 0;
};

// Why a text does not fit a layout: the element it failed at with the text left there, or, when
// the form fits, a message (a field out of range, extra text).
struct Mismatch {
  std::string_view valueElement;
  std::string_view layoutElement;
  std::string message;
};

// Digits after the seconds: the first three are the milliseconds, the rest are dropped.
void takeFraction(std::string_view& rest, Fields& fields) {
  if (rest.size() < 2 || rest[0] != '.' || !isDigit(rest[1])) return;
  rest.remove_prefix(1);
  int scale = 100;
  while (!rest.empty() && isDigit(rest[0])) {
    fields.millis += (rest[0] - '0') * scale;
    scale /= 10;
    rest.remove_prefix(1);
  }
}

std::optional<Mismatch> readElement(const Element& element, std::string_view& rest, Fields& fields,
                                    bool fraction) {
  const std::string_view start = rest;
  const Mismatch bad{start, element.text, {}};
  // A number of `least` to `most` digits within [low, high], named `field` when out of range.
  const auto number = [&](int& out, std::size_t least, std::size_t most, int low, int high,
                          const char* field) -> std::optional<Mismatch> {
    const auto value = takeNumber(rest, least, most);
    if (!value) return bad;
    if (*value < low || *value > high) {
      return Mismatch{start, element.text, std::string(field) + " out of range"};
    }
    out = *value;
    return std::nullopt;
  };
  switch (element.kind) {
    case Kind::kLiteral:
      if (!rest.starts_with(element.text)) return bad;
      rest.remove_prefix(element.text.size());
      return std::nullopt;
    case Kind::kDayName:
      if (!takeName(rest, kDayNames)) return bad;
      return std::nullopt;
    case Kind::kMonthName:
      if (const auto month = takeName(rest, kMonthNames)) {
        fields.month = *month;
        return std::nullopt;
      }
      return bad;
    case Kind::kYear:
      return number(fields.year, 4, 4, 0, 9999, "year");
    case Kind::kShortYear:
      if (auto mismatch = number(fields.year, 2, 2, 0, 99, "year")) return mismatch;
      fields.year += fields.year >= 69 ? 1900 : 2000;
      return std::nullopt;
    case Kind::kMonth:
      return number(fields.month, 2, 2, 1, 12, "month");
    case Kind::kZeroDay:
      return number(fields.day, 2, 2, 1, 31, "day");
    case Kind::kSpaceDay:
      if (rest.starts_with(' ')) rest.remove_prefix(1);
      return number(fields.day, 1, 2, 1, 31, "day");
    case Kind::kDay:
      return number(fields.day, 1, 2, 1, 31, "day");
    case Kind::kHour:
      return number(fields.hour, 2, 2, 0, 23, "hour");
    case Kind::kMinute:
      return number(fields.minute, 2, 2, 0, 59, "minute");
    case Kind::kSecond:
      if (auto mismatch = number(fields.second, 2, 2, 0, 59, "second")) return mismatch;
      if (fraction) takeFraction(rest, fields);
      return std::nullopt;
    case Kind::kOffset: {
      if (rest.starts_with('Z')) {
        rest.remove_prefix(1);
        return std::nullopt;
      }
      if (rest.size() < 6 || (rest[0] != '+' && rest[0] != '-') || rest[3] != ':') return bad;
      const int sign = rest[0] == '-' ? -1 : 1;
      std::string_view hh = rest.substr(1, 2);
      std::string_view mm = rest.substr(4, 2);
      const auto offsetHours = takeNumber(hh, 2, 2);
      const auto offsetMinutes = takeNumber(mm, 2, 2);
      if (!offsetHours || !offsetMinutes) return bad;
      if (*offsetHours > 23 || *offsetMinutes > 59) {
        return Mismatch{start, element.text, "time zone offset out of range"};
      }
      fields.offsetMinutes = sign * (*offsetHours * 60 + *offsetMinutes);
      rest.remove_prefix(6);
      return std::nullopt;
    }
  }
  return bad;
}

year_month_day dateOf(const Fields& fields) {
  return {std::chrono::year(fields.year), std::chrono::month(static_cast<unsigned>(fields.month)),
          std::chrono::day(static_cast<unsigned>(fields.day))};
}

std::variant<Fields, Mismatch> parseLayout(std::string_view layout, std::string_view value,
                                           bool fraction) {
  Fields fields;
  std::string_view rest = value;
  while (!layout.empty()) {
    const Element element = nextElement(layout);
    layout.remove_prefix(element.text.size());
    if (auto mismatch = readElement(element, rest, fields, fraction)) return *std::move(mismatch);
  }
  if (!rest.empty()) return Mismatch{rest, {}, "extra text: " + quoted(rest)};
  if (!dateOf(fields).ok()) return Mismatch{{}, {}, "day out of range"};
  return fields;
}

sys_time<milliseconds> instantOf(const Fields& fields) {
  return sys_days(dateOf(fields)) + hours(fields.hour) + minutes(fields.minute) +
         seconds(fields.second) + milliseconds(fields.millis) - minutes(fields.offsetMinutes);
}

}  // namespace

Result<sys_seconds> parseHttpDate(std::string_view text) {
  std::string formats;
  for (const std::string_view layout : kHttpLayouts) {
    const auto parsed = parseLayout(layout, text, false);
    if (const Fields* fields = std::get_if<Fields>(&parsed)) {
      return floor<seconds>(instantOf(*fields));
    }
    if (!formats.empty()) formats += ", ";
    formats += layout;
  }
  return Error::plain("unable to parse " + std::string(text) + " in any of the input formats: [" +
                      formats + "]");
}

ZonedTime zeroTime() { return {sys_days(std::chrono::year(1) / std::chrono::January / 1), 0}; }

Result<ZonedTime> parseRfc3339(std::string_view text) {
  const auto parsed = parseLayout(kRfc3339Layout, text, true);
  if (const Fields* fields = std::get_if<Fields>(&parsed)) {
    return ZonedTime{instantOf(*fields), fields->offsetMinutes};
  }
  const Mismatch& mismatch = std::get<Mismatch>(parsed);
  std::string message = "parsing time " + quoted(text);
  if (mismatch.message.empty()) {
    message += " as " + quoted(kRfc3339Layout) + ": cannot parse " + quoted(mismatch.valueElement) +
               " as " + quoted(mismatch.layoutElement);
  } else {
    message += ": " + mismatch.message;
  }
  return Error::plain(std::move(message));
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
