// The binary against a real S3 server that the test setup started (moto or Ceph RGW): the whole
// cycle twice, the first run creating the bucket and the second finding it, and the second run
// listing an object that an earlier, failed run left under "demo/".
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "storage/test/objectstore/client.h"
#include "tests/support/run_binary.h"

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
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
};

class RealStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* dir = std::getenv("S3SMOKE_STORE_DIR");
    if (dir == nullptr) GTEST_SKIP() << "S3SMOKE_STORE_DIR is not set: no store was started";
    std::string unavailable = readFile(std::string(dir) + "/unavailable");
    if (!unavailable.empty()) GTEST_SKIP() << "the store cannot run here: " << unavailable;
    std::string credentials = readFile(std::string(dir) + "/credentials");
    store.endpoint = readFile(std::string(dir) + "/endpoint");
    if (!store.endpoint.empty() && store.endpoint.back() == '\n') store.endpoint.pop_back();
    store.accessKey = value(credentials, "ACCESS_KEY");
    store.secretKey = value(credentials, "SECRET_KEY");
    ASSERT_FALSE(store.endpoint.empty());
    ASSERT_FALSE(store.accessKey.empty());
  }

  smoketest::BinaryRun run() {
    return smoketest::runSmoke({{"MINIO_ENDPOINT", store.endpoint},
                                {"MINIO_ROOT_USER", store.accessKey},
                                {"MINIO_ROOT_PASSWORD", store.secretKey}},
                               std::chrono::seconds(60));
  }

  RealStore store;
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
  auto client = objectstore::Client::create(store.endpoint, {store.accessKey, store.secretKey});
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
}

}  // namespace
