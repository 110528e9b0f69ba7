// The binary against a real S3 server that the test setup started (moto or Ceph RGW): the whole
// cycle twice, the first run creating the bucket and the second finding it, and the second run
// listing an object that an earlier, failed run left under "demo/".
//
// Through a proxy, the same store under a name its certificate does not hold ends the run at once.
//
// The setup describes the store in files of its directory: endpoint and credentials always;
// ca.pem for a store served over TLS with a certificate from that CA, plain-endpoint for the same
// store over plain HTTP (where the leftover object is written), proxy for an HTTPS proxy to go
// through, and log-file with log-expects and log-refuses for a log in which the runs (not the
// leftover's writing) must and must not leave these texts (one a line); wrong-name-endpoint for
// the store under a name that its certificate does not hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "storage/test/check_leftovers.h"
#include "storage/test/objectstore/client.h"
#include "tests/support/run_binary.h"

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The first line of a file, or "" when there is none.
std::string firstLine(const std::string& path) {
  std::string text = readFile(path);
  return text.substr(0, text.find('\n'));
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) found.push_back(line);
  }
  return found;
}

std::string value(const std::string& credentials, const std::string& name) {
  std::smatch match;
  std::regex_search(credentials, match, std::regex(name + "=([^\n]*)"));
  return match[1];
}

struct RealStore {
  std::string endpoint;
  std::string accessKey;
  std::string secretKey;
  std::string caFile;         // set for a store served over TLS
  std::string plainEndpoint;  // the store over plain HTTP, for writing outside the runs
  std::string proxy;          // HTTPS_PROXY of the runs
  std::string log;            // a log that the runs must leave logExpects in, and no logRefuses
  std::vector<std::string> logExpects;
  std::vector<std::string> logRefuses;
  std::string wrongNameEndpoint;
};

class RealStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* dir = std::getenv("S3SMOKE_STORE_DIR");
    if (dir == nullptr) GTEST_SKIP() << "S3SMOKE_STORE_DIR is not set: no store was started";
    std::string unavailable = readFile(std::string(dir) + "/unavailable");
    if (!unavailable.empty()) GTEST_SKIP() << "the store cannot run here: " << unavailable;
    std::string credentials = readFile(std::string(dir) + "/credentials");
    std::string base = std::string(dir) + "/";
    store.endpoint = firstLine(base + "endpoint");
    store.accessKey = value(credentials, "ACCESS_KEY");
    store.secretKey = value(credentials, "SECRET_KEY");
    if (std::filesystem::exists(base + "ca.pem")) store.caFile = base + "ca.pem";
    store.plainEndpoint = firstLine(base + "plain-endpoint");
    if (store.plainEndpoint.empty()) store.plainEndpoint = store.endpoint;
    store.proxy = firstLine(base + "proxy");
    store.log = firstLine(base + "log-file");
    store.logExpects = lines(readFile(base + "log-expects"));
    store.logRefuses = lines(readFile(base + "log-refuses"));
    store.wrongNameEndpoint = firstLine(base + "wrong-name-endpoint");
    ASSERT_FALSE(store.endpoint.empty());
    ASSERT_FALSE(store.accessKey.empty());
  }

  smoketest::BinaryRun run() { return run(store.endpoint); }

  // A run with the store's environment and extra variables besides.
  smoketest::BinaryRun run(const std::string& endpoint, smoketest::EnvironmentVars extra = {}) {
    smoketest::EnvironmentVars environment = environmentFor(endpoint);
    environment.insert(environment.end(), extra.begin(), extra.end());
    // The store and the proxy log a request before they answer it, so a run's lines are all there
    // when it ends.
    std::size_t logBefore = store.log.empty() ? 0 : readFile(store.log).size();
    smoketest::BinaryRun result = smoketest::runSmoke(environment, std::chrono::seconds(60));
    if (!store.log.empty()) runsLog += readFile(store.log).substr(logBefore);
    return result;
  }

  // A run's environment for the store under endpoint.
  smoketest::EnvironmentVars environmentFor(const std::string& endpoint) const {
    smoketest::EnvironmentVars environment = {{"MINIO_ENDPOINT", endpoint},
                                              {"MINIO_ROOT_USER", store.accessKey},
                                              {"MINIO_ROOT_PASSWORD", store.secretKey}};
    if (!store.caFile.empty()) {
      // The machine's own store is named too, as a host's environment often does; it does not
      // hold the run's CA, so only AWS_CA_BUNDLE, which comes first, can make the run pass.
      environment.insert(environment.end(),
                         {{"S3SMOKE_TLS", "1"}, {"AWS_CA_BUNDLE", store.caFile}});
      for (auto [name, path] : {std::pair{"SSL_CERT_FILE", "/etc/ssl/certs/ca-certificates.crt"},
                                std::pair{"SSL_CERT_DIR", "/etc/ssl/certs"}}) {
        if (std::filesystem::exists(path)) environment.emplace_back(name, path);
      }
    }
    if (!store.proxy.empty()) {
      // A dead HTTP_PROXY beside it: TLS requests take HTTPS_PROXY only.
      environment.insert(environment.end(),
                         {{"HTTPS_PROXY", store.proxy}, {"HTTP_PROXY", "http://127.0.0.1:1"}});
    }
    return environment;
  }

  RealStore store;
  std::string runsLog;  // what the runs, and nothing else, left in store.log
};

const char* kCycle =
    R"(\[SERVICE_METRIC\] s3\.ensure_bucket\.latency_ms=\d+ ms
\[SERVICE_METRIC\] s3\.put\.latency_ms=\d+ ms
created crud-test/(demo/\d+\.txt) \(256 bytes of random text\)
\[SERVICE_METRIC\] s3\.get\.latency_ms=\d+ ms
read back and verified content
\[SERVICE_METRIC\] s3\.update\.latency_ms=\d+ ms
updated \(overwrote\) object
((?:  demo/[^\n]+  \d+ bytes  \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:Z|[+-]\d\d:\d\d)
)*)\[SERVICE_METRIC\] s3\.list\.latency_ms=\d+ ms
\[SERVICE_METRIC\] s3\.delete\.latency_ms=\d+ ms
deleted and verified gone — CRUD cycle complete
)";

TEST_F(RealStoreTest, WholeCycleTwiceAndALeftoverObjectIsListed) {
  // First run: the fresh store has no bucket, so "ensure_bucket" creates it.
  smoketest::BinaryRun first = run();
  std::smatch match;
  ASSERT_TRUE(std::regex_match(first.out, match, std::regex(kCycle))) << first.out;
  EXPECT_NE(match[2].str().find("  " + match[1].str() + "  140 bytes  "), std::string::npos)
      << "the run's own object is listed after its update";
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(first.exitStatus, 0);

  // What a run that failed after "put" leaves behind, written through the same client.
  auto client =
      objectstore::Client::create(store.plainEndpoint, {store.accessKey, store.secretKey});
  ASSERT_TRUE(client);
  ASSERT_TRUE((*client)->bucketExists("crud-test"));
  objectstore::BytesPayload leftover{std::string(256, 'l')};
  auto put = (*client)->putObject("crud-test", "demo/left behind+1.txt", leftover, "text/plain");
  ASSERT_TRUE(put) << put.error().text();

  // Second run: the bucket is there now, and the leftover shows in the listing.
  smoketest::BinaryRun second = run();
  ASSERT_TRUE(std::regex_match(second.out, match, std::regex(kCycle))) << second.out;
  EXPECT_NE(match[2].str().find("  demo/left behind+1.txt  256 bytes  "), std::string::npos)
      << second.out;
  EXPECT_EQ(second.exitStatus, 0);

  // How the runs' requests reached the store (through a proxy, under which Host), as its log
  // shows.
  for (const std::string& expected : store.logExpects) {
    EXPECT_NE(runsLog.find(expected), std::string::npos) << expected << " not in:\n" << runsLog;
  }
  for (const std::string& refused : store.logRefuses) {
    EXPECT_EQ(runsLog.find(refused), std::string::npos) << refused << " in:\n" << runsLog;
  }
}

// The uploads open under a key, as the multipart check finds those whose creation answer it lost:
// the store's list names each of them, and no upload of a longer key, and after the aborts none.
TEST_F(RealStoreTest, TheUploadsOpenUnderAKeyAreListedAndAborted) {
  auto client =
      objectstore::Client::create(store.plainEndpoint, {store.accessKey, store.secretKey});
  ASSERT_TRUE(client);
  objectstore::Client& uploads = **client;
  auto exists = uploads.bucketExists("crud-test");
  ASSERT_TRUE(exists) << exists.error().text();
  if (!*exists) {
    ASSERT_TRUE(uploads.makeBucket("crud-test", ""));
  }
  const std::string key =
      "demo/" + std::to_string(std::chrono::system_clock::now().time_since_epoch().count()) +
      ".multipart.txt";
  std::vector<std::string> opened;
  for (const std::string& under : {key, key, key + ".longer"}) {
    auto id = uploads.createMultipartUpload("crud-test", under, "text/plain");
    ASSERT_TRUE(id) << id.error().text();
    if (under == key) opened.push_back(*id);
  }
  auto listed = uploads.listMultipartUploads("crud-test", key);
  ASSERT_TRUE(listed) << listed.error().text();
  std::sort(opened.begin(), opened.end());
  std::sort(listed->begin(), listed->end());
  EXPECT_EQ(*listed, opened);

  for (const std::string& under : {key, key + ".longer"}) {
    objectstore::Status aborted = smoke::abortOpenUploads(uploads, under);
    EXPECT_TRUE(aborted) << aborted.error().text();
  }
  listed = uploads.listMultipartUploads("crud-test", key);
  ASSERT_TRUE(listed) << listed.error().text();
  EXPECT_TRUE(listed->empty());
}

// Which checks of S3SMOKE_CHECKS the store passes: the README's table. A store that lacks a feature
// fails that check in every run, with the reason the table gives, so that a change either way
// shows here.
struct CheckOutcome {
  const char* check;
  const char* reason;  // nullptr: the run completes
};
struct StoreChecks {
  const char* store;
  std::vector<CheckOutcome> outcomes;
};
const StoreChecks kCompatibility[] = {
    {"moto",
     {{"consistency", nullptr},
      {"checksums", nullptr},
      {"trailer", nullptr},
      {"multipart", nullptr},
      {"presigned", "auth"}}},
    {"ceph-rgw",
     {{"consistency", nullptr},
      {"checksums", "not_implemented"},
      {"trailer", "not_implemented"},
      {"multipart", nullptr},
      {"presigned", nullptr}}},
};

// The fixture's name is the last part of S3SMOKE_STORE_DIR: the store, over TLS or through the
// proxy (which fronts the TLS Ceph RGW) or on the cloud path (moto), is still the same store.
bool storeIsCeph() {
  const std::string kind = std::filesystem::path(std::getenv("S3SMOKE_STORE_DIR")).filename();
  return kind.starts_with("ceph-rgw") || kind == "proxy";
}

TEST_F(RealStoreTest, PassesTheChecksOfTheCompatibilityTable) {
  const StoreChecks& table = kCompatibility[storeIsCeph() ? 1 : 0];
  const std::string metrics =
      std::filesystem::path(std::getenv("S3SMOKE_STORE_DIR")) / "checks.prom";
  for (const CheckOutcome& outcome : table.outcomes) {
    SCOPED_TRACE(outcome.check);
    smoketest::BinaryRun result =
        run(store.endpoint, {{"S3SMOKE_CHECKS", outcome.check}, {"S3SMOKE_METRICS_FILE", metrics}});
    const std::string written = readFile(metrics);
    if (outcome.reason == nullptr) {
      EXPECT_TRUE(result.out.ends_with("CRUD cycle complete\n")) << result.out;
      EXPECT_EQ(result.exitStatus, 0);
      continue;
    }
    const std::string failure =
        "[APP_METRIC] ERROR s3." + std::string(outcome.check) + " failed bucket=crud-test";
    EXPECT_NE(result.out.find(failure), std::string::npos) << result.out;
    EXPECT_NE(written.find("step=\"" + std::string(outcome.check) + "\",reason=\"" +
                           outcome.reason + "\"} 1"),
              std::string::npos)
        << written;
    EXPECT_EQ(result.exitStatus, 1);
  }
}

// The trailer check ends at the first form the store refuses: each form on its own, through the
// client, shows what the table says of both. The code of the store's refusal, or nullptr where
// the store takes the form.
const char* const kTrailerRefusal[] = {nullptr, "XAmzContentSHA256Mismatch"};  // moto, ceph-rgw

TEST_F(RealStoreTest, TakesEachTrailerFormAsTheTableSays) {
  auto client =
      objectstore::Client::create(store.plainEndpoint, {store.accessKey, store.secretKey});
  ASSERT_TRUE(client);
  auto exists = (*client)->bucketExists("crud-test");
  ASSERT_TRUE(exists) << exists.error().text();
  if (!*exists) {
    ASSERT_TRUE((*client)->makeBucket("crud-test", ""));
  }
  const char* refusal = kTrailerRefusal[storeIsCeph() ? 1 : 0];
  for (auto signing :
       {objectstore::TrailerSigning::unsignedChunks, objectstore::TrailerSigning::signedChunks}) {
    SCOPED_TRACE(signing == objectstore::TrailerSigning::signedChunks ? "signed" : "unsigned");
    objectstore::BytesPayload payload{std::string(256, 't')};
    objectstore::Status stored =
        (*client)->putObjectWithTrailer("crud-test", "demo/trailer-form.txt", payload, "text/plain",
                                        objectstore::ChecksumAlgorithm::crc32, signing);
    if (refusal == nullptr) {
      EXPECT_TRUE(stored) << stored.error().text();
      EXPECT_TRUE((*client)->removeObject("crud-test", "demo/trailer-form.txt"));
      continue;
    }
    ASSERT_FALSE(stored);
    ASSERT_NE(stored.error().s3Response(), nullptr) << stored.error().text();
    EXPECT_EQ(stored.error().s3Response()->code, refusal);
  }
}

// The proxy's tunnel does not stand in for the store: the client checks the store's certificate
// itself, against the name it was given, and a mismatch is not worth a second attempt.
using ProxiedStoreTest = RealStoreTest;

TEST_F(ProxiedStoreTest, ACertificateForAnotherNameEndsTheRunAtOnce) {
  ASSERT_FALSE(store.wrongNameEndpoint.empty()) << "the setup gave no wrong-name-endpoint";
  std::string host = store.wrongNameEndpoint.substr(0, store.wrongNameEndpoint.find(':'));
  smoketest::BinaryRun result = run(store.wrongNameEndpoint);
  std::string url = "https://" + store.wrongNameEndpoint + "/crud-test/?location=";
  std::string expected =
      "[APP_METRIC] ERROR s3.ensure_bucket failed bucket=crud-test | trace=Get \"" + url +
      "\": TLS: certificate verification failed: ";
  EXPECT_EQ(result.out.substr(0, expected.size()), expected) << result.out;
  EXPECT_NE(result.out.find(host, expected.size()), std::string::npos)
      << "the reason names the name that was expected: " << result.out;
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitStatus, 1);
  std::string tunnel = "CONNECT " + store.wrongNameEndpoint + " HTTP/1.1";
  std::size_t first = runsLog.find(tunnel);
  EXPECT_NE(first, std::string::npos) << runsLog;
  EXPECT_EQ(runsLog.find(tunnel, first + 1), std::string::npos) << "one attempt only:\n" << runsLog;
}

// Canaries of two sites that start in the same second against one store each work on an object
// of their own: neither reads the other's update nor deletes the other's object. Without the
// site in the key, such pairs failed read-back or delete about every other time.
using SeveralCanariesTest = RealStoreTest;

TEST_F(SeveralCanariesTest, TwoSitesStartedInTheSameSecondNeverMeet) {
  constexpr int kPairs = 50;
  constexpr int kMostTries = 60;  // a pair that straddles a second's end does not count
  const std::regex created(R"(created crud-test/demo/site-[ab]/(\d+)\.txt )");
  int sameSecond = 0;
  for (int tried = 0; sameSecond < kPairs && tried < kMostTries; ++tried) {
    std::array<smoketest::BinaryRun, 2> runs;
    auto start = [&](std::size_t i, const char* site) {
      smoketest::EnvironmentVars environment = environmentFor(store.endpoint);
      environment.emplace_back("S3SMOKE_SITE", site);
      runs[i] = smoketest::runSmoke(environment, std::chrono::seconds(60));
    };
    std::thread second(start, 1, "site-b");
    start(0, "site-a");
    second.join();
    std::array<std::string, 2> seconds;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      ASSERT_EQ(runs[i].exitStatus, 0) << "pair " << tried << ":\n" << runs[i].out;
      std::smatch match;
      ASSERT_TRUE(std::regex_search(runs[i].out, match, created)) << runs[i].out;
      seconds[i] = match[1];
    }
    if (seconds[0] == seconds[1]) ++sameSecond;
  }
  EXPECT_EQ(sameSecond, kPairs) << "too many pairs started in different seconds";
}

}  // namespace
