// The headers of a download answer against the scripted fake store: values that end in white
// space are read without it, and the restore header is taken in its two well-formed shapes only.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "storage/test/objectstore/client.h"
#include "tests/support/fake_store.h"
#include "tests/support/store_client.h"

namespace {

using fakestore::FakeStore;
using fakestore::respond;
using smoketest::StoreClient;
using Fields = std::vector<std::pair<std::string, std::string>>;

// A well-formed date that the rows send along, so that a failure can only come from the header
// under test.
const std::string kLastModified = "Sun, 20 Dec 2026 05:00:00 GMT";

// Downloads demo/1.txt from a store that answers with these headers and the body "hello".
objectstore::Result<std::string> download(const Fields& headers) {
  // Store and client are new in each call, so no connection, cached region or queued answer
  // carries over from one row to the next.
  FakeStore store;
  StoreClient fixture;
  store.enqueue(respond(200, "OK"));  // the bucket creation, which settles the region
  objectstore::Client& client = fixture.connect(store.endpoint());
  // ASSERT_TRUE would not compile here: it returns without a value, and this function returns a
  // Result.
  EXPECT_TRUE(client.makeBucket("crud-test", ""));
  store.enqueue(respond(200, "OK", headers, "hello"));
  auto reader = client.getObject("crud-test", "demo/1.txt");
  // A bad header may show up here or at the first read below. Both errors leave through the same
  // Result, so the tests need not know which step refused the answer.
  if (!reader) return reader.error();
  std::string bytes;
  char buffer[64];
  for (;;) {
    // A read of zero bytes is the end of the body. Only the first *n bytes of the buffer are valid
    // after a read, hence the append with a length.
    auto n = (*reader)->read(buffer, sizeof buffer);
    if (!n) return n.error();
    if (*n == 0) break;
    bytes.append(buffer, *n);
  }
  (*reader)->close();
  return bytes;
}

TEST(AnswerHeaders, ValuesEndingInWhiteSpaceAreReadWithoutIt) {
  // The Content-Length row must keep the number 5, the length of "hello", or the body itself would
  // no longer fit its header.
  const std::pair<const char*, Fields> cases[] = {
      {"date, space", {{"Last-Modified", kLastModified + " "}}},
      {"date, tab", {{"Last-Modified", kLastModified + "\t"}}},
      {"date, tabs and spaces", {{"Last-Modified", kLastModified + " \t \t"}}},
      {"length, tab", {{"Last-Modified", kLastModified}, {"Content-Length", "5\t"}}},
      {"tagging count, space", {{"Last-Modified", kLastModified}, {"X-Amz-Tagging-Count", "3 "}}},
      {"expiry, tab", {{"Last-Modified", kLastModified}, {"Expires", kLastModified + "\t"}}},
      {"restore, tab",
       {{"Last-Modified", kLastModified}, {"X-Amz-Restore", "ongoing-request=\"true\"\t"}}},
      {"only white space", {{"Last-Modified", kLastModified}, {"X-Amz-Meta-Note", " \t "}}},
  };
  for (const auto& [name, headers] : cases) {
    SCOPED_TRACE(name);
    auto body = download(headers);
    // Reports and goes on with the next row; an ASSERT would end the test at the first bad one.
    // The continue is needed because there is no body to compare.
    if (!body) {
      ADD_FAILURE() << body.error().text();
      continue;
    }
    EXPECT_EQ(*body, "hello");
  }
}

TEST(AnswerHeaders, RestoreHeader) {
  // Starts with the comma and the space, so it can be appended directly to the ongoing-request
  // part.
  const std::string expiry = ", expiry-date=\"Fri, 21 Dec 2012 00:00:00 GMT\"";
  // The second member is the expected error text, with "" for a download that must succeed.
  const std::pair<std::string, const char*> cases[] = {
      // Well formed: the body is read.
      {"ongoing-request=\"true\"", ""},
      {"ongoing-request=\"false\"" + expiry, ""},
      {"ongoing-request=\"1\"", ""},
      {"ongoing-request=\"False\"" + expiry, ""},
      // Malformed: the first read fails with the reason.
      {"later", "unexpected restore header"},
      {"", "unexpected restore header"},
      {"ongoing-request=true", "unexpected restore header"},
      {"ongoing-request=\"true", "unexpected restore header"},
      {"ongoing-request=\"false\"; expiry-date=\"Fri, 21 Dec 2012 00:00:00 GMT\"",
       "unexpected restore header"},
      {"ongoing-request=\"false\", expiry-date=\"Fri, 21 Dec 2012 00:00:00 GMT",
       "unexpected restore header"},
      {"ongoing-request=\"false\"" + expiry + " x", "unexpected restore header"},
      {"ongoing-request=\"maybe\"", "\"maybe\" is not a boolean"},
      {"ongoing-request=\"\"", "\"\" is not a boolean"},
      {"ongoing-request=\"false\", expiry-date=\"soon\"",
       "unable to parse soon in any of the input formats: [IMF-fixdate (RFC 7231), IMF-fixdate "
       "with a one-digit day, IMF-fixdate with a space-padded day, IMF-fixdate with a two-digit "
       "year]"},
  };
  for (const auto& [value, error] : cases) {
    SCOPED_TRACE(value);
    auto body = download({{"Last-Modified", kLastModified}, {"X-Amz-Restore", value}});
    // True when the outcome is the opposite of the expected one. For "later" an error is expected,
    // so the right side is false; a download that was read makes the left side true and is
    // reported as "read: hello". Past this branch, success and failure are both the expected kind,
    // and only the body or the text is left to compare.
    if (body.ok() != (*error == '\0')) {
      ADD_FAILURE() << (body ? "read: " + *body : "failed: " + body.error().text());
    } else if (body) {
      EXPECT_EQ(*body, "hello");
    } else {
      EXPECT_EQ(body.error().text(), error);
    }
  }
}

}  // namespace
