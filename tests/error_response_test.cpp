// The S3 error response: forming it from an answer that is not a success, its text and the
// standard messages.
#include "storage/test/objectstore/error_response.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "storage/test/objectstore/http.h"

namespace objectstore {
namespace {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// What every row expects; all fields are compared, so a field that a row leaves at its default
// must really be empty.
struct Expected {
  // Rows fill these fields with designated initialisers, which C++ accepts only in declaration
  // order, so moving a field here can stop rows below from compiling.
  std::string code = {};
  std::string message = {};
  std::string text = {};
  std::string bucketName = {};
  std::string key = {};
  std::string resource = {};
  std::string requestId = {};
  std::string hostId = {};
  std::string region = {};
  std::string server = {};
};

// One row of the table that formCases() returns: the answer to feed in (status, headers, body),
// the bucket and key the request was for, and the fields expected back. A row that leaves out
// `key` stands for a request on the bucket itself.
struct FormCase {
  // Becomes part of the test's name, so it must be unique among the rows and hold only letters,
  // digits and underscores, as GoogleTest demands of parameter names.
  std::string name;
  std::string status;  // the status line after the version; its number is the status code
  // A list rather than a map, so that a row can send one header twice in a known order:
  // XmlIdsFromHeadersOnlyWhenEmpty sends x-amz-request-id as HDR-REQ and then SECOND, and expects
  // the first.
  HeaderList headers = {};
  std::string body = {};
  // The bucket of the request. Fallback rows expect it back in bucketName, while rows with an XML
  // document and no BucketName element expect bucketName to be empty: the request's bucket does
  // not fill a gap in a document.
  std::string bucket = "crud-test";
  std::string key = {};
  Expected expected;
};

// Text patterned so that a cut at the wrong place shows.
std::string patterned(std::size_t size) {
  // The byte at offset i is the letter i % 26, so neighbouring lengths end in different letters:
  // 1024 bytes end in 'j' (1023 % 26 is 9), and a cut one byte early or late would end in 'i' or
  // 'k'. A shorter pattern is a prefix of each longer one.
  std::string text;
  for (std::size_t i = 0; text.size() < size; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

// A response whose message is also its text; `rest` holds its other fields.
Expected said(std::string code, std::string message, Expected rest = {}) {
  // Code, message and text given in `rest` are overwritten here, so callers set only the remaining
  // fields there.
  rest.code = std::move(code);
  // This has to copy, and has to come before the next line: once `message` is moved from, its
  // content can no longer be relied on for the text.
  rest.text = message;
  rest.message = std::move(message);
  return rest;
}

// A body that is no error document, for a status without a fallback of its own: the status is the
// code, the message the trimmed body (or the status for an empty one), the bucket the request's.
Expected fromStatus(std::string status, std::string message) {
  // The key is left empty on purpose. Unavailable503EmptyBody asks for demo/obj and still expects
  // no key, unlike the 403, 404 and 412 fallbacks, which keep it.
  return said(std::move(status), std::move(message), {.bucketName = "crud-test"});
}

// A code with an empty message, whose text is the standard message or names the code.
Expected withoutMessage(std::string code, std::string text, Expected rest = {}) {
  // `rest.message` is not touched, so it stays empty and the row checks two things at once: the
  // message field is really empty, and text() finds its words elsewhere.
  rest.code = std::move(code);
  rest.text = std::move(text);
  return rest;
}

const std::string kNoSuchBucket = "The specified bucket does not exist.";
// Expected on two paths: as the message filled in for a 404 on a key without an error document,
// and as the text of a document whose code is NoSuchKey but which has no message.
const std::string kNoSuchKey = "The specified key does not exist.";

// The bucket, key, ids, region and server here all differ from the request and headers of the row
// that uses it (other-bucket, HDR-REQ, eu-west-1 and so on), so a field taken from the wrong
// source fails the comparison.
const std::string kFullXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Error><Code>NoSuchKey</Code><Message>The key is gone.</Message>"
    "<BucketName>crud-test</BucketName><Key>demo/obj</Key>"
    "<Resource>/crud-test/demo/obj</Resource><RequestId>XML-REQ</RequestId>"
    "<HostId>XML-HOST</HostId><Region>us-east-1</Region><Server>ExampleStore-Edge/1.0</Server></"
    "Error>";

// The message of a region mismatch naming `region`.
std::string invalidRegion(const std::string& region) {
  // The escapes are the UTF-8 bytes of the curly single quotes U+2018 and U+2019. The region is
  // joined at run time; written in the same literal straight after \x98, the 'e' of "eu-central-1"
  // would be read as one more hex digit of the escape.
  return "Region does not match, expecting region \xE2\x80\x98" + region + "\xE2\x80\x99.";
}

// The rows fix an order of precedence. For the code, a non-empty x-minio-error-code beats the
// document's Code, which beats the one derived from the status. For ids, region and server, a
// non-empty element beats the header. A region mismatch with a known region then replaces the
// message, whatever it was. Each row is a test of its own, so their order does not matter.
std::vector<FormCase> formCases() {
  // Well over the 1024 bytes a fallback message may hold, so the row expects the first 1024 bytes
  // and "...", 1027 in all.
  const std::string big2000 = patterned(2000);
  // Sits exactly on the limit and is kept whole. With one "Z" added it is 1025 bytes and gets cut,
  // giving 1027 with the dots, longer than the body itself. Wrapped in blanks it is kept again,
  // which shows that trimming comes before measuring.
  const std::string exact1024 = patterned(1024);
  // Holds line feeds inside and gets one more at each end in its row, so that the expected message
  // shows the outer ones trimmed and the inner ones kept.
  const std::string html =
      "<!DOCTYPE html>\n<html><head><title>500 Internal Server Error</title></head>\n"
      "<body><h1>Internal Server Error</h1></body></html>";
  // The unclosed <br> makes this malformed as XML, where a strict parser stops with an error. The
  // message must still be the whole body, not the part read up to that point.
  const std::string brokenHtml = "<html><body>Oops<br></body></html>";
  // The opening tags take 38 bytes, so a cut at kErrorBodyLimit falls 38 bytes before the end of
  // the 'm' run and drops both closing tags. Uncut, this is a complete document with the code
  // NoSuchKey, so the row passes only if the limit is applied before parsing.
  const std::string tooLongXml = "<Error><Code>NoSuchKey</Code><Message>" +
                                 std::string(kErrorBodyLimit, 'm') + "</Message></Error>";
  // The rows that use this list all fall back to the status and expect an empty `server`: the
  // Server header is carried over only when the body is an error document. The request id, in
  // contrast, is taken from its header in both cases.
  const HeaderList server = {{"Server", "ExampleStore/1.0"}};
  // Some rows differ from their neighbours in one detail. Conflict409KeyNotKept drops the key that
  // 403, 404 and 412 keep. An x-minio-error-desc of only quotes strips to an empty message, so the
  // text becomes the standard one, while an empty header changes nothing. An empty RequestId
  // element counts as absent and lets the header in. A body of mere white space counts as empty,
  // so the status serves as the message.
  return {
      // A body that is no error document: the fields come from the status. Empty bodies first,
      // as for every HEAD answer.
      {.name = "Head404BucketEmptyBody",
       .status = "404 Not Found",
       .headers = {{"Server", "ExampleStore/1.0"}, {"X-Amz-Request-Id", "REQ1"}},
       .expected =
           said("NoSuchBucket", kNoSuchBucket, {.bucketName = "crud-test", .requestId = "REQ1"})},
      {.name = "Head404KeyEmptyBody",
       .status = "404 Not Found",
       .headers = server,
       .key = "demo/obj",
       .expected = said("NoSuchKey", kNoSuchKey, {.bucketName = "crud-test", .key = "demo/obj"})},
      {.name = "Plain404TextBodyFallsBack",
       .status = "404 Not Found",
       .body = "Not Found",
       .expected = said("NoSuchBucket", kNoSuchBucket, {.bucketName = "crud-test"})},
      {.name = "Forbidden403WithKey",
       .status = "403 Forbidden",
       .headers = server,
       .key = "demo/obj",
       .expected =
           said("AccessDenied", "Access Denied.", {.bucketName = "crud-test", .key = "demo/obj"})},
      {.name = "Forbidden403Bucket",
       .status = "403 Forbidden",
       .expected = said("AccessDenied", "Access Denied.", {.bucketName = "crud-test"})},
      {.name = "Conflict409KeyNotKept",
       .status = "409 Conflict",
       .key = "demo/obj",
       .expected = said("Conflict", "Bucket not empty.", {.bucketName = "crud-test"})},
      {.name = "PreconditionFailed412",
       .status = "412 Precondition Failed",
       .key = "demo/obj",
       .expected = said("PreconditionFailed",
                        "At least one of the pre-conditions you specified did not hold",
                        {.bucketName = "crud-test", .key = "demo/obj"})},
      {.name = "Unavailable503EmptyBody",
       .status = "503 Service Unavailable",
       .headers = server,
       .key = "demo/obj",
       .expected = fromStatus("503 Service Unavailable", "503 Service Unavailable")},
      {.name = "StatusTextAsGiven",
       .status = "503 Slow Down",
       .body = " \t\r\n\v\f ",
       .expected = fromStatus("503 Slow Down", "503 Slow Down")},
      {.name = "Html500Body",
       .status = "500 Internal Server Error",
       .body = "\n" + html + "\n",
       .expected = fromStatus("500 Internal Server Error", html)},
      {.name = "BrokenHtml502Body",
       .status = "502 Bad Gateway",
       .body = brokenHtml,
       .expected = fromStatus("502 Bad Gateway", brokenHtml)},
      {.name = "Body2000BytesCut",
       .status = "500 Internal Server Error",
       .body = big2000,
       .expected = fromStatus("500 Internal Server Error", big2000.substr(0, 1024) + "...")},
      {.name = "Body1024BytesKept",
       .status = "500 Internal Server Error",
       .body = exact1024,
       .expected = fromStatus("500 Internal Server Error", exact1024)},
      {.name = "Body1025BytesCut",
       .status = "500 Internal Server Error",
       .body = exact1024 + "Z",
       .expected = fromStatus("500 Internal Server Error", exact1024 + "...")},
      {.name = "BodyTrimmedBeforeCut",
       .status = "500 Internal Server Error",
       .body = "  \n" + exact1024 + "\n ",
       .expected = fromStatus("500 Internal Server Error", exact1024)},
      {.name = "LineFeedsKeptInside",
       .status = "502 Bad Gateway",
       .body = " \r\nline one\nline two\r\n\t ",
       .expected = fromStatus("502 Bad Gateway", "line one\nline two")},
      {.name = "OtherRootFallsBack",
       .status = "400 Bad Request",
       .headers = server,
       .body = "<LocationConstraint>eu-west-1</LocationConstraint>",
       .expected =
           fromStatus("400 Bad Request", "<LocationConstraint>eu-west-1</LocationConstraint>")},
      {.name = "TruncatedXmlFallsBack",
       .status = "400 Bad Request",
       .body = "<Error><Code>NoSuchKey</Code>",
       .expected = fromStatus("400 Bad Request", "<Error><Code>NoSuchKey</Code>")},
      {.name = "MalformedTrailingMarkupFallsBack",
       .status = "400 Bad Request",
       .body = "<Error><Code>NoSuchKey</Code></Error><<<",
       .expected = fromStatus("400 Bad Request", "<Error><Code>NoSuchKey</Code></Error><<<")},
      // The body is cut at 1 MiB even when the caller hands over more, so this document never
      // closes and falls back.
      {.name = "BodyCappedAtOneMiB",
       .status = "400 Bad Request",
       .body = tooLongXml,
       .expected = fromStatus("400 Bad Request", tooLongXml.substr(0, 1024) + "...")},

      // The store's error headers replace the code and the message.
      {.name = "ErrorHeadersReplaceCodeAndQuotedDesc",
       .status = "507 Insufficient Storage",
       .headers = {{"x-minio-error-code", "QuotaExceeded"},
                   {"x-minio-error-desc", "\"The bucket has used up its quota.\""}},
       .expected =
           said("QuotaExceeded", "The bucket has used up its quota.", {.bucketName = "crud-test"})},
      {.name = "ErrorDescEveryEndQuoteStripped",
       .status = "400 Bad Request",
       .headers = {{"X-Minio-Error-Desc", "\"\"say \"hi\" now\"\""}},
       .expected = fromStatus("400 Bad Request", "say \"hi\" now")},
      {.name = "ErrorDescOnlyQuotesEmptiesMessage",
       .status = "404 Not Found",
       .headers = {{"x-minio-error-desc", "\"\""}},
       .key = "demo/obj",
       .expected =
           withoutMessage("NoSuchKey", kNoSuchKey, {.bucketName = "crud-test", .key = "demo/obj"})},
      {.name = "EmptyErrorHeadersIgnored",
       .status = "404 Not Found",
       .headers = {{"x-minio-error-code", ""}, {"x-minio-error-desc", ""}},
       .expected = said("NoSuchBucket", kNoSuchBucket, {.bucketName = "crud-test"})},
      {.name = "ErrorCodeHeaderReplacesXmlCode",
       .status = "400 Bad Request",
       .headers = {{"x-minio-error-code", "InvalidArgument"}},
       .body = "<Error><Code>BadRequest</Code><Message>bad</Message></Error>",
       .expected = said("InvalidArgument", "bad")},

      // A body that is an XML error document fills the fields it holds.
      {.name = "XmlAllFieldsServerElementReplacesHeader",
       .status = "404 Not Found",
       .headers = {{"Server", "ExampleStore/1.0"},
                   {"x-amz-request-id", "HDR-REQ"},
                   {"x-amz-id-2", "HDR-HOST"},
                   {"x-amz-bucket-region", "eu-west-1"}},
       .body = kFullXml,
       .bucket = "other-bucket",
       .key = "other/key",
       .expected = said("NoSuchKey", "The key is gone.",
                        {.bucketName = "crud-test",
                         .key = "demo/obj",
                         .resource = "/crud-test/demo/obj",
                         .requestId = "XML-REQ",
                         .hostId = "XML-HOST",
                         .region = "us-east-1",
                         .server = "ExampleStore-Edge/1.0"})},
      {.name = "XmlWithoutServerKeepsHeader",
       .status = "409 Conflict",
       .headers = {{"SERVER", "ExampleStore/1.0"}},
       .body = "<Error><Code>BucketNotEmpty</Code><BucketName>crud-test</BucketName></Error>",
       .expected = withoutMessage("BucketNotEmpty", "The bucket you tried to delete is not empty",
                                  {.bucketName = "crud-test", .server = "ExampleStore/1.0"})},
      {.name = "XmlIdsFromHeadersOnlyWhenEmpty",
       .status = "400 Bad Request",
       .headers = {{"x-amz-request-id", "HDR-REQ"},
                   {"x-amz-id-2", "HDR-HOST"},
                   {"x-amz-bucket-region", "eu-west-1"},
                   {"x-amz-request-id", "SECOND"}},
       .body = "<Error><Code>BadRequest</Code><Message>m</Message><RequestId></RequestId>"
               "<HostId>XML-HOST</HostId></Error>",
       .expected = said("BadRequest", "m",
                        {.requestId = "HDR-REQ", .hostId = "XML-HOST", .region = "eu-west-1"})},
      {.name = "XmlStandardCodeNoMessage",
       .status = "403 Forbidden",
       .body = "<Error><Code>SignatureDoesNotMatch</Code></Error>",
       .key = "demo/obj",
       .expected = withoutMessage("SignatureDoesNotMatch",
                                  "The request signature we calculated does not match the "
                                  "signature you provided. Check your key and signing method.")},
      {.name = "XmlUnknownCodeNoMessage",
       .status = "400 Bad Request",
       .body = "<Error><Code>Foo</Code></Error>",
       .expected = withoutMessage("Foo", "Error response code Foo.")},
      {.name = "XmlNamespacedRoot",
       .status = "404 Not Found",
       .body = "<s3:Error xmlns:s3=\"http://s3.amazonaws.com/doc/2006-03-01/\"><s3:Code>NoSuchKey"
               "</s3:Code><s3:Key>demo/obj</s3:Key></s3:Error>",
       .expected = withoutMessage("NoSuchKey", kNoSuchKey, {.key = "demo/obj"})},
      {.name = "XmlEntitiesAndCdataDecoded",
       .status = "400 Bad Request",
       .body = "<Error><Code>Bad</Code><Message>a &amp; b &lt;c&gt; &#x2018;q&#x2019; "
               "<![CDATA[<raw>]]></Message></Error>",
       .expected = said("Bad", "a & b <c> \xE2\x80\x98q\xE2\x80\x99 <raw>")},
      {.name = "XmlValuesNotTrimmedBodyIs",
       .status = "400 Bad Request",
       .body = "\n  <Error><Code>Bad</Code><Message> spaced </Message></Error>\n",
       .expected = said("Bad", " spaced ")},
      // Chosen rule: text after a well-formed root "Error" is ignored: the first element
      // is the answer; malformed markup anywhere falls back (row above).
      {.name = "XmlTrailingTextAccepted",
       .status = "404 Not Found",
       .body = "<Error><Code>NoSuchKey</Code></Error>trailing junk",
       .key = "demo/obj",
       .expected = withoutMessage("NoSuchKey", kNoSuchKey)},

      // A region mismatch names the region the store expects: the element's, else the header's.
      {.name = "InvalidRegionFromElement",
       .status = "400 Bad Request",
       .headers = {{"x-amz-bucket-region", "us-west-2"}},
       .body = "<Error><Code>InvalidRegion</Code><Message>Region mismatch</Message>"
               "<Region>eu-central-1</Region></Error>",
       .expected =
           said("InvalidRegion", invalidRegion("eu-central-1"), {.region = "eu-central-1"})},
      {.name = "InvalidRegionFromHeader",
       .status = "400 Bad Request",
       .headers = {{"x-amz-bucket-region", "us-west-2"}},
       .body = "<Error><Code>InvalidRegion</Code><Message>Region mismatch</Message></Error>",
       .expected = said("InvalidRegion", invalidRegion("us-west-2"), {.region = "us-west-2"})},
      {.name = "InvalidRegionFromErrorCodeHeaderOnFallback",
       .status = "400 Bad Request",
       .headers = {{"x-minio-error-code", "InvalidRegion"}, {"x-amz-bucket-region", "ap-south-1"}},
       .expected = said("InvalidRegion", invalidRegion("ap-south-1"),
                        {.bucketName = "crud-test", .region = "ap-south-1"})},
      {.name = "InvalidRegionWithoutRegionKeepsMessage",
       .status = "400 Bad Request",
       .body = "<Error><Code>InvalidRegion</Code><Message>Region mismatch</Message></Error>",
       .expected = said("InvalidRegion", "Region mismatch")},
  };
}

// Rows are named by their test names; their bytes would say nothing.
void PrintTo(const FormCase& row, std::ostream* out) { *out << row.name; }

// Carries no state of its own; it exists to tie the rows to the TEST_P body, which reads its row
// with GetParam().
class FormErrorResponseTest : public ::testing::TestWithParam<FormCase> {};

// Runs once for each row: builds the answer, forms the response, compares all its fields and then
// checks the Error made from it. The EXPECT checks go on after a mismatch, so one run shows each
// field that is wrong.
TEST_P(FormErrorResponseTest, FormsFieldsAndText) {
  const FormCase& row = GetParam();
  Headers headers;
  // Added one by one in the row's order, repeats included. The rows spell names in different cases
  // (SERVER, X-Amz-Request-Id), so they also check that a lookup ignores case.
  for (const auto& [name, value] : row.headers) headers.add(name, value);
  // std::stoi reads the leading digits and stops at the space, so "404 Not Found" gives 404. A row
  // whose status does not start with a number would throw here.
  const int status = std::stoi(row.status);
  // The answer holds the address of `headers`, which therefore has to stay alive until
  // formErrorResponse() has returned.
  ErrorAnswer answer{.statusCode = status,
                     .statusText = row.status,
                     .headers = &headers,
                     .body = row.body,
                     .bucket = row.bucket,
                     .key = row.key};

  ErrorResponse response = formErrorResponse(answer);
  const Expected& want = row.expected;
  EXPECT_EQ(response.code, want.code);
  EXPECT_EQ(response.message, want.message);
  // Compared apart from the message because text() works it out: an empty message gives way to the
  // standard message of the code, or to a sentence naming it, as in "Error response code Foo.".
  EXPECT_EQ(response.text(), want.text);
  EXPECT_EQ(response.bucketName, want.bucketName);
  EXPECT_EQ(response.key, want.key);
  EXPECT_EQ(response.resource, want.resource);
  EXPECT_EQ(response.requestId, want.requestId);
  EXPECT_EQ(response.hostId, want.hostId);
  EXPECT_EQ(response.region, want.region);
  EXPECT_EQ(response.server, want.server);
  // The number comes from the answer on each path; neither a document nor an error header changes
  // it.
  EXPECT_EQ(response.statusCode, status);

  // The error value built from it prints the same text and keeps the response.
  Error error = Error::fromResponse(response);
  EXPECT_EQ(error.text(), want.text);
  // ASSERT rather than EXPECT, since the next line dereferences the pointer and would crash the
  // whole test program on null.
  ASSERT_NE(error.s3Response(), nullptr);
  EXPECT_EQ(error.s3Response()->code, want.code);
}

INSTANTIATE_TEST_SUITE_P(Rows, FormErrorResponseTest, ::testing::ValuesIn(formCases()),
                         [](const ::testing::TestParamInfo<FormCase>& param) {
                           // Gives names such as
                           // Rows/FormErrorResponseTest.FormsFieldsAndText/Html500Body instead of
                           // a bare index, so one row can be picked with a filter.
                           return param.param.name;
                         });

// Leaves `headers` unset, where the rows above pass a Headers object even if it is empty. Header
// lookups have to cope with that, and the status fallback still has to work.
TEST(FormErrorResponse, NoHeadersAtAll) {
  ErrorAnswer answer;
  answer.statusCode = 404;
  answer.statusText = "404 Not Found";
  answer.bucket = "crud-test";
  ErrorResponse response = formErrorResponse(answer);
  EXPECT_EQ(response.code, "NoSuchBucket");
  EXPECT_EQ(response.server, "");
  EXPECT_EQ(response.statusCode, 404);
}

// The 38 codes of the standard messages table (the messages themselves are not restated).
const std::vector<std::string> kStandardCodes = {
    "AccessDenied",
    "BadDigest",
    "EntityTooSmall",
    "EntityTooLarge",
    "IncompleteBody",
    "InternalError",
    "InvalidAccessKeyId",
    "InvalidBucketName",
    "InvalidDigest",
    "InvalidRange",
    "MalformedXML",
    "MissingContentLength",
    "MissingContentMD5",
    "MissingRequestBodyError",
    "NoSuchBucket",
    "NoSuchBucketPolicy",
    "NoSuchKey",
    "NoSuchUpload",
    "NotImplemented",
    "PreconditionFailed",
    "RequestTimeTooSkewed",
    "SignatureDoesNotMatch",
    "MethodNotAllowed",
    "InvalidPart",
    "InvalidPartOrder",
    "InvalidObjectState",
    "AuthorizationHeaderMalformed",
    "MalformedPOSTRequest",
    "BucketNotEmpty",
    "AllAccessDisabled",
    "MalformedPolicy",
    "MissingFields",
    "AuthorizationQueryParametersError",
    "MalformedDate",
    "BucketAlreadyOwnedByYou",
    "InvalidDuration",
    "XAmzContentSHA256Mismatch",
    "NoSuchCORSConfiguration",
};

TEST(StandardMessages, EveryCodeWithEmptyMessageGivesItsStandardMessage) {
  // Guards the list itself: the distinct count at the end is compared with the same number, so a
  // code added to the table belongs in the list and in both counts.
  ASSERT_EQ(kStandardCodes.size(), 38u);
  // Gathers the distinct messages. Two codes with one message, or a code listed twice, leave fewer
  // than 38 entries.
  std::set<std::string> messages;
  for (const std::string& code : kStandardCodes) {
    SCOPED_TRACE(code);
    std::string_view standard = standardMessage(code);
    EXPECT_FALSE(standard.empty());
    messages.emplace(standard);
    // A fresh response on each pass, so its message is empty and text() has to go through the
    // table.
    ErrorResponse response;
    response.code = code;
    EXPECT_EQ(response.text(), standard);
  }
  EXPECT_EQ(messages.size(), 38u);  // no two codes share a message
}

// Compares a few messages word for word, punctuation included: the one for InvalidRange has no
// full stop, while most of the others here end in one.
TEST(StandardMessages, SpotChecks) {
  EXPECT_EQ(standardMessage("AuthorizationQueryParametersError"),
            "Error parsing the X-Amz-Credential parameter; the Credential is mal-formed; "
            "expecting \"<YOUR-AKID>/YYYYMMDD/REGION/SERVICE/aws4_request\".");
  EXPECT_EQ(standardMessage("XAmzContentSHA256Mismatch"),
            "The provided 'x-amz-content-sha256' header does not match what was computed.");
  EXPECT_EQ(standardMessage("InvalidRange"), "The requested range is not satisfiable");
  EXPECT_EQ(standardMessage("RequestTimeTooSkewed"),
            "The difference between the request time and the server's time is too large.");
  EXPECT_EQ(standardMessage("NoSuchUpload"),
            "The specified multipart upload does not exist. The upload ID may be invalid, or the "
            "upload may have been aborted or completed.");
  EXPECT_EQ(standardMessage("AccessDenied"), "Access Denied.");
}

// The lookup is exact: a lower-case first letter or a trailing space is enough to miss. Conflict
// and InvalidRegion are codes that formErrorResponse() can return, but their words do not come
// from this table, so here they give an empty result.
TEST(StandardMessages, OtherCodesHaveNone) {
  for (const char* code : {"", "Conflict", "InvalidRegion", "noSuchKey", "NoSuchKey ", "SlowDown",
                           "503 Service Unavailable"}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(standardMessage(code), "");
  }
}

// Walks one response through the three sources of its text in order: its own message, the standard
// message of its code, and the sentence that names a code without one.
TEST(ErrorResponseText, MessageWinsOverCode) {
  ErrorResponse response;
  response.code = "NoSuchKey";
  response.message = "custom";
  EXPECT_EQ(response.text(), "custom");
  // Needed before the next two checks, because a message that is not empty hides whatever the code
  // would give.
  response.message.clear();
  EXPECT_EQ(response.text(), "The specified key does not exist.");
  response.code = "SlowDown";
  EXPECT_EQ(response.text(), "Error response code SlowDown.");
}

}  // namespace
}  // namespace objectstore
