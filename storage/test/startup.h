// Configuration from the environment and the two start-up failure lines.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "storage/test/objectstore/error.h"
#include "storage/test/objectstore/seams.h"

namespace smoke {

inline constexpr std::string_view kDefaultEndpoint = "localhost:9000";

// The line when a credential is missing; the endpoint is not looked at then.
extern const std::string kConfigMissingLine;

using Environment = objectstore::EnvironmentLookup;

struct Config {
  std::string endpoint;
  std::string user;         // the access key
  std::string pass;         // the secret key: never printed
  std::string metricsFile;  // S3SMOKE_METRICS_FILE; empty: no metrics file
  std::string tls;          // S3SMOKE_TLS as set; tlsSwitch reads it
  std::string site;         // S3SMOKE_SITE as set; siteName checks it
  std::string deadline;     // S3SMOKE_DEADLINE as set; deadlineSeconds reads it
  std::string checks;       // S3SMOKE_CHECKS as set; checksSetting reads it
};

// The variable's value, or fallback when it is unset or empty.
std::string getenv(const Environment& environment, std::string_view key, std::string_view fallback);

// Values are taken unchanged: nothing is trimmed or checked here.
Config readConfig(const Environment& environment);

// S3SMOKE_TLS: "1", "true", "yes" or "on" in any case turn TLS on; empty (or unset), "0", "false",
// "no" and "off" leave plain HTTP. Any other value is an error that names the accepted ones.
objectstore::Result<bool> tlsSwitch(std::string_view value);

// S3SMOKE_SITE: empty (or unset) for no site, else 1 to 64 letters, digits, '.', '_' or '-' (but
// not "." or ".."), so that it is safe as a folder of the object key and as a label value. Any
// other value is an error that says so.
objectstore::Result<std::string> siteName(std::string_view value);

// S3SMOKE_DEADLINE: empty (or unset) for no deadline, else whole seconds from 1 to 3600, digits
// only. Any other value is an error that names the accepted ones.
objectstore::Result<std::optional<std::chrono::seconds>> deadlineSeconds(std::string_view value);

std::string connectFailedLine(std::string_view endpoint, std::string_view errorText);

}  // namespace smoke
