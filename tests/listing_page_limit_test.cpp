// The bound on one listing page, against the scripted fake store: a page of exactly 16 MiB is
// read, one byte more ends the listing with its own error, whether or not the length is sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fake_store.h"
#include "tests/support/store_client.h"

namespace {

using fakestore::Answer;
using fakestore::FakeStore;
using fakestore::respond;
using smoketest::StoreClient;

constexpr std::size_t kPageLimit = 16 * 1024 * 1024;

// A page listing demo/a.txt, padded with white space to size bytes.
std::string pageOfSize(std::size_t size) {
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult><Name>crud-test</Name>"
      "<Contents><Key>demo/a.txt</Key><LastModified>2026-12-20T05:00:00.000Z</LastModified>"
      "<Size>5</Size></Contents>";
  const std::string tail = "<IsTruncated>false</IsTruncated></ListBucketResult>";
  return head + std::string(size - head.size() - tail.size(), ' ') + tail;
}

// The same page sent in chunks, without a length up front.
Answer chunked(const std::string& page) {
  std::string body;
  for (std::size_t at = 0; at < page.size(); at += 1 << 20) {
    const std::string piece = page.substr(at, 1 << 20);
    char size[16];
    std::snprintf(size, sizeof size, "%zx", piece.size());
    body += std::string(size) + "\r\n" + piece + "\r\n";
  }
  return respond(200, "OK", {{"Transfer-Encoding", "chunked"}}, body + "0\r\n\r\n");
}

TEST(ListingPageLimit, APageOverTheLimitIsRefused) {
  const std::string atLimit = pageOfSize(kPageLimit);
  const std::string overLimit = pageOfSize(kPageLimit + 1);
  const std::string refused = "listing page larger than 16777216 bytes";
  const struct {
    const char* name;
    Answer answer;
    const char* error;  // empty: the page is read
  } cases[] = {
      {"at the limit", respond(200, "OK", {}, atLimit), ""},
      {"at the limit, chunked", chunked(atLimit), ""},
      {"one byte over", respond(200, "OK", {}, overLimit), refused.c_str()},
      {"one byte over, chunked", chunked(overLimit), refused.c_str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStore store;
    StoreClient fixture;
    store.enqueue(respond(200, "OK"));  // the bucket creation, which settles the region
    objectstore::Client& client = fixture.connect(store.endpoint());
    ASSERT_TRUE(client.makeBucket("crud-test", ""));
    store.enqueue(c.answer);
    std::vector<std::string> keys;
    objectstore::Status status =
        client.listObjects("crud-test", "demo/",
                           [&](const objectstore::ListEntry& entry) { keys.push_back(entry.key); });
    if (status.ok() != (*c.error == '\0')) {
      ADD_FAILURE() << (status ? "the page was read" : status.error().text());
    } else if (status) {
      EXPECT_EQ(keys, std::vector<std::string>{"demo/a.txt"});
    } else {
      EXPECT_EQ(status.error().text(), c.error);
      EXPECT_TRUE(keys.empty()) << "a refused page hands on none of its entries";
    }
    EXPECT_EQ(store.requests().size(), 2u) << "the listing asks for one page only";
  }
}

}  // namespace
