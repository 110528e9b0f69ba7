// Start-up as an operator sees it: the binary's exact output and exit status.
#include "storage/test/startup.h"

#include <gtest/gtest.h>

#include "tests/support/run_binary.h"

namespace {

using smoketest::EnvironmentVars;
using smoketest::runSmoke;

constexpr const char* kConfigMissing =
    "[APP_METRIC] ERROR config missing | trace=MINIO_ROOT_USER / MINIO_ROOT_PASSWORD not set "
    "(source logging/.env)\n";

TEST(Startup, MissingCredentialsPrintTheConfigLineBeforeLookingAtTheEndpoint) {
  const EnvironmentVars cases[] = {
      {},
      {{"MINIO_ROOT_PASSWORD", "secret"}},
      {{"MINIO_ROOT_USER", ""}, {"MINIO_ROOT_PASSWORD", "secret"}},
      {{"MINIO_ROOT_USER", "user"}},
      {{"MINIO_ROOT_USER", "user"}, {"MINIO_ROOT_PASSWORD", ""}},
      // An invalid endpoint is never looked at without credentials.
      {{"MINIO_ENDPOINT", "http://localhost:9000"}},
      {{"MINIO_ENDPOINT", "bad host:x"}, {"MINIO_ROOT_USER", ""}},
  };
  for (const EnvironmentVars& environment : cases) {
    smoketest::BinaryRun run = runSmoke(environment);
    SCOPED_TRACE(environment.empty() ? "empty environment" : environment.front().first);
    EXPECT_EQ(run.out, kConfigMissing);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 1);
  }
}

TEST(Startup, InvalidEndpointPrintsTheConnectLine) {
  struct Case {
    std::string endpoint;
    std::string trace;
  };
  const Case cases[] = {
      {"http://localhost:9000", "Endpoint url cannot have fully qualified paths."},
      {"localhost:9000/crud-test", "Endpoint url cannot have fully qualified paths."},
      {":9000", "Endpoint: :9000 does not follow ip address or domain name standards."},
      {"-store:9000", "Endpoint: -store:9000 does not follow ip address or domain name standards."},
      {"localhost:abc", "parse \"http://localhost:abc\": invalid port \":abc\" after host"},
      {"my store:9000", "parse \"http://my store:9000\": invalid character \" \" in host name"},
      {"[::1:9000", "parse \"http://[::1:9000\": missing ']' in host"},
      {"local\thost:9000", "parse \"http://local\\thost:9000\": invalid control character in URL"},
      {"s3.example.amazonaws.com", "Amazon S3 endpoint should be 's3.amazonaws.com'."},
      {"bucket.storage.googleapis.com",
       "Google Cloud Storage endpoint should be 'storage.googleapis.com'."},
  };
  for (const Case& c : cases) {
    smoketest::BinaryRun run = runSmoke({{"MINIO_ENDPOINT", c.endpoint},
                                         {"MINIO_ROOT_USER", "user"},
                                         {"MINIO_ROOT_PASSWORD", "pw"}});
    SCOPED_TRACE(c.endpoint);
    EXPECT_EQ(run.out, "[APP_METRIC] ERROR s3.connect failed endpoint=" + c.endpoint +
                           " | trace=" + c.trace + "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 1);
  }
}

TEST(Startup, AnUnsetOrEmptyEndpointMeansTheDefault) {
  const std::pair<std::optional<std::string>, const char*> cases[] = {
      {std::nullopt, "localhost:9000"},
      {"", "localhost:9000"},
      {" ", " "},  // taken unchanged: the endpoint check refuses it later
      {"store.example:9000", "store.example:9000"},
  };
  for (const auto& [value, endpoint] : cases) {
    SCOPED_TRACE(value.value_or("unset"));
    smoke::Config config =
        smoke::readConfig([&](std::string_view name) -> std::optional<std::string> {
          if (name == "MINIO_ENDPOINT") return value;
          return "x";
        });
    EXPECT_EQ(config.endpoint, endpoint);
  }
}

TEST(Startup, TheSecretNeverAppearsInTheOutput) {
  smoketest::BinaryRun run = runSmoke({{"MINIO_ENDPOINT", "bad host"},
                                       {"MINIO_ROOT_USER", "user"},
                                       {"MINIO_ROOT_PASSWORD", "s3cr3t-value"}});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out.find("s3cr3t-value"), std::string::npos);
  EXPECT_EQ(run.err, "");
}

}  // namespace
