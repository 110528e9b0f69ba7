// The binary against the scripted fake store: the lines an operator sees for a run.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>

#include "tests/support/cycle_store.h"
#include "tests/support/fake_store.h"
#include "tests/support/memory_store.h"
#include "tests/support/run_binary.h"
#include "tests/support/run_lines.h"

namespace {

using fakestore::CycleStore;
using fakestore::FakeStore;
using fakestore::respond;

using smoketest::environmentFor;

// Reports whether a plain TCP connect to the port succeeds on the IPv4 loopback address or,
// failing that, on the IPv6 one. Both are tried because a listener may be bound to one family
// alone, and "localhost" can resolve to either.
bool somethingListensOn(std::uint16_t port) {
  for (int family : {AF_INET, AF_INET6}) {
    // On a machine without IPv6 this can return -1. The connect below then fails as well, so that
    // family simply counts as having no listener.
    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // sockaddr_storage is large enough and suitably aligned for both address types. Zeroing it
    // also leaves the IPv6 flow label and scope id, which are not set below, at 0.
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
      v4->sin_family = AF_INET;
      v4->sin_port = htons(port);
      v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *v4;
    } else {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(port);
      v6->sin6_addr = in6addr_loopback;
      length = sizeof *v6;
    }
    bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
    // The descriptor is closed before the result is looked at, so the early return does not leak
    // it.
    close(fd);
    if (connected) return true;
  }
  return false;
}

const std::regex kMetric(R"(\[SERVICE_METRIC\] s3\.[a-z_]+\.latency_ms=\d+ ms)");

using smoketest::keyOf;
using smoketest::withoutLatencies;

// Runs the binary against a working store and compares the whole output, then the requests the
// store recorded. An added, missing or reordered line or request fails the test, so a deliberate
// change to either has to be made here too.
TEST(Cycle, AWholeRunPrintsEveryLineInOrder) {
  CycleStore cycle;
  // This object lies under "demo/" and has to show up in the run's listing. The next one lies
  // outside the prefix and must not.
  cycle.memory.putObject("crud-test", "demo/left-behind.txt", std::string(256, 'x'));
  cycle.memory.putObject("crud-test", "other/not-listed.txt", "y");
  smoketest::BinaryRun run = smoketest::runSmoke(environmentFor(cycle.store.endpoint()));
  const std::string key = keyOf(run.out);
  ASSERT_FALSE(key.empty()) << run.out;
  // Latencies differ from run to run, so the text is compared with each number replaced by N. The
  // run's own object is listed with 140 bytes, not the 256 first written, which shows that the
  // listing came after the overwrite. The hex escapes near the end spell a dash in UTF-8; the
  // space after the last one matters, because a hex digit such as C directly behind it would be
  // read as part of the escape.
  EXPECT_EQ(withoutLatencies(run.out),
            "[SERVICE_METRIC] s3.ensure_bucket.latency_ms=N ms\n"
            "[SERVICE_METRIC] s3.put.latency_ms=N ms\n"
            "created crud-test/" +
                key +
                " (256 bytes of random text)\n"
                "[SERVICE_METRIC] s3.get.latency_ms=N ms\n"
                "read back and verified content\n"
                "[SERVICE_METRIC] s3.update.latency_ms=N ms\n"
                "updated (overwrote) object\n"
                "  " +
                key +
                "  140 bytes  2026-12-20T05:00:00Z\n"
                "  demo/left-behind.txt  256 bytes  2026-12-20T05:00:00Z\n"
                "[SERVICE_METRIC] s3.list.latency_ms=N ms\n"
                "[SERVICE_METRIC] s3.delete.latency_ms=N ms\n"
                "deleted and verified gone \xE2\x80\x94 CRUD cycle complete\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitStatus, 0);
  // Asks the store itself, so the test does not rest on the binary's own word that the object is
  // gone.
  EXPECT_FALSE(cycle.memory.object("crud-test", key).has_value());

  auto requests = cycle.store.requests();
  std::vector<std::string> lines;
  for (const auto& request : requests) lines.push_back(request.requestLine);
  // The first two requests belong to ensure_bucket, and the last HEAD is the check that the delete
  // took effect. The listing has its slash encoded as %2F, while the object paths keep theirs.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "GET /crud-test/?location= HTTP/1.1",
                       "HEAD /crud-test/ HTTP/1.1",
                       "PUT /crud-test/" + key + " HTTP/1.1",
                       "GET /crud-test/" + key + " HTTP/1.1",
                       "PUT /crud-test/" + key + " HTTP/1.1",
                       "GET /crud-test/?delimiter=&encoding-type=url&fetch-owner=true&list-type=2&"
                       "prefix=demo%2F HTTP/1.1",
                       "DELETE /crud-test/" + key + " HTTP/1.1",
                       "HEAD /crud-test/" + key + " HTTP/1.1",
                   }));
  // Every request arrived on connection 1, so the run must keep reusing a single connection.
  for (const auto& request : requests) EXPECT_EQ(request.connection, 1) << request.requestLine;
  // Index 4 is the second PUT, the overwrite. Its 140 bytes travel in signed aws-chunked framing:
  // the data chunk takes 2 (hex length 8c) + 17 (";chunk-signature=") + 64 + 2 + 140 + 2 = 227
  // bytes, and the closing empty chunk 1 + 17 + 64 + 2 + 2 = 86, together 313. A change to the
  // length of the updated text changes this number.
  EXPECT_EQ(requests[4].header("Content-Length"), "313");
  EXPECT_TRUE(fakestore::decodeAwsChunked(requests[4].body).starts_with("UPDATED ---\n"));
}

// A canary with a site writes under a folder of its own, still inside "demo/": the listing of
// "demo/" shows it beside the objects of runs without a site, and every series of its metrics
// file carries the site.
TEST(Cycle, ASiteHasItsOwnFolderUnderDemoAndLabelsTheMetrics) {
  CycleStore cycle;
  cycle.memory.putObject("crud-test", "demo/left-behind.txt", std::string(256, 'x'));
  const std::string metrics = ::testing::TempDir() + "cycle-site-metrics.prom";
  // A file left by an earlier run of the test would otherwise pass the checks below even if this
  // run wrote none.
  std::filesystem::remove(metrics);
  smoketest::EnvironmentVars environment = environmentFor(cycle.store.endpoint());
  environment.insert(environment.end(),
                     {{"S3SMOKE_SITE", "eu-west.1_b"}, {"S3SMOKE_METRICS_FILE", metrics}});
  smoketest::BinaryRun run = smoketest::runSmoke(environment);
  std::smatch match;
  // The group captures the key without the bucket and without the text after it. The match keeps
  // iterators into run.out, so run.out must stay alive and unchanged until the key is copied out.
  // This is an ASSERT because the rest of the test is built on that key.
  ASSERT_TRUE(std::regex_search(run.out, match,
                                std::regex(R"(created crud-test/(demo/eu-west\.1_b/\d+\.txt) )")))
      << run.out;
  const std::string key = match[1];
  // The two entries are searched as one text, so they must be adjacent and in this order:
  // "demo/eu-west..." sorts before "demo/left-behind.txt".
  EXPECT_NE(run.out.find("  " + key +
                         "  140 bytes  2026-12-20T05:00:00Z\n"
                         "  demo/left-behind.txt  256 bytes  "),
            std::string::npos)
      << run.out;
  EXPECT_TRUE(run.out.ends_with("CRUD cycle complete\n")) << run.out;
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_FALSE(cycle.memory.object("crud-test", key).has_value());

  std::ifstream in(metrics);
  // The text stops right after the site's value, without a closing brace, so a series that has
  // more labels behind these two matches as well.
  const std::string labels = "{endpoint=\"" + cycle.store.endpoint() + "\",site=\"eu-west.1_b\"";
  int samples = 0;
  for (std::string line; std::getline(in, line);) {
    // In the Prometheus text format, lines that start with # carry help and type information, not
    // samples.
    if (line.starts_with("#")) continue;
    ++samples;
    EXPECT_NE(line.find(labels), std::string::npos) << line;
  }
  // The count also catches a metrics file that is missing or empty: the loop would then run zero
  // times and check nothing.
  EXPECT_EQ(samples, 10);  // four run series and six steps
}

// Each case replaces one answer of an otherwise working store and checks how the output ends and
// that the exit status is 1. Since only the end is compared, a case lists earlier lines just where
// it wants them checked.
TEST(Cycle, AFaultEndsTheRunAtItsStep) {
  struct Case {
    const char* name;
    std::string method;
    bool onObject;
    int occurrence;  // 1 for the first such request of the run
    fakestore::Answer answer;
    std::string lastLines;  // what the run ends with
  };
  // The Message is empty, so the long explanation expected for this code cannot have come from the
  // store's answer.
  const std::string signature =
      "<Error><Code>SignatureDoesNotMatch</Code><Message></Message></Error>";
  // The read-back case with 256 letters A has the right length, so only a comparison of the
  // content can catch it; its trace therefore reads "want 256 bytes, got 256".
  const Case cases[] = {
      {"BucketCheckNoContent", "HEAD", false, 1, respond(204, "No Content"),
       "[APP_METRIC] ERROR s3.ensure_bucket failed bucket=crud-test | trace=204 No Content\n"},
      {"UploadSignatureRejected", "PUT", true, 1, respond(403, "Forbidden", {}, signature),
       "[SERVICE_METRIC] s3.ensure_bucket.latency_ms=N ms\n"
       "[APP_METRIC] ERROR s3.put failed bucket=crud-test | trace=The request signature we "
       "calculated does not match the signature you provided. Check your key and signing "
       "method.\n"},
      {"ReadBackOtherBytesOfTheSameLength", "GET", true, 1,
       respond(200, "OK", {{"Last-Modified", "Sun, 20 Dec 2026 05:00:00 GMT"}},
               std::string(256, 'A')),
       "[APP_METRIC] ERROR s3.get failed bucket=crud-test | trace=read-back mismatch: want 256 "
       "bytes, got 256\n"},
      {"ReadBackEmpty", "GET", true, 1,
       respond(200, "OK", {{"Last-Modified", "Sun, 20 Dec 2026 05:00:00 GMT"}}),
       "[APP_METRIC] ERROR s3.get failed bucket=crud-test | trace=read-back mismatch: want 256 "
       "bytes, got 0\n"},
      {"ReadBackMissing", "GET", true, 1,
       respond(404, "Not Found", {}, "<Error><Code>NoSuchKey</Code></Error>"),
       "[APP_METRIC] ERROR s3.get failed bucket=crud-test | trace=The specified key does not "
       "exist.\n"},
      {"DeleteAnsweredOk", "DELETE", true, 1, respond(200, "OK"),
       "[APP_METRIC] ERROR s3.delete failed bucket=crud-test | trace=200 OK\n"},
      {"StillThereAfterDelete", "HEAD", true, 1,
       respond(200, "OK", {{"Last-Modified", "Sun, 20 Dec 2026 05:00:00 GMT"}}),
       "[APP_METRIC] ERROR s3.delete failed bucket=crud-test | trace=object KEY still exists after "
       "delete\n"},
      {"GoneButAnotherCode", "HEAD", true, 1,
       respond(404, "Not Found", {{"x-minio-error-code", "NoSuchVersion"}}),
       "[APP_METRIC] ERROR s3.delete failed bucket=crud-test | trace=The specified key does not "
       "exist.\n"},
      {"GoneCheckWithoutLastModified", "HEAD", true, 1, respond(200, "OK"),
       "[APP_METRIC] ERROR s3.delete failed bucket=crud-test | trace=Last-Modified time format is "
       "invalid, failed with unable to parse  in any of the input formats: [IMF-fixdate (RFC "
       "7231), IMF-fixdate with a one-digit day, IMF-fixdate with a space-padded day, IMF-fixdate "
       "with a two-digit year]\n"},
      {"GoneCheckForbidden", "HEAD", true, 1, respond(403, "Forbidden"),
       "[APP_METRIC] ERROR s3.delete failed bucket=crud-test | trace=Access Denied.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh store for each case keeps objects and recorded requests of one case out of the next.
    CycleStore cycle;
    cycle.memory.addBucket("crud-test");
    int seen = 0;
    cycle.fault =
        [&](const fakestore::RecordedRequest& request) -> std::optional<fakestore::Answer> {
      // Object requests have "/demo/" in their path, as in "/crud-test/demo/1.txt". The listing
      // carries "prefix=demo%2F" and so does not count as one, which keeps the GET cases from
      // hitting the listing or the location lookup.
      bool onObject = request.target.find("/demo/") != std::string::npos;
      // The order of the conditions matters: the counter goes up only when method and kind already
      // match, so it counts just the requests the case is about. With occurrence 1 the first such
      // request gets the fault, and a second one would make the counter 2 and be answered
      // normally.
      if (request.method != c.method || onObject != c.onObject || ++seen != c.occurrence) {
        return std::nullopt;
      }
      return c.answer;
    };
    smoketest::BinaryRun run = smoketest::runSmoke(environmentFor(cycle.store.endpoint()));
    std::string expected = c.lastLines;
    // The key is known only after the run, so the case that names it holds the placeholder KEY,
    // whose 3 characters are replaced here.
    if (auto at = expected.find("KEY"); at != std::string::npos)
      expected.replace(at, 3, keyOf(run.out));
    EXPECT_TRUE(withoutLatencies(run.out).ends_with(expected)) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 1);
  }
}

TEST(Cycle, RefusedStoreFailsEnsureBucketAtOnce) {
  FakeStore store;
  // The store is started only to obtain a port, and is stopped before the run so that connecting
  // to that port is refused.
  const std::string endpoint = store.endpoint();
  store.stop();
  smoketest::BinaryRun run = smoketest::runSmoke(environmentFor(endpoint));
  EXPECT_EQ(run.out,
            "[APP_METRIC] ERROR s3.ensure_bucket failed bucket=crud-test | trace=Get \"http://" +
                endpoint + "/crud-test/?location=\": dial tcp " + endpoint +
                ": connect: connection refused\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_LT(run.elapsed, std::chrono::seconds(2)) << "no retry pauses for a failed lookup";
}

// Unset or set but empty, the endpoint variable means the default.
TEST(Cycle, DefaultEndpointIsLocalhostPort9000) {
  // The test needs a refused connection. With a listener on the port, the run would talk to
  // whatever service that is.
  if (somethingListensOn(9000)) GTEST_SKIP() << "port 9000 is in use on this machine";
  const smoketest::EnvironmentVars credentials = {{"MINIO_ROOT_USER", "u"},
                                                  {"MINIO_ROOT_PASSWORD", "p"}};
  smoketest::EnvironmentVars emptyEndpoint = credentials;
  emptyEndpoint.emplace_back("MINIO_ENDPOINT", "");
  for (const smoketest::EnvironmentVars& environment : {credentials, emptyEndpoint}) {
    // Two variables are the credentials alone; the other environment has the empty endpoint as its
    // third.
    SCOPED_TRACE(environment.size() == 2 ? "unset" : "empty");
    smoketest::BinaryRun run = smoketest::runSmoke(environment);
    const std::string prefix =
        "[APP_METRIC] ERROR s3.ensure_bucket failed bucket=crud-test | trace=Get "
        "\"http://localhost:9000/crud-test/?location=\": dial tcp ";
    EXPECT_EQ(run.out.substr(0, prefix.size()), prefix) << run.out;
    EXPECT_TRUE(run.out.ends_with(":9000: connect: connection refused\n")) << run.out;
    EXPECT_EQ(run.exitStatus, 1);
  }
}

// Host names are not case-sensitive: upper-case letters reach the store as written, and the whole
// run passes.
TEST(Cycle, UpperCaseLettersInTheHostName) {
  CycleStore cycle;
  const std::string host = "LocalHost:" + std::to_string(cycle.store.port());
  smoketest::BinaryRun run = smoketest::runSmoke(environmentFor(host));
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  EXPECT_TRUE(run.out.ends_with("deleted and verified gone \xE2\x80\x94 CRUD cycle complete\n"))
      << run.out;
  EXPECT_EQ(run.err, "");
  auto requests = cycle.store.requests();
  // Without any recorded request the loop below would pass without checking a single Host header.
  ASSERT_FALSE(requests.empty());
  for (const auto& request : requests) EXPECT_EQ(request.header("Host"), host);
}

// A 403 without a body reads as the store's standard refusal; no request carries the secret.
TEST(Cycle, ABareForbiddenBucketCheckEndsEnsureBucketAndNoRequestCarriesTheSecret) {
  FakeStore store;
  // Answers are queued in the order the run asks: first the location lookup, then the bucket
  // check.
  store.enqueue(respond(200, "OK", {}, "<LocationConstraint/>"));
  store.enqueue(respond(403, "Forbidden"));
  smoketest::BinaryRun run = smoketest::runSmoke(environmentFor(store.endpoint()));
  EXPECT_EQ(run.out,
            "[APP_METRIC] ERROR s3.ensure_bucket failed bucket=crud-test | trace=Access Denied.\n");
  EXPECT_EQ(run.exitStatus, 1);
  for (const auto& request : store.requests()) {
    EXPECT_EQ(request.raw.find("smoke-secret-never-printed"), std::string::npos);
  }
}

}  // namespace
