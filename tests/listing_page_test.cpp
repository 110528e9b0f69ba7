// Reading one listing page: entries and their fields, the paging fields, key decoding and the
// errors that fail a page.
#include "storage/test/objectstore/listing_page.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "storage/test/objectstore/times.h"

namespace objectstore {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// A time given as its UTC instant and the offset the store wrote.
ZonedTime utc(std::chrono::year_month_day day, hours h, minutes m, seconds s, milliseconds ms,
              int offsetMinutes) {
  // sys_days is midnight UTC, so the clock arguments are UTC values, and the offset is stored
  // beside the instant without being added to it. A store time of 09:08:09+02:00 is therefore
  // expected as hours(7), minutes(8), seconds(9) with an offset of 120.
  return {std::chrono::sys_days(day) + h + m + s + ms, offsetMinutes};
}

// Checks the two parts separately because texts with different offsets can name the same instant,
// as 07:00Z and 09:00+02:00 do. The checks are EXPECTs, so a wrong instant still lets the offset
// be reported.
void expectSameTime(const ZonedTime& actual, const ZonedTime& expected) {
  EXPECT_EQ(actual.instant, expected.instant);
  EXPECT_EQ(actual.offsetMinutes, expected.offsetMinutes);
}

// A V2 page around the given elements.
std::string page(const std::string& inner) {
  // The inner text goes in as raw XML, so callers write their own entities, CDATA and escapes.
  // KeyCount stays 2 whatever inner holds, and tests with one or a thousand entries still expect
  // the real number, so the count must come from the elements. The page's own Prefix must not
  // become an entry either.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
         "<Name>crud-test</Name><Prefix>demo/</Prefix><KeyCount>2</KeyCount>"
         "<MaxKeys>1000</MaxKeys><Delimiter></Delimiter>" +
         inner + "</ListBucketResult>";
}

// The fields are not escaped, so a case can pass comments, nested elements or malformed values
// straight to the reader.
std::string contents(const std::string& fields) { return "<Contents>" + fields + "</Contents>"; }

// Keeps the order of the entries, so comparing the result checks the order as well as the keys.
std::vector<std::string> keysOf(const ListPage& listed) {
  std::vector<std::string> keys;
  for (const ListEntry& entry : listed.entries) keys.push_back(entry.key);
  return keys;
}

TEST(ListingPage, ReadsARealisticPage) {
  // The first entry also carries ETag, Owner and StorageClass, which must be passed over without
  // disturbing the fields that are checked. The second has neither those nor a fraction in its
  // time, and uses an offset other than Z.
  const std::string body = page(
      "<IsTruncated>true</IsTruncated>"
      "<NextContinuationToken>1%2Fx+y==</NextContinuationToken>"
      "<EncodingType>url</EncodingType>" +
      contents("<Key>demo/a%2Fb+c.txt</Key><LastModified>2024-05-06T07:08:09.123456Z</LastModified>"
               "<ETag>&quot;0123&quot;</ETag><Size>256</Size>"
               "<Owner><ID>x</ID><DisplayName>example-owner</DisplayName></Owner>"
               "<StorageClass>STANDARD</StorageClass>") +
      contents("<Key>demo/%E2%80%94</Key><LastModified>2024-05-06T09:08:09+02:00</LastModified>"
               "<Size>140</Size>"));

  Result<ListPage> listed = readListPage(body);

  // An ASSERT, since the lines below dereference the result and index its entries.
  ASSERT_TRUE(listed.ok()) << listed.error().text();
  ASSERT_EQ(listed->entries.size(), 2u);
  const ListEntry& first = listed->entries[0];
  // With EncodingType url, %2F becomes a slash and the plus sign a space.
  EXPECT_EQ(first.key, "demo/a/b c.txt");
  EXPECT_EQ(first.size, 256);
  // The fraction .123456 is expected as 123 milliseconds: the digits after the third are dropped.
  expectSameTime(first.lastModified, utc(std::chrono::year(2024) / 5 / 6, hours(7), minutes(8),
                                         seconds(9), milliseconds(123), 0));
  const ListEntry& second = listed->entries[1];
  // The three escapes decode to three bytes, which together are one UTF-8 character.
  EXPECT_EQ(second.key, "demo/\xE2\x80\x94");
  EXPECT_EQ(second.size, 140);
  // 09:08:09 less the 120 minutes of offset is 07:08:09 UTC, and the offset is kept so that the
  // store's own notation can be printed again.
  expectSameTime(second.lastModified, utc(std::chrono::year(2024) / 5 / 6, hours(7), minutes(8),
                                          seconds(9), milliseconds(0), 120));
  EXPECT_TRUE(listed->truncated);
  // The token has an escape and a plus sign on purpose: decoding it like a key would give "1/x
  // y==", which is no longer what the store handed out.
  EXPECT_EQ(listed->nextContinuationToken, "1%2Fx+y==");  // never decoded
  EXPECT_EQ(listed->nextMarker, "");
}

TEST(ListingPage, MissingFieldsTakeTheirDefaults) {
  // An entry with nothing but a key is valid. A missing LastModified gives the zero time, while a
  // present but empty one fails the page, as FailsTheWholePage expects.
  Result<ListPage> listed = readListPage(page(contents("<Key>demo/bare</Key>")));

  ASSERT_TRUE(listed.ok()) << listed.error().text();
  ASSERT_EQ(listed->entries.size(), 1u);
  EXPECT_EQ(listed->entries[0].size, 0);
  expectSameTime(listed->entries[0].lastModified, zeroTime());
  EXPECT_FALSE(listed->truncated);
  EXPECT_EQ(listed->nextContinuationToken, "");
}

TEST(ListingPage, ReadsSizes) {
  // Surrounding white space and a plus sign are accepted, leading zeros do not switch to octal,
  // and both ends of the signed 64-bit range are readable. An empty element counts as 0, but one
  // holding just white space is an error, as FailsTheWholePage expects.
  const struct {
    std::string text;
    std::int64_t size;
  } kCases[] = {
      {"", 0},  // an empty element reads as no size
      {"0", 0},
      {"  42\n", 42},
      {"+7", 7},
      {"-1", -1},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
  };
  for (const auto& c : kCases) {
    Result<ListPage> listed =
        readListPage(page(contents("<Key>k</Key><Size>" + c.text + "</Size>")));
    ASSERT_TRUE(listed.ok()) << c.text << ": " << listed.error().text();
    ASSERT_EQ(listed->entries.size(), 1u);
    EXPECT_EQ(listed->entries[0].size, c.size) << c.text;
  }
}

TEST(ListingPage, ReadsKeyText) {
  // Entities and CDATA add to the key, while comments and the text of nested elements do not: "a",
  // a nested element and "c" give "ac". White space is kept, unlike in sizes, because it can be
  // part of a key. A namespace prefix on the element does not matter. The pages have no
  // EncodingType, so percent-decoding plays no part.
  const struct {
    std::string element;
    std::string key;
  } kCases[] = {
      {"<Key>demo/a&amp;b&lt;c</Key>", "demo/a&b<c"},
      {"<Key>demo/<![CDATA[<x>]]>y</Key>", "demo/<x>y"},
      {"<Key>demo/a<!-- note -->b</Key>", "demo/ab"},
      {"<Key>demo/a<b>nested</b>c</Key>", "demo/ac"},
      {"<Key>  </Key>", "  "},
      {"<s3:Key xmlns:s3=\"urn:x\">demo/ns</s3:Key>", "demo/ns"},
      {"<Key></Key>", ""},
  };
  for (const auto& c : kCases) {
    Result<ListPage> listed = readListPage(page(contents(c.element)));
    ASSERT_TRUE(listed.ok()) << c.element << ": " << listed.error().text();
    // An empty key still makes an entry; it is not skipped.
    ASSERT_EQ(listed->entries.size(), 1u);
    EXPECT_EQ(listed->entries[0].key, c.key) << c.element;
  }
}

TEST(ListingPage, DecodesKeysOnlyForExactlyUrl) {
  // Covers the three places where decoding applies: object keys, common prefixes and the next
  // marker. In "p%2Bq+" the escaped plus must stay a plus while the bare one becomes a space, so
  // the pluses cannot be replaced after the escapes are decoded.
  const std::string entries = contents("<Key>demo/a%2Fb+c</Key>") +
                              "<CommonPrefixes><Prefix>demo/p%2Bq+</Prefix></CommonPrefixes>"
                              "<NextMarker>demo/m%3D+</NextMarker>";
  // The encoding is compared as exact text: upper case or a leading space leaves everything
  // undecoded, although white space is trimmed from sizes and booleans.
  const struct {
    std::string encoding;
    std::vector<std::string> keys;
    std::string marker;
  } kCases[] = {
      {"<EncodingType>url</EncodingType>", {"demo/a/b c", "demo/p+q "}, "demo/m= "},
      {"", {"demo/a%2Fb+c", "demo/p%2Bq+"}, "demo/m%3D+"},
      {"<EncodingType>URL</EncodingType>", {"demo/a%2Fb+c", "demo/p%2Bq+"}, "demo/m%3D+"},
      {"<EncodingType> url</EncodingType>", {"demo/a%2Fb+c", "demo/p%2Bq+"}, "demo/m%3D+"},
  };
  for (const auto& c : kCases) {
    Result<ListPage> listed = readListPage(page(c.encoding + entries));
    ASSERT_TRUE(listed.ok()) << c.encoding << ": " << listed.error().text();
    EXPECT_EQ(keysOf(*listed), c.keys) << c.encoding;
    EXPECT_EQ(listed->nextMarker, c.marker) << c.encoding;
  }
}

TEST(ListingPage, BadEscapesAreKeptWithoutUrlEncoding) {
  // The same stray percent sign fails a page whose EncodingType is url; here it is ordinary key
  // text.
  Result<ListPage> listed = readListPage(page(contents("<Key>demo/100%</Key>")));

  ASSERT_TRUE(listed.ok()) << listed.error().text();
  EXPECT_EQ(keysOf(*listed), std::vector<std::string>{"demo/100%"});
}

TEST(ListingPage, PutsCommonPrefixesAfterContents) {
  // The document alternates prefixes and objects. The result lists the objects first and then the
  // prefixes, each group in document order.
  Result<ListPage> listed =
      readListPage(page("<CommonPrefixes><Prefix>demo/p1/</Prefix></CommonPrefixes>" +
                        contents("<Key>demo/a</Key><Size>5</Size>") +
                        "<CommonPrefixes><Prefix>demo/p2/</Prefix></CommonPrefixes>" +
                        contents("<Key>demo/b</Key><Size>6</Size>")));

  ASSERT_TRUE(listed.ok()) << listed.error().text();
  EXPECT_EQ(keysOf(*listed),
            (std::vector<std::string>{"demo/a", "demo/b", "demo/p1/", "demo/p2/"}));
  // Starts at 2 because the two objects come first. A prefix has just a key, so its size and time
  // stay at their defaults.
  for (std::size_t i = 2; i < listed->entries.size(); ++i) {
    EXPECT_EQ(listed->entries[i].size, 0);
    expectSameTime(listed->entries[i].lastModified, zeroTime());
  }
}

TEST(ListingPage, ReadsIsTruncated) {
  // Accepts the listed spellings of true and false after trimming white space. An empty element
  // and a missing one both mean false, but an element of white space alone is an error, as
  // FailsTheWholePage expects.
  const struct {
    std::string element;
    bool truncated;
  } kCases[] = {
      {"<IsTruncated>true</IsTruncated>", true},
      {"<IsTruncated>True</IsTruncated>", true},
      {"<IsTruncated>TRUE</IsTruncated>", true},
      {"<IsTruncated>t</IsTruncated>", true},
      {"<IsTruncated>T</IsTruncated>", true},
      {"<IsTruncated>1</IsTruncated>", true},
      {"<IsTruncated> true\n</IsTruncated>", true},
      {"<IsTruncated>false</IsTruncated>", false},
      {"<IsTruncated>False</IsTruncated>", false},
      {"<IsTruncated>FALSE</IsTruncated>", false},
      {"<IsTruncated>f</IsTruncated>", false},
      {"<IsTruncated>F</IsTruncated>", false},
      {"<IsTruncated>0</IsTruncated>", false},
      {"<IsTruncated></IsTruncated>", false},
      {"", false},
  };
  for (const auto& c : kCases) {
    Result<ListPage> listed = readListPage(page(c.element));
    ASSERT_TRUE(listed.ok()) << c.element << ": " << listed.error().text();
    EXPECT_EQ(listed->truncated, c.truncated) << c.element;
  }
}

TEST(ListingPage, FailsTheWholePage) {
  // A valid entry placed beside a bad one, to show that one bad field leaves no partial page
  // behind.
  const std::string good = contents("<Key>demo/good</Key><Size>1</Size>");
  // One case puts this after the keys and still expects the bad escape to fail, so decoding has to
  // wait until the whole page has been read.
  const std::string url = "<EncodingType>url</EncodingType>";
  // Byte positions count from zero: the mismatched closing name starts after 28 bytes of opening
  // tags and "</", at 30. The run of nines exceeds even unsigned 64 bits and is reported as out of
  // range despite its trailing x, while 9223372036854775808x still fits unsigned and is reported
  // for the x. Bad times are expected to carry the time parser's own text unchanged. A bad escape
  // is quoted with at most two characters after the percent sign, so "%4g/more" gives "%4g".
  const struct {
    std::string body;
    std::string error;
  } kCases[] = {
      {"", "EOF"},
      {" \n\t", "EOF"},
      {"<?xml version=\"1.0\"?><!-- nothing -->", "EOF"},
      {"<ListBucketResult><Contents></ListBucketResult>",
       "the store's answer is not well-formed XML: Start-end tags mismatch at byte 30"},
      {"<ListBucketResult",
       "the store's answer is not well-formed XML: Error parsing start element tag at byte 16"},
      {page(good + contents("<Size>abc</Size>")), "\"abc\" is not a decimal integer"},
      {page(contents("<Size>1.5</Size>")), "\"1.5\" is not a decimal integer"},
      {page(contents("<Size> </Size>")), "\"\" is not a decimal integer"},
      {page(contents("<Size>-</Size>")), "\"-\" is not a decimal integer"},
      {page(contents("<Size>9223372036854775808</Size>")),
       "\"9223372036854775808\" is out of the 64-bit integer range"},
      {page(contents("<Size>-9223372036854775809</Size>")),
       "\"-9223372036854775809\" is out of the 64-bit integer range"},
      {page(contents("<Size>99999999999999999999x</Size>")),
       "\"99999999999999999999x\" is out of the 64-bit integer range"},
      {page(contents("<Size>9223372036854775808x</Size>")),
       "\"9223372036854775808x\" is not a decimal integer"},
      {page(contents("<LastModified>yesterday</LastModified>")),
       parseRfc3339("yesterday").error().text()},
      {page(contents("<LastModified></LastModified>")), parseRfc3339("").error().text()},
      {page("<IsTruncated>yes</IsTruncated>"), "\"yes\" is not a boolean"},
      {page("<IsTruncated> </IsTruncated>"), "\"\" is not a boolean"},
      {page(url + good + contents("<Key>demo/%zz</Key>")), "invalid URL escape \"%zz\""},
      {page(good + contents("<Key>demo/%4</Key>") + url), "invalid URL escape \"%4\""},
      {page(url + contents("<Key>demo/%</Key>")), "invalid URL escape \"%\""},
      {page(url + contents("<Key>demo/%4g/more</Key>")), "invalid URL escape \"%4g\""},
      {page(url + "<CommonPrefixes><Prefix>demo/%x</Prefix></CommonPrefixes>"),
       "invalid URL escape \"%x\""},
      {page(url + "<NextMarker>demo/%%41</NextMarker>"), "invalid URL escape \"%%4\""},
      // Keys go before prefixes whatever the document order.
      {page(url + "<CommonPrefixes><Prefix>%p</Prefix></CommonPrefixes>" +
            contents("<Key>%k</Key>")),
       "invalid URL escape \"%k\""},
  };
  for (const auto& c : kCases) {
    Result<ListPage> listed = readListPage(c.body);
    ASSERT_FALSE(listed.ok()) << c.body;
    EXPECT_EQ(listed.error().text(), c.error) << c.body;
    // These errors come from reading the page, not from an error answer of the store, so no S3
    // response is attached.
    EXPECT_EQ(listed.error().s3Response(), nullptr) << c.body;
  }
}

TEST(ListingPage, DecodesQueryComponents) {
  // Hex digits may be in either case, and decoded text is not decoded again: "%2B%25" ends as
  // "+%". The NUL case builds its string with a length, because a "\0" literal would convert to an
  // empty string.
  const struct {
    std::string text;
    std::string decoded;
  } kCases[] = {
      {"", ""},
      {"plain/key.txt", "plain/key.txt"},
      {"a%2Fb%2fc", "a/b/c"},
      {"%41%62%7E", "Ab~"},
      {"a+b++", "a b  "},
      {"%2B%25", "+%"},
      {"%E2%80%94", "\xE2\x80\x94"},
      {"%00", std::string(1, '\0')},
  };
  for (const auto& c : kCases) {
    Result<std::string> decoded = decodeQueryComponent(c.text);
    ASSERT_TRUE(decoded.ok()) << c.text << ": " << decoded.error().text();
    EXPECT_EQ(*decoded, c.decoded) << c.text;
  }
}

TEST(ListingPage, QuotesBadEscapes) {
  // The first bad escape is the one reported, so "%G1%zz" names "%G1", and "%41%-1" passes the
  // good escape before failing. The quoted text is itself escaped: the byte FF appears as \xff and
  // a double quote gets a backslash.
  const struct {
    std::string text;
    std::string error;
  } kCases[] = {
      {"%", "invalid URL escape \"%\""},          {"ok%4", "invalid URL escape \"%4\""},
      {"%G1%zz", "invalid URL escape \"%G1\""},   {"%41%-1", "invalid URL escape \"%-1\""},
      {"%\xFF", "invalid URL escape \"%\\xff\""}, {"%\"q", "invalid URL escape \"%\\\"q\""},
  };
  for (const auto& c : kCases) {
    Result<std::string> decoded = decodeQueryComponent(c.text);
    ASSERT_FALSE(decoded.ok()) << c.text;
    EXPECT_EQ(decoded.error().text(), c.error) << c.text;
  }
}

TEST(ListingPage, ReadsAThousandKeyPage) {
  // The page is as large as the MaxKeys value that page() writes.
  std::string inner = "<IsTruncated>false</IsTruncated><EncodingType>url</EncodingType>";
  for (int i = 0; i < 1000; ++i) {
    // The counter goes into both the key and the size, so checking the last entry shows that its
    // fields belong together and that the order was kept.
    inner += contents("<Key>demo/obj%2F" + std::to_string(i) +
                      "</Key><LastModified>2024-05-06T07:08:09.000Z</LastModified>"
                      "<ETag>&quot;d41d8cd98f00b204e9800998ecf8427e&quot;</ETag><Size>" +
                      std::to_string(i) + "</Size><StorageClass>STANDARD</StorageClass>");
  }

  Result<ListPage> listed = readListPage(page(inner));

  ASSERT_TRUE(listed.ok()) << listed.error().text();
  ASSERT_EQ(listed->entries.size(), 1000u);
  EXPECT_EQ(listed->entries.back().key, "demo/obj/999");
  EXPECT_EQ(listed->entries.back().size, 999);
}

}  // namespace
}  // namespace objectstore
