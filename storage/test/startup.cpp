#include "storage/test/startup.h"

#include <array>

#include "storage/test/lines.h"
#include "storage/test/objectstore/quote.h"
#include "storage/test/objectstore/text.h"

namespace smoke {

const std::string kConfigMissingLine = errorLine(
    "config missing", "MINIO_ROOT_USER / MINIO_ROOT_PASSWORD not set (source logging/.env)");

std::string getenv(const Environment& environment, std::string_view key,
                   std::string_view fallback) {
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
  };
}

objectstore::Result<bool> tlsSwitch(std::string_view value) {
  const std::string lower = objectstore::asciiLower(value);
  for (std::string_view on : std::array<std::string_view, 4>{"1", "true", "yes", "on"}) {
    if (lower == on) return true;
  }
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
  if (value.size() <= kLongest && value.find_first_not_of(kAllowed) == std::string_view::npos &&
      !segment) {
    return std::string(value);
  }
  return objectstore::Error::plain("S3SMOKE_SITE=" + objectstore::quoted(value) +
                                   " is not a site name: 1 to 64 letters, digits, dots, "
                                   "underscores or hyphens, and not . or ..");
}

std::string connectFailedLine(std::string_view endpoint, std::string_view errorText) {
  return errorLine("s3.connect failed endpoint=" + std::string(endpoint), errorText);
}

}  // namespace smoke
