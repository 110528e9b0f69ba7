#include "storage/test/startup.h"

namespace smoke {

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
  };
}

std::string connectFailedLine(std::string_view endpoint, std::string_view errorText) {
  std::string line = "[APP_METRIC] ERROR s3.connect failed endpoint=";
  line += endpoint;
  line += " | trace=";
  line += errorText;
  line += "\n";
  return line;
}

}  // namespace smoke
