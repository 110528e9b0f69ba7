// parseHttpDate and parseRfc3339 on arbitrary text, and formatRfc3339Seconds on what they give.
//
// Properties: a parsed RFC 3339 value formats to a text of the form "YYYY-MM-DDTHH:MM:SS" and
// "Z" or "+hh:mm"/"-hh:mm" that parses again to the same instant cut to seconds and the same
// offset, and formats again to the same text. A parsed HTTP date is whole seconds, and written in
// RFC 3339 at offset zero it reads back as the same instant. Failures have their texts' forms.
#include "storage/test/objectstore/times.h"

#include <chrono>
#include <string>

#include "fuzz/check.h"
#include "storage/test/objectstore/quote.h"
#include "storage/test/objectstore/text.h"

using fuzz::require;
using objectstore::ZonedTime;

namespace {

using objectstore::isAsciiDigit;

// "YYYY-MM-DDTHH:MM:SS" followed by "Z" or a signed "hh:mm", digits where digits belong.
bool hasSecondsForm(std::string_view text, int offsetMinutes) {
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd";
  if (text.size() < kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] == 'd' ? !isAsciiDigit(text[i]) : text[i] != kShape[i]) return false;
  }
  const std::string_view zone = text.substr(kShape.size());
  if (offsetMinutes == 0) return zone == "Z";
  return zone.size() == 6 && zone[0] == (offsetMinutes < 0 ? '-' : '+') && isAsciiDigit(zone[1]) &&
         isAsciiDigit(zone[2]) && zone[3] == ':' && isAsciiDigit(zone[4]) && isAsciiDigit(zone[5]);
}

void checkRfc3339(std::string_view input) {
  objectstore::Result<ZonedTime> parsed = objectstore::parseRfc3339(input);
  if (!parsed) {
    require(
        parsed.error().text().starts_with(objectstore::quoted(input) + " is not an RFC 3339 time"),
        "an RFC 3339 failure starts with the quoted text");
    return;
  }
  const ZonedTime time = *parsed;
  require(time.offsetMinutes >= -(23 * 60 + 59) && time.offsetMinutes <= 23 * 60 + 59,
          "an offset is at most 23:59 either way");
  const std::string printed = objectstore::formatRfc3339Seconds(time);
  require(hasSecondsForm(printed, time.offsetMinutes), "the printed form is RFC 3339 in seconds");
  objectstore::Result<ZonedTime> again = objectstore::parseRfc3339(printed);
  require(again.ok(), "a printed time parses again");
  require(again->instant == std::chrono::floor<std::chrono::seconds>(time.instant),
          "a printed time is the same instant cut to seconds");
  require(again->offsetMinutes == time.offsetMinutes, "a printed time keeps its offset");
  require(objectstore::formatRfc3339Seconds(*again) == printed, "printing is stable");
}

void checkHttpDate(std::string_view input) {
  objectstore::Result<std::chrono::sys_seconds> parsed = objectstore::parseHttpDate(input);
  if (!parsed) {
    require(parsed.error().text().starts_with("unable to parse "),
            "an HTTP date failure names the text");
    return;
  }
  const ZonedTime utc{*parsed, 0};
  const std::string printed = objectstore::formatRfc3339Seconds(utc);
  require(hasSecondsForm(printed, 0), "an HTTP date prints as RFC 3339 in seconds");
  objectstore::Result<ZonedTime> again = objectstore::parseRfc3339(printed);
  require(again.ok() && again->instant == utc.instant && again->offsetMinutes == 0,
          "an HTTP date read back from RFC 3339 is the same instant");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text(data, size);
  checkRfc3339(input);
  checkHttpDate(input);
  return 0;
}
