/*
 * Validates the headers of an object's answer one after another and stops at the first that fails.
 * Parsed values are dropped, since only their form matters here. Last-Modified is read without a
 * presence test, while the others are skipped when absent; the restore header comes last, through
 * its own small parser.
 */
#include "storage/test/objectstore/object_headers.h"

#include <string>

#include "storage/test/objectstore/number_text.h"
#include "storage/test/objectstore/times.h"

namespace objectstore {

namespace {

Error invalid(std::string_view context, const Error& cause) {
  return Error::plain(std::string(context) + cause.text());
}

// ongoing-request="BOOL"[, expiry-date="HTTP-DATE"]
Status checkRestore(std::string_view value) {
  constexpr std::string_view kOngoing = "ongoing-request=\"";
  constexpr std::string_view kExpiry = ", expiry-date=\"";
  // A search rather than a prefix test, so text ahead of ongoing-request is ignored.
  std::size_t start = value.find(kOngoing);
  if (start == std::string_view::npos) return Error::plain("unexpected restore header");
  std::string_view rest = value.substr(start + kOngoing.size());
  std::size_t close = rest.find('"');
  if (close == std::string_view::npos) return Error::plain("unexpected restore header");
  if (auto ongoing = parseBoolean(rest.substr(0, close)); !ongoing) return ongoing.error();
  rest = rest.substr(close + 1);
  // With ongoing-request="true" alone, nothing follows the closing quote and the header passes
  // without a date.
  if (rest.empty()) return ok();
  if (!rest.starts_with(kExpiry) || !rest.ends_with('"')) {
    return Error::plain("unexpected restore header");
  }
  // The final 1 drops the closing quote: a 29-character date makes rest 45 long, and 45 - 15 - 1
  // gives 29 back.
  std::string_view date = rest.substr(kExpiry.size(), rest.size() - kExpiry.size() - 1);
  if (auto parsed = parseHttpDate(date); !parsed) return parsed.error();
  return ok();
}

}  // namespace

Status checkObjectHeaders(const Headers& headers) {
  if (auto date = parseHttpDate(headers.get("Last-Modified")); !date) {
    return invalid("Last-Modified time format is invalid, failed with ", date.error());
  }
  if (auto length = headers.find("Content-Length")) {
    if (auto valid = parseDecimal(*length); !valid) {
      return invalid("Content-Length is not an integer, failed with ", valid.error());
    }
  }
  if (auto expires = headers.find("Expires")) {
    if (auto date = parseHttpDate(*expires); !date) {
      return invalid("'Expiry' is not in supported format: ", date.error());
    }
  }
  if (auto count = headers.find("X-Amz-Tagging-Count")) {
    if (auto valid = parseDecimal(*count); !valid) {
      return invalid("x-amz-tagging-count is not an integer, failed with ", valid.error());
    }
  }
  if (auto restore = headers.find("X-Amz-Restore")) return checkRestore(*restore);
  return ok();
}

}  // namespace objectstore
