#include "storage/test/objectstore/object_headers.h"

#include <charconv>
#include <string>

#include "storage/test/objectstore/times.h"

namespace objectstore {

namespace {

Error invalid(std::string_view context, const Error& cause) {
  return Error::plain(std::string(context) + cause.text());
}

// A decimal integer as the store's headers write it: an optional sign, then digits only.
Status checkInteger(std::string_view function, std::string_view text) {
  std::int64_t value = 0;
  std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
  auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (!digits.empty() && failure == std::errc() && end == digits.data() + digits.size())
    return ok();
  std::string reason =
      failure == std::errc::result_out_of_range ? "value out of range" : "invalid syntax";
  return Error::plain(std::string(function) + ": parsing \"" + std::string(text) + "\": " + reason);
}

// The spellings of a boolean that the store's tools write.
bool isBoolean(std::string_view text) {
  constexpr std::string_view kBooleans[] = {"1", "t", "T", "TRUE",  "true",  "True",
                                            "0", "f", "F", "FALSE", "false", "False"};
  for (std::string_view spelling : kBooleans) {
    if (text == spelling) return true;
  }
  return false;
}

// ongoing-request="BOOL"[, expiry-date="HTTP-DATE"]
Status checkRestore(std::string_view value) {
  constexpr std::string_view kOngoing = "ongoing-request=\"";
  constexpr std::string_view kExpiry = ", expiry-date=\"";
  std::size_t start = value.find(kOngoing);
  if (start == std::string_view::npos) return Error::plain("unexpected restore header");
  std::string_view rest = value.substr(start + kOngoing.size());
  std::size_t close = rest.find('"');
  if (close == std::string_view::npos) return Error::plain("unexpected restore header");
  std::string_view ongoing = rest.substr(0, close);
  if (!isBoolean(ongoing)) {
    return Error::plain("strconv.ParseBool: parsing \"" + std::string(ongoing) +
                        "\": invalid syntax");
  }
  rest = rest.substr(close + 1);
  if (rest.empty()) return ok();
  if (!rest.starts_with(kExpiry) || !rest.ends_with('"')) {
    return Error::plain("unexpected restore header");
  }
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
    if (Status valid = checkInteger("strconv.ParseInt", *length); !valid) {
      return invalid("Content-Length is not an integer, failed with ", valid.error());
    }
  }
  if (auto expires = headers.find("Expires")) {
    if (auto date = parseHttpDate(*expires); !date) {
      return invalid("'Expiry' is not in supported format: ", date.error());
    }
  }
  if (auto count = headers.find("X-Amz-Tagging-Count")) {
    if (Status valid = checkInteger("strconv.Atoi", *count); !valid) {
      return invalid("x-amz-tagging-count is not an integer, failed with ", valid.error());
    }
  }
  if (auto restore = headers.find("X-Amz-Restore")) return checkRestore(*restore);
  return ok();
}

}  // namespace objectstore
