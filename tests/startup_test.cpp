// Start-up as an operator sees it: the binary's exact output and exit status.
#include "storage/test/startup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/cycle_store.h"
#include "tests/support/run_binary.h"

namespace {

using smoketest::EnvironmentVars;
using smoketest::runSmoke;

// The line names both variables together, so the same text is expected whichever credential is
// absent or empty.
constexpr const char* kConfigMissing =
    "[APP_METRIC] ERROR config missing | trace=MINIO_ROOT_USER / MINIO_ROOT_PASSWORD not set "
    "(source logging/.env)\n";

// Each case lacks at least one usable credential, and a variable set to the empty string counts as
// missing just like an unset one. The last two cases also carry a malformed endpoint, so getting
// the config line there proves that credentials are checked first.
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
    // front() needs a non-empty list, so the case with no variables gets a label of its own.
    SCOPED_TRACE(environment.empty() ? "empty environment" : environment.front().first);
    EXPECT_EQ(run.out, kConfigMissing);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 1);
  }
}

// The endpoint is echoed as given while the trace may show it escaped: for the value with a tab,
// endpoint= holds the raw tab and the trace holds a backslash and a t.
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
    // Both credentials are set, so the run gets past the config check and the endpoint is what
    // stops it.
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

// A site that is not a plain name stops the run before anything is sent; the error names the
// value as given. Credentials and TLS come first, as every start-up check has its turn.
TEST(Startup, AnInvalidSitePrintsTheConnectLine) {
  // The common tail of the expected trace; a case supplies just the quoted value in front of it.
  const std::string rule =
      " is not a site name: 1 to 64 letters, digits, dots, underscores or hyphens, and not . or ..";
  // Pairs a site with its quoted form in the error. 65 letters is one past the limit, a newline is
  // printed as a backslash and an n, and the two bytes of the accented letter come out unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {std::string(65, 's'), "\"" + std::string(65, 's') + "\""},
      {"eu/west", "\"eu/west\""},
      {"eu west", "\"eu west\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"a\nb", "\"a\\nb\""},
      {"*", "\"*\""},
      {".", "\".\""},
      {"..", "\"..\""},
  };
  // A store that would answer a full run, so a failure here comes from the site check and a
  // connection made too early would be counted.
  fakestore::CycleStore cycle;
  for (const auto& [site, quoted] : cases) {
    SCOPED_TRACE(site);
    EnvironmentVars environment = smoketest::environmentFor(cycle.store.endpoint());
    environment.emplace_back("S3SMOKE_SITE", site);
    smoketest::BinaryRun run = runSmoke(environment);
    EXPECT_EQ(run.out, "[APP_METRIC] ERROR s3.connect failed endpoint=" + cycle.store.endpoint() +
                           " | trace=S3SMOKE_SITE=" + quoted + rule + "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 1);
  }
  // One store serves the whole loop, so a connection from any of the cases above would show here.
  EXPECT_EQ(cycle.store.connectionsAccepted(), 0);

  // With both values wrong, the TLS one is reported, which pins the order of these two checks.
  smoketest::BinaryRun bothBad = runSmoke({{"MINIO_ENDPOINT", cycle.store.endpoint()},
                                           {"MINIO_ROOT_USER", "user"},
                                           {"MINIO_ROOT_PASSWORD", "pw"},
                                           {"S3SMOKE_TLS", "maybe"},
                                           {"S3SMOKE_SITE", "a b"}});
  EXPECT_NE(bothBad.out.find("trace=S3SMOKE_TLS=\"maybe\""), std::string::npos) << bothBad.out;
}

// A deadline is whole seconds from 1 to 3600, digits only; anything else stops the run before
// anything is sent.
TEST(Startup, AnInvalidDeadlinePrintsTheConnectLine) {
  fakestore::CycleStore cycle;
  // The boundary values are 0 and 3601. "000" shows that zeros alone are still zero, and the
  // twenty-digit number exceeds 64 bits, so it must be refused rather than wrapped into range.
  for (const char* deadline :
       {"0", "000", "3601", "-1", "+5", "1.5", "10s", " 5", "5 ", "abc", "99999999999999999999"}) {
    SCOPED_TRACE(deadline);
    EnvironmentVars environment = smoketest::environmentFor(cycle.store.endpoint());
    environment.emplace_back("S3SMOKE_DEADLINE", deadline);
    smoketest::BinaryRun run = runSmoke(environment);
    EXPECT_EQ(run.out, "[APP_METRIC] ERROR s3.connect failed endpoint=" + cycle.store.endpoint() +
                           " | trace=S3SMOKE_DEADLINE=\"" + deadline +
                           "\" is not a deadline: a whole number of seconds from 1 to 3600\n");
    EXPECT_EQ(run.exitStatus, 1);
  }
  EXPECT_EQ(cycle.store.connectionsAccepted(), 0);
}

// Calls the parser directly. Its result has two layers: success or failure outside, and inside an
// optional that is empty when the value is empty. Leading zeros are accepted and read as decimal,
// so "0090" is 90 seconds.
TEST(Startup, ADeadlineIsItsSeconds) {
  using std::chrono::seconds;
  const std::pair<const char*, std::optional<seconds>> cases[] = {
      {"", std::nullopt}, {"1", seconds(1)}, {"3600", seconds(3600)}, {"0090", seconds(90)}};
  for (const auto& [value, expected] : cases) {
    auto read = smoke::deadlineSeconds(value);
    // A failed result has no value to compare, so the test ends here instead of reading it.
    ASSERT_TRUE(read) << value;
    EXPECT_EQ(read.value(), expected) << value;
  }
}

// Uses readConfig with a lookup in place of the real environment, which makes unset and empty
// distinct inputs that must give the same endpoint.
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
          // Other names get "x", so the endpoint is the one variable that differs between the
          // cases.
          if (name == "MINIO_ENDPOINT") return value;
          return "x";
        });
    EXPECT_EQ(config.endpoint, endpoint);
  }
}

// The bad endpoint makes the run fail with the password set, so an error line is printed while the
// secret is available to leak. The empty err covers the second stream.
TEST(Startup, TheSecretNeverAppearsInTheOutput) {
  smoketest::BinaryRun run = runSmoke({{"MINIO_ENDPOINT", "bad host"},
                                       {"MINIO_ROOT_USER", "user"},
                                       {"MINIO_ROOT_PASSWORD", "s3cr3t-value"}});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out.find("s3cr3t-value"), std::string::npos);
  EXPECT_EQ(run.err, "");
}

// --help, -h and --version answer by themselves, with every variable of a real run set: nothing
// reaches the store and no metrics file is written. The first of them on the line wins.
TEST(CommandLine, HelpAndVersionAnswerWithoutTouchingTheStoreOrAFile) {
  fakestore::CycleStore cycle;
  const std::string metrics = ::testing::TempDir() + "command-line-metrics.prom";
  // A file left by an earlier run would make the last check of this test fail.
  std::filesystem::remove(metrics);
  EnvironmentVars environment = smoketest::environmentFor(cycle.store.endpoint());
  environment.emplace_back("S3SMOKE_METRICS_FILE", metrics);

  // The version is joined by literal concatenation, so S3SMOKE_PROJECT_VERSION must be defined as
  // a string literal.
  const std::string version = "s3-smoke " S3SMOKE_PROJECT_VERSION "\n";
  // This output is checked for its content once and then serves as the expected text for the other
  // spellings below.
  const std::string help = runSmoke(environment, std::chrono::seconds(20), {"--help"}).out;
  EXPECT_TRUE(help.starts_with("Usage: s3-smoke\n")) << help;
  for (const char* named :
       {"MINIO_ENDPOINT", "MINIO_ROOT_USER", "MINIO_ROOT_PASSWORD", "S3SMOKE_TLS", "AWS_CA_BUNDLE",
        "HTTPS_PROXY", "NO_PROXY", "S3SMOKE_METRICS_FILE", "S3SMOKE_SITE", "S3SMOKE_DEADLINE",
        "S3SMOKE_CHECKS", "Exit status: 0 after a complete cycle, 1 after any failure.",
        "man s3-smoke\n"}) {
    EXPECT_NE(help.find(named), std::string::npos) << named << " is not in:\n" << help;
  }

  // The pointers refer to the two strings above, which outlive the loop. An unknown argument
  // before --help is passed over, and the mixed cases put each option first once.
  const std::pair<std::vector<std::string>, const std::string*> cases[] = {
      {{"-h"}, &help},           {{"ignored", "--help"}, &help},  {{"--help", "--version"}, &help},
      {{"--version"}, &version}, {{"--version", "-h"}, &version},
  };
  for (const auto& [arguments, expected] : cases) {
    SCOPED_TRACE(arguments.front());
    smoketest::BinaryRun run = runSmoke(environment, std::chrono::seconds(20), arguments);
    EXPECT_EQ(run.out, *expected);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 0);
  }
  EXPECT_EQ(cycle.store.connectionsAccepted(), 0);
  EXPECT_FALSE(std::filesystem::exists(metrics));
}

// Any other argument changes nothing: the run is the whole cycle, as without one.
TEST(CommandLine, OtherArgumentsAreIgnored) {
  fakestore::CycleStore cycle;
  // Near misses of the real options: no dashes, a short form that does not exist, a longer word
  // with the same beginning, and other letter case. Matching is therefore on the whole argument
  // and case-sensitive.
  const std::vector<std::string> cases[] = {{"help"}, {"-v"}, {"--helpme"}, {"-H", "--Version"}};
  for (const std::vector<std::string>& arguments : cases) {
    SCOPED_TRACE(arguments.front());
    // The runs share one store, so a later run starts from whatever the earlier ones left in it.
    smoketest::BinaryRun run = runSmoke(smoketest::environmentFor(cycle.store.endpoint()),
                                        std::chrono::seconds(20), arguments);
    EXPECT_TRUE(run.out.ends_with("CRUD cycle complete\n")) << run.out;
    EXPECT_EQ(run.exitStatus, 0);
  }
}

}  // namespace
