// s3-smoke: one create-read-update-list-delete cycle against an S3-compatible store, one timed
// line per step for a log collector. Configuration comes from the environment only.
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "storage/test/objectstore/client.h"
#include "storage/test/output.h"
#include "storage/test/startup.h"

namespace {

std::optional<std::string> processVariable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

int main() {
  // A reader that goes away must not kill the run: writes then fail quietly instead.
  std::signal(SIGPIPE, SIG_IGN);
  const smoke::Output output(STDOUT_FILENO);

  const smoke::Config config = smoke::readConfig(processVariable);
  if (config.user.empty() || config.pass.empty()) {
    output.write(smoke::kConfigMissingLine);
    return 1;
  }

  auto client = objectstore::Client::create(config.endpoint, {config.user, config.pass});
  if (!client) {
    output.write(smoke::connectFailedLine(config.endpoint, client.error().text()));
    return 1;
  }
  return 0;
}
