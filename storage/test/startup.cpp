/*
 * Turns environment variables into the run's raw settings and checks three of them. readConfig
 * only copies text; tlsSwitch, siteName and deadlineSeconds each take one of those texts later and
 * return either a usable value or an error that names the variable and quotes what was set.
 * Variables are looked up only through the Environment passed in, so a caller can supply its own
 * lookup.
 */
#include "storage/test/startup.h"

#include <array>

#include "storage/test/lines.h"
#include "storage/test/objectstore/quote.h"
#include "storage/test/objectstore/text.h"

namespace smoke {

// Built by a call during static initialisation, so code that runs before main in another source
// file must not rely on it being filled in yet.
const std::string kConfigMissingLine = errorLine(
    "config missing", "MINIO_ROOT_USER / MINIO_ROOT_PASSWORD not set (source logging/.env)");

std::string getenv(const Environment& environment, std::string_view key,
                   std::string_view fallback) {
  // An empty value counts as unset: "MINIO_ENDPOINT=" gives the fallback, just as leaving the
  // variable out does.
  std::optional<std::string> value = environment(key);
  if (!value || value->empty()) return std::string(fallback);
  return std::move(*value);
}

Config readConfig(const Environment& environment) {
  return Config{
      .endpoint = getenv(environment, "MINIO_ENDPOINT", kDefaultEndpoint),
      // Read directly: an empty credential stays empty, and start-up refuses it.
      .user = environment("MINIO_ROOT_USER").value_or(""),
      .pass = environment("MINIO_ROOT_PASSWORD").value_or(""),
      .metricsFile = getenv(environment, "S3SMOKE_METRICS_FILE", ""),
      .tls = environment("S3SMOKE_TLS").value_or(""),
      .site = environment("S3SMOKE_SITE").value_or(""),
      .deadline = environment("S3SMOKE_DEADLINE").value_or(""),
      .checks = environment("S3SMOKE_CHECKS").value_or(""),
  };
}

objectstore::Result<bool> tlsSwitch(std::string_view value) {
  // Matching is done on the lower-cased copy, so "TRUE" and "On" work, while the error below
  // quotes the text as the user set it.
  const std::string lower = objectstore::asciiLower(value);
  for (std::string_view on : std::array<std::string_view, 4>{"1", "true", "yes", "on"}) {
    if (lower == on) return true;
  }
  // The empty text is in this list because readConfig turns an unset variable into "".
  for (std::string_view off : std::array<std::string_view, 5>{"", "0", "false", "no", "off"}) {
    if (lower == off) return false;
  }
  return objectstore::Error::plain(
      "S3SMOKE_TLS=" + objectstore::quoted(value) +
      " is not a switch: 1, true, yes or on turn TLS on; 0, false, no, off or unset leave plain "
      "HTTP");
}

objectstore::Result<std::string> siteName(std::string_view value) {
  constexpr std::size_t kLongest = 64;
  constexpr std::string_view kAllowed =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-";
  // "." and ".." would become path segments that a proxy or store may resolve away, moving the
  // object out of "demo/".
  const bool segment = value == "." || value == "..";
  // An empty value passes all three tests and is returned as "", which stands for no site.
  if (value.size() <= kLongest && value.find_first_not_of(kAllowed) == std::string_view::npos &&
      !segment) {
    return std::string(value);
  }
  return objectstore::Error::plain("S3SMOKE_SITE=" + objectstore::quoted(value) +
                                   " is not a site name: 1 to 64 letters, digits, dots, "
                                   "underscores or hyphens, and not . or ..");
}

objectstore::Result<std::optional<std::chrono::seconds>> deadlineSeconds(std::string_view value) {
  if (value.empty()) return std::optional<std::chrono::seconds>();
  constexpr long kLongest = 3600;
  // Digits only: no sign, no space, no unit. Leading zeros aside, more than four digits are out
  // of range, so the number cannot overflow.
  const std::size_t digits = value.find_first_not_of('0');
  // "007" becomes "7"; "000" has no digit other than zero, becomes empty and is refused below,
  // which keeps a deadline of zero out.
  const std::string_view significant = digits == std::string_view::npos ? "" : value.substr(digits);
  // These tests must come before std::stol, which throws on text without a number and on overflow.
  // "3601" passes them and fails the range test that follows.
  if (value.find_first_not_of("0123456789") == std::string_view::npos && !significant.empty() &&
      significant.size() <= 4) {
    const long seconds = std::stol(std::string(significant));
    if (seconds <= kLongest) return std::optional(std::chrono::seconds(seconds));
  }
  return objectstore::Error::plain("S3SMOKE_DEADLINE=" + objectstore::quoted(value) +
                                   " is not a deadline: a whole number of seconds from 1 to 3600");
}

std::string connectFailedLine(std::string_view endpoint, std::string_view errorText) {
  return errorLine("s3.connect failed endpoint=" + std::string(endpoint), errorText);
}

}  // namespace smoke
