// The binary against the fake store, in the situations that the README's troubleshooting section
// and the log-collection rules describe: each test pins the lines an operator sees. With
// S3SMOKE_LOG_SAMPLES set to a directory, each run's output is also written there as NAME.out,
// for check_log_rules.py, which feeds it through the collector's patterns.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>

#include "tests/support/cycle_store.h"
#include "tests/support/fake_store.h"
#include "tests/support/memory_store.h"
#include "tests/support/refusing_port.h"
#include "tests/support/run_binary.h"

namespace {

using fakestore::Answer;
using fakestore::FakeStore;
using fakestore::RecordedRequest;
using fakestore::respond;

using fakestore::CycleStore;
using smoketest::environmentFor;
using smoketest::RefusingPort;

bool isLookup(const RecordedRequest& request) {
  return request.method == "GET" && request.target == "/crud-test/?location=";
}
bool isBucketHead(const RecordedRequest& request) {
  return request.method == "HEAD" && request.target == "/crud-test/";
}
bool isObjectPut(const RecordedRequest& request) {
  return request.method == "PUT" && request.target.starts_with("/crud-test/demo/");
}

std::string lastLine(const std::string& out) {
  std::size_t end = out.size() > 0 && out.back() == '\n' ? out.size() - 1 : out.size();
  std::size_t start = out.rfind('\n', end == 0 ? 0 : end - 1);
  return out.substr(start == std::string::npos ? 0 : start + 1);
}

// Checks what every run shares and keeps its output for the log-rule check.
void keep(const std::string& name, const smoketest::BinaryRun& run, int exitStatus) {
  EXPECT_FALSE(run.timedOut) << name;
  EXPECT_EQ(run.exitStatus, exitStatus) << name << "\n" << run.out;
  EXPECT_EQ(run.err, "") << name;
  if (const char* dir = std::getenv("S3SMOKE_LOG_SAMPLES"); dir != nullptr && *dir != '\0') {
    std::ofstream file(std::string(dir) + "/" + name + ".out", std::ios::binary);
    file << run.out;
    ASSERT_TRUE(file.good()) << "cannot write the sample " << name << " to " << dir;
  }
}

const char kFailurePrefix[] = "[APP_METRIC] ERROR s3.";

TEST(SampleRuns, WholeRun) {
  CycleStore s;
  s.memory.putObject("crud-test", "demo/1797740000.txt", std::string(256, 'x'));  // left behind
  auto run = smoketest::runSmoke(environmentFor(s.store.endpoint()));
  keep("whole-run", run, 0);
  EXPECT_EQ(lastLine(run.out), "deleted and verified gone \xE2\x80\x94 CRUD cycle complete\n");
  EXPECT_NE(run.out.find("  demo/1797740000.txt  256 bytes  2026-12-20T05:00:00Z\n"),
            std::string::npos)
      << run.out;
}

// An error page of several lines: the trace runs over them, unchanged.
TEST(SampleRuns, UploadRejectedWithAPageOfSeveralLines) {
  CycleStore s;
  s.fault = [](const RecordedRequest& request) -> std::optional<Answer> {
    if (!isObjectPut(request)) return std::nullopt;
    return respond(400, "Bad Request", {{"Content-Type", "text/plain"}},
                   "Request rejected by the gateway\nreason: aws-chunked uploads are not allowed\n"
                   "request id: 7f3a\n");
  };
  auto run = smoketest::runSmoke(environmentFor(s.store.endpoint()));
  keep("put-rejected", run, 1);
  std::regex whole(
      R"(\[SERVICE_METRIC\] s3\.ensure_bucket\.latency_ms=\d+ ms
\[APP_METRIC\] ERROR s3\.put failed bucket=crud-test \| trace=Request rejected by the gateway
reason: aws-chunked uploads are not allowed
request id: 7f3a
)");
  EXPECT_TRUE(std::regex_match(run.out, whole)) << run.out;
  EXPECT_EQ(s.store.requests().size(), 3u) << "a 400 answer is not retried";
}

// A store (or a proxy in front of it) that keeps the aws-chunked framing as the object's bytes.
TEST(SampleRuns, StoreKeepsTheChunkFramingVerbatim) {
  CycleStore s;
  s.fault = [&s](const RecordedRequest& request) -> std::optional<Answer> {
    if (!isObjectPut(request)) return std::nullopt;
    s.memory.putObject("crud-test", request.target.substr(std::string("/crud-test/").size()),
                       request.body);
    return respond(200, "OK", {{"ETag", "\"etag\""}});
  };
  auto run = smoketest::runSmoke(environmentFor(s.store.endpoint()));
  keep("framing-verbatim", run, 1);
  EXPECT_EQ(
      lastLine(run.out),
      std::string(kFailurePrefix) +
          "get failed bucket=crud-test | trace=read-back mismatch: want 256 bytes, got 430\n");
}

TEST(SampleRuns, ConnectionRefused) {
  RefusingPort port;
  const std::string& endpoint = port.endpoint();
  auto run = smoketest::runSmoke(environmentFor(endpoint));
  keep("connection-refused", run, 1);
  EXPECT_EQ(run.out, std::string(kFailurePrefix) +
                         "ensure_bucket failed bucket=crud-test | trace=Get \"http://" + endpoint +
                         "/crud-test/?location=\": dial tcp " + endpoint +
                         ": connect: connection refused\n");
}

// The store refuses the lookup with an S3 error: its message is the trace, and neither code is
// retried.
TEST(SampleRuns, LookupRefusedByTheStore) {
  const struct {
    const char* sample;
    const char* code;
    const char* message;
  } cases[] = {
      {"signature-mismatch", "SignatureDoesNotMatch",
       "The request signature we calculated does not match the signature you provided. Check "
       "your key and signing method."},
      {"clock-skew", "RequestTimeTooSkewed",
       "The difference between the request time and the server's time is too large."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sample);
    CycleStore s;
    s.memory.addBucket("crud-test");
    s.fault = [&c](const RecordedRequest& request) -> std::optional<Answer> {
      if (!isLookup(request)) return std::nullopt;
      return respond(403, "Forbidden", {{"Content-Type", "application/xml"}},
                     std::string("<Error><Code>") + c.code + "</Code><Message>" + c.message +
                         "</Message></Error>");
    };
    auto run = smoketest::runSmoke(environmentFor(s.store.endpoint()));
    keep(c.sample, run, 1);
    EXPECT_EQ(run.out, std::string(kFailurePrefix) +
                           "ensure_bucket failed bucket=crud-test | trace=" + c.message + "\n");
    EXPECT_EQ(s.store.requests().size(), 1u);
  }
}

// The store wants another region than the lookup gave and says which one: the request is
// signed again for it, and the run goes on.
TEST(SampleRuns, WrongRegionNamedByTheStore) {
  CycleStore s;
  s.memory.addBucket("crud-test");
  bool refused = false;
  s.fault = [&refused](const RecordedRequest& request) -> std::optional<Answer> {
    if (!isBucketHead(request) || refused) return std::nullopt;
    refused = true;
    return respond(400, "Bad Request",
                   {{"x-minio-error-code", "AuthorizationHeaderMalformed"},
                    {"x-amz-bucket-region", "eu-central-1"}});
  };
  auto run = smoketest::runSmoke(environmentFor(s.store.endpoint()));
  keep("region-named", run, 0);
  auto requests = s.store.requests();
  ASSERT_GE(requests.size(), 3u);
  EXPECT_NE(requests[1].header("Authorization").find("/us-east-1/s3/aws4_request"),
            std::string::npos);
  EXPECT_TRUE(isBucketHead(requests[2]));
  EXPECT_NE(requests[2].header("Authorization").find("/eu-central-1/s3/aws4_request"),
            std::string::npos);
}

// The store rejects the region and names none: nothing to sign for instead, the run fails.
TEST(SampleRuns, WrongRegionNotNamed) {
  CycleStore s;
  s.memory.addBucket("crud-test");
  s.fault = [](const RecordedRequest& request) -> std::optional<Answer> {
    if (!isBucketHead(request)) return std::nullopt;
    return respond(400, "Bad Request",
                   {{"x-minio-error-code", "AuthorizationHeaderMalformed"},
                    {"x-minio-error-desc",
                     "\"The authorization header is malformed; the region is wrong; expecting "
                     "'eu-central-1'.\""}});
  };
  auto run = smoketest::runSmoke(environmentFor(s.store.endpoint()));
  keep("region-unnamed", run, 1);
  EXPECT_EQ(run.out, std::string(kFailurePrefix) +
                         "ensure_bucket failed bucket=crud-test | trace=The authorization header "
                         "is malformed; the region is wrong; expecting 'eu-central-1'.\n");
}

// A proxy that refuses connections, for an endpoint that is not on loopback. The store's name is
// never resolved: the proxy does that.
TEST(SampleRuns, ProxyRefusesConnections) {
  RefusingPort port;
  const std::string& proxy = port.endpoint();
  auto environment = environmentFor("store.invalid:9000");
  environment.emplace_back("HTTP_PROXY", proxy);
  auto run = smoketest::runSmoke(environment);
  keep("proxy-refused", run, 1);
  EXPECT_EQ(run.out, std::string(kFailurePrefix) +
                         "ensure_bucket failed bucket=crud-test | trace=Get "
                         "\"http://store.invalid:9000/crud-test/?location=\": connecting to the "
                         "proxy: dial tcp " +
                         proxy + ": connect: connection refused\n");
}

// A proxy that answers by itself is judged like the store: here it wants credentials.
TEST(SampleRuns, ProxyWantsAuthentication) {
  FakeStore proxy;
  proxy.setFallback([](const RecordedRequest&) {
    return respond(407, "Proxy Authentication Required",
                   {{"Proxy-Authenticate", "Basic realm=\"proxy\""}});
  });
  auto environment = environmentFor("store.invalid:9000");
  environment.emplace_back("HTTP_PROXY", proxy.endpoint());
  auto run = smoketest::runSmoke(environment);
  keep("proxy-auth", run, 1);
  EXPECT_EQ(run.out, std::string(kFailurePrefix) +
                         "ensure_bucket failed bucket=crud-test | trace=407 Proxy Authentication "
                         "Required\n");
  auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].requestLine, "GET http://store.invalid:9000/crud-test/?location= HTTP/1.1");
}

// A CGI environment refuses any proxy, even for a loopback endpoint that would not use it.
TEST(SampleRuns, ProxyInACgiEnvironment) {
  CycleStore s;
  auto environment = environmentFor(s.store.endpoint());
  environment.emplace_back("HTTP_PROXY", "proxy.invalid:3128");
  environment.emplace_back("REQUEST_METHOD", "GET");
  auto run = smoketest::runSmoke(environment);
  keep("proxy-cgi", run, 1);
  EXPECT_EQ(run.out, std::string(kFailurePrefix) +
                         "ensure_bucket failed bucket=crud-test | "
                         "trace=Get \"http://" +
                         s.store.endpoint() +
                         "/crud-test/?location=\": refusing the HTTP_PROXY value in a CGI "
                         "environment, where a web request can set it with a Proxy header\n");
  EXPECT_TRUE(s.store.requests().empty());
}

TEST(SampleRuns, ConfigMissing) {
  auto run = smoketest::runSmoke({});
  keep("config-missing", run, 1);
  EXPECT_EQ(run.out,
            "[APP_METRIC] ERROR config missing | trace=MINIO_ROOT_USER / MINIO_ROOT_PASSWORD not "
            "set (source logging/.env)\n");
}

TEST(SampleRuns, EndpointMalformed) {
  auto run = smoketest::runSmoke(environmentFor("localhost:abc"));
  keep("endpoint-malformed", run, 1);
  EXPECT_EQ(run.out,
            "[APP_METRIC] ERROR s3.connect failed endpoint=localhost:abc | trace=parse "
            "\"http://localhost:abc\": invalid port \":abc\" after host\n");
}

}  // namespace
