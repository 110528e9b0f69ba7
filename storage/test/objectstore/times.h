// Times as the store writes them: HTTP dates in answer headers, RFC 3339 date-times in listings.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "storage/test/objectstore/error.h"

namespace objectstore {

// An HTTP date in the IMF-fixdate form "Sun, 06 Nov 1994 08:49:37 GMT", also with the day of the
// month as one digit or padded with a space, or with a two-digit year (69-99 are 19xx, 00-68 are
// 20xx). Names are the three-letter English ones, case as written; the zone must be GMT; seconds
// run 0-59. The day name is not checked against the date. Every failure reads "unable to parse
// TEXT in any of the input formats: [...]" with the accepted forms named.
Result<std::chrono::sys_seconds> parseHttpDate(std::string_view text);

// An instant together with the offset from UTC in which it was written.
struct ZonedTime {
  std::chrono::sys_time<std::chrono::milliseconds> instant{};
  int offsetMinutes = 0;
};

// 0001-01-01T00:00:00 UTC, the time of an entry that carries none.
ZonedTime zeroTime();

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm)", T and Z upper case. The fraction may have
// any number of digits and is truncated to milliseconds; the offset is at most 23:59 either way.
// Errors start with the quoted text and " is not an RFC 3339 time", then name the first field that
// could not be read with the text left there, or the field out of range, or the extra text after
// the offset.
Result<ZonedTime> parseRfc3339(std::string_view text);

// "YYYY-MM-DDTHH:MM:SS" in the time's own offset, the fraction dropped, then "Z" for a zero offset
// or "+hh:mm"/"-hh:mm". For years 0 to 9999.
std::string formatRfc3339Seconds(const ZonedTime& time);

}  // namespace objectstore
