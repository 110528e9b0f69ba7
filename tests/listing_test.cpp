// The listing over the in-process recording transport: pages one after another, the exact
// queries, decoding, the entry lines, and where an error stops it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/test/objectstore/times.h"
#include "storage/test/steps.h"
#include "tests/support/recording_transport.h"
#include "tests/support/store_client.h"

namespace {

using smoketest::answer;
using smoketest::RecordingStore;
using smoketest::StoreClient;

// Scripts a store's answers, runs the client's listing over them and checks both the entries
// delivered and the request lines sent. page and contents build the answer bodies, and listThrough
// creates the bucket, lists the prefix demo/ and returns the final status with the lines collected
// so far. Answers have to be queued in the order of the client's requests, so those for the bucket
// call come before the pages. The entry-line test needs no store and formats entries directly.
constexpr const char* kEndpoint = "store.example:9000";

// The parameters are in alphabetical order, so a continuation-token goes in front and the second
// page's query is the token followed by this same text.
const std::string kFirstQuery =
    "delimiter=&encoding-type=url&fetch-owner=true&list-type=2&prefix=demo%2F";

// The encoding is fixed to url, so keys are passed in escaped form and come out decoded. The
// paging elements go in tail.
std::string page(const std::string& contents, const std::string& tail) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult "
         "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>crud-test</Name>"
         "<EncodingType>url</EncodingType>" +
         contents + tail + "</ListBucketResult>";
}

// Size and time are plain text so that a case can put in something unreadable, such as "big" for
// the size.
std::string contents(const std::string& key, const std::string& size = "5",
                     const std::string& time = "2026-12-20T05:00:00.000Z") {
  return "<Contents><Key>" + key + "</Key><LastModified>" + time + "</LastModified><Size>" + size +
         "</Size></Contents>";
}

// Keeps the lines even when the status is an error, since entries of earlier pages have been
// delivered by then.
struct Listed {
  objectstore::Status status;
  std::vector<std::string> lines;
};

// The caller owns the store and the fixture, so it can look at the recorded requests after the
// listing has ended.
Listed listThrough(RecordingStore& store, StoreClient& fixture) {
  objectstore::Client& client = fixture.connect(kEndpoint, store.transport());
  // Uses up the first queued answer, which is why tests queue one ahead of the pages. ADD_FAILURE
  // is used because a fatal ASSERT cannot return from a function that has a result.
  if (!client.makeBucket("crud-test", "")) ADD_FAILURE() << "bucket";
  std::vector<std::string> lines;
  objectstore::Status status = client.listObjects(
      "crud-test", "demo/",
      [&](const objectstore::ListEntry& entry) { lines.push_back(smoke::entryLine(entry)); });
  return {status, lines};
}

TEST(Listing, PagesFollowTheContinuationTokenAsReceived) {
  RecordingStore store;
  store.enqueue(answer(200, "OK"));  // the bucket creation that caches the region
  // The token contains a slash, a plus and an equals sign, which all need escaping in a query.
  store.enqueue(answer(200, "OK", {},
                       page(contents("demo/a%2Fb+c.txt"),
                            "<IsTruncated>true</IsTruncated>"
                            "<NextContinuationToken>1/t+k=</NextContinuationToken>")));
  store.enqueue(answer(200, "OK", {},
                       page(contents("demo/z.txt", "140"), "<IsTruncated>false</IsTruncated>")));
  StoreClient fixture;
  Listed listed = listThrough(store, fixture);
  ASSERT_TRUE(listed.status) << listed.status.error().text();
  EXPECT_EQ(listed.lines,
            (std::vector<std::string>{"  demo/a/b c.txt  5 bytes  2026-12-20T05:00:00Z\n",
                                      "  demo/z.txt  140 bytes  2026-12-20T05:00:00Z\n"}));
  const auto& requests = store.requests();
  // One bucket creation and two pages: IsTruncated false must end the listing without another
  // request.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].line(), "GET /crud-test/?" + kFirstQuery);
  // "1/t+k=" is escaped once, as received. Had the token been decoded like a key, its plus would
  // have become a space and the query would differ.
  EXPECT_EQ(requests[2].line(), "GET /crud-test/?continuation-token=1%2Ft%2Bk%3D&" + kFirstQuery);
}

TEST(Listing, AFailedPageDeliversNothingOfItsOwn) {
  struct Case {
    const char* name;
    smoketest::ScriptedAnswer second;
    std::string error;
  };
  // In the first case the page reads well and lacks just its token, and in the second a good key
  // precedes the bad one. Neither may deliver demo/b.txt, so a page has to be checked in full
  // before its first entry is handed over.
  const Case cases[] = {
      {"TruncatedWithoutToken",
       answer(200, "OK", {}, page(contents("demo/b.txt"), "<IsTruncated>true</IsTruncated>")),
       "Truncated response should have continuation token set"},
      {"InvalidEscape",
       answer(
           200, "OK", {},
           page(contents("demo/b.txt") + contents("demo/%zz"), "<IsTruncated>false</IsTruncated>")),
       "invalid URL escape \"%zz\""},
      {"SizeNotAnInteger",
       answer(200, "OK", {},
              page(contents("demo/b.txt", "big"), "<IsTruncated>false</IsTruncated>")),
       "\"big\" is not a decimal integer"},
      {"NotXml", answer(200, "OK", {}, ""), "EOF"},
      {"StoreError", answer(403, "Forbidden"), "Access Denied."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh store and client for every case, so no answers or cached state carry over.
    RecordingStore store;
    store.enqueue(answer(200, "OK"));
    store.enqueue(answer(
        200, "OK", {},
        page(contents("demo/a.txt"),
             "<IsTruncated>true</IsTruncated><NextContinuationToken>t</NextContinuationToken>")));
    store.enqueue(c.second);
    StoreClient fixture;
    Listed listed = listThrough(store, fixture);
    ASSERT_FALSE(listed.status);
    EXPECT_EQ(listed.status.error().text(), c.error);
    // The first page was delivered before the second was requested, so its entry stays although
    // the listing fails.
    EXPECT_EQ(listed.lines,
              (std::vector<std::string>{"  demo/a.txt  5 bytes  2026-12-20T05:00:00Z\n"}));
  }
}

TEST(Listing, EntryLinesKeepTheStoresOffsetAndDropFractions) {
  struct Case {
    std::string time;  // empty: no LastModified element
    std::string printed;
  };
  // Fractions are cut, not rounded: 59.999 seconds print as 59. The clock time stays in the
  // store's offset, so 07:00 at +02:00 is not turned into 05:00Z, while an offset of +00:00 prints
  // as Z.
  const Case cases[] = {
      {"2026-12-20T05:00:59.999Z", "2026-12-20T05:00:59Z"},
      {"2026-12-20T07:00:00.5+02:00", "2026-12-20T07:00:00+02:00"},
      {"2026-12-20T05:00:00+00:00", "2026-12-20T05:00:00Z"},
      {"", "0001-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    // lastModified is not named here and keeps its default, which prints as the first day of year
    // 1 when a case has no time.
    objectstore::ListEntry entry{.key = "demo/1.txt", .size = 140};
    if (!c.time.empty()) entry.lastModified = objectstore::parseRfc3339(c.time).value();
    EXPECT_EQ(smoke::entryLine(entry), "  demo/1.txt  140 bytes  " + c.printed + "\n");
  }
}

TEST(Listing, SnowballBucketsUseTheOlderListingWithMarkers) {
  RecordingStore store;
  // The 501 status with this Server header is what makes the client choose the older listing for
  // the requests that follow.
  store.enqueue(answer(501, "Not Implemented", {{"Server", "AmazonSnowball"}},
                       "<Error><Code>NotImplemented</Code></Error>"));
  store.enqueue(answer(200, "OK"));  // the bucket check after the lookup
  // The page is truncated but has neither a token nor a NextMarker, so the client has to take the
  // marker from the last key.
  store.enqueue(answer(200, "OK", {},
                       page(contents("demo/a.txt") + contents("demo/b%2Bc.txt"),
                            "<IsTruncated>true</IsTruncated>")));
  store.enqueue(
      answer(200, "OK", {}, page(contents("demo/d.txt"), "<IsTruncated>false</IsTruncated>")));
  StoreClient fixture;
  objectstore::Client& client = fixture.connect(kEndpoint, store.transport());
  // Must run before the listing: it uses the first two answers and meets the Snowball header.
  ASSERT_TRUE(client.bucketExists("crud-test"));
  int entries = 0;
  objectstore::Status status =
      client.listObjects("crud-test", "demo/", [&](const objectstore::ListEntry&) { ++entries; });
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(entries, 3);
  const auto& requests = store.requests();
  ASSERT_EQ(requests.size(), 4u);
  // Requests 0 and 1 belong to the bucket check. The older listing sends neither list-type nor
  // fetch-owner.
  EXPECT_EQ(requests[2].line(), "GET /crud-test/?delimiter=&encoding-type=url&prefix=demo%2F");
  // The last key, demo/b%2Bc.txt, is decoded to demo/b+c.txt and then escaped for the query. Using
  // it undecoded would have escaped the percent sign a second time, as %252B.
  EXPECT_EQ(requests[3].line(),
            "GET /crud-test/?delimiter=&encoding-type=url&marker=demo%2Fb%2Bc.txt&prefix=demo%2F");
}

}  // namespace
