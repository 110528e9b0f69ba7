// Runs the s3-smoke binary as a child process with exactly the given environment, and captures
// what it writes and how it ends.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace smoketest {

struct BinaryRun {
  std::string out;
  std::string err;
  int exitStatus = -1;  // -1 when the child did not exit normally
  bool timedOut = false;
  long peakRssKb = 0;
  std::chrono::milliseconds elapsed{0};
};

using EnvironmentVars = std::vector<std::pair<std::string, std::string>>;

// A run's configuration for the store at endpoint, with test credentials.
inline EnvironmentVars environmentFor(const std::string& endpoint) {
  return {{"MINIO_ENDPOINT", endpoint},
          {"MINIO_ROOT_USER", "smoke-user"},
          {"MINIO_ROOT_PASSWORD", "smoke-secret-never-printed"}};
}

// The child gets only these variables, and arguments after its name; it is killed once limit has
// passed.
BinaryRun runSmoke(const EnvironmentVars& environment,
                   std::chrono::milliseconds limit = std::chrono::seconds(20),
                   const std::vector<std::string>& arguments = {});

}  // namespace smoketest
