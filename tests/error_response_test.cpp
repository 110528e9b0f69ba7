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

struct FormCase {
  std::string name;
  int status;
  std::string statusText;
  HeaderList headers;
  std::string body;
  std::string bucket;
  std::string key;
  Expected expected;
};

// Text patterned so that a cut at the wrong place shows.
std::string patterned(std::size_t size) {
  std::string text;
  for (std::size_t i = 0; text.size() < size; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

const std::string kFullXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Error><Code>NoSuchKey</Code><Message>The key is gone.</Message>"
    "<BucketName>crud-test</BucketName><Key>demo/obj</Key>"
    "<Resource>/crud-test/demo/obj</Resource><RequestId>XML-REQ</RequestId>"
    "<HostId>XML-HOST</HostId><Region>us-east-1</Region><Server>ExampleStore-Edge/1.0</Server></"
    "Error>";

const std::string kInvalidRegion = "Region does not match, expecting region \xE2\x80\x98";

std::vector<FormCase> formCases() {
  const std::string big2000 = patterned(2000);
  const std::string exact1024 = patterned(1024);
  const std::string html =
      "<!DOCTYPE html>\n<html><head><title>500 Internal Server Error</title></head>\n"
      "<body><h1>Internal Server Error</h1></body></html>";
  const std::string brokenHtml = "<html><body>Oops<br></body></html>";
  const std::string tooLongXml = "<Error><Code>NoSuchKey</Code><Message>" +
                                 std::string(kErrorBodyLimit, 'm') + "</Message></Error>";
  return {
      // Step 3 fallbacks: empty bodies, as for every HEAD answer.
      {"Head404BucketEmptyBody",
       404,
       "404 Not Found",
       {{"Server", "ExampleStore/1.0"}, {"X-Amz-Request-Id", "REQ1"}},
       "",
       "crud-test",
       "",
       {.code = "NoSuchBucket",
        .message = "The specified bucket does not exist.",
        .text = "The specified bucket does not exist.",
        .bucketName = "crud-test",
        .requestId = "REQ1"}},
      {"Head404KeyEmptyBody",
       404,
       "404 Not Found",
       {{"Server", "ExampleStore/1.0"}},
       "",
       "crud-test",
       "demo/obj",
       {.code = "NoSuchKey",
        .message = "The specified key does not exist.",
        .text = "The specified key does not exist.",
        .bucketName = "crud-test",
        .key = "demo/obj"}},
      {"Plain404TextBodyFallsBack",
       404,
       "404 Not Found",
       {},
       "Not Found",
       "crud-test",
       "",
       {.code = "NoSuchBucket",
        .message = "The specified bucket does not exist.",
        .text = "The specified bucket does not exist.",
        .bucketName = "crud-test"}},
      {"Forbidden403WithKey",
       403,
       "403 Forbidden",
       {{"Server", "ExampleStore/1.0"}},
       "",
       "crud-test",
       "demo/obj",
       {.code = "AccessDenied",
        .message = "Access Denied.",
        .text = "Access Denied.",
        .bucketName = "crud-test",
        .key = "demo/obj"}},
      {"Forbidden403Bucket",
       403,
       "403 Forbidden",
       {},
       "",
       "crud-test",
       "",
       {.code = "AccessDenied",
        .message = "Access Denied.",
        .text = "Access Denied.",
        .bucketName = "crud-test"}},
      {"Conflict409KeyNotKept",
       409,
       "409 Conflict",
       {},
       "",
       "crud-test",
       "demo/obj",
       {.code = "Conflict",
        .message = "Bucket not empty.",
        .text = "Bucket not empty.",
        .bucketName = "crud-test"}},
      {"PreconditionFailed412",
       412,
       "412 Precondition Failed",
       {},
       "",
       "crud-test",
       "demo/obj",
       {.code = "PreconditionFailed",
        .message = "At least one of the pre-conditions you specified did not hold",
        .text = "At least one of the pre-conditions you specified did not hold",
        .bucketName = "crud-test",
        .key = "demo/obj"}},
      {"Unavailable503EmptyBody",
       503,
       "503 Service Unavailable",
       {{"Server", "ExampleStore/1.0"}},
       "",
       "crud-test",
       "demo/obj",
       {.code = "503 Service Unavailable",
        .message = "503 Service Unavailable",
        .text = "503 Service Unavailable",
        .bucketName = "crud-test"}},
      {"StatusTextAsGiven",
       503,
       "503 Slow Down",
       {},
       " \t\r\n\v\f ",
       "crud-test",
       "",
       {.code = "503 Slow Down",
        .message = "503 Slow Down",
        .text = "503 Slow Down",
        .bucketName = "crud-test"}},
      {"Html500Body",
       500,
       "500 Internal Server Error",
       {},
       "\n" + html + "\n",
       "crud-test",
       "",
       {.code = "500 Internal Server Error",
        .message = html,
        .text = html,
        .bucketName = "crud-test"}},
      {"BrokenHtml502Body",
       502,
       "502 Bad Gateway",
       {},
       brokenHtml,
       "crud-test",
       "",
       {.code = "502 Bad Gateway",
        .message = brokenHtml,
        .text = brokenHtml,
        .bucketName = "crud-test"}},
      {"Body2000BytesCut",
       500,
       "500 Internal Server Error",
       {},
       big2000,
       "crud-test",
       "",
       {.code = "500 Internal Server Error",
        .message = big2000.substr(0, 1024) + "...",
        .text = big2000.substr(0, 1024) + "...",
        .bucketName = "crud-test"}},
      {"Body1024BytesKept",
       500,
       "500 Internal Server Error",
       {},
       exact1024,
       "crud-test",
       "",
       {.code = "500 Internal Server Error",
        .message = exact1024,
        .text = exact1024,
        .bucketName = "crud-test"}},
      {"Body1025BytesCut",
       500,
       "500 Internal Server Error",
       {},
       exact1024 + "Z",
       "crud-test",
       "",
       {.code = "500 Internal Server Error",
        .message = exact1024 + "...",
        .text = exact1024 + "...",
        .bucketName = "crud-test"}},
      {"BodyTrimmedBeforeCut",
       500,
       "500 Internal Server Error",
       {},
       "  \n" + exact1024 + "\n ",
       "crud-test",
       "",
       {.code = "500 Internal Server Error",
        .message = exact1024,
        .text = exact1024,
        .bucketName = "crud-test"}},
      {"LineFeedsKeptInside",
       502,
       "502 Bad Gateway",
       {},
       " \r\nline one\nline two\r\n\t ",
       "crud-test",
       "",
       {.code = "502 Bad Gateway",
        .message = "line one\nline two",
        .text = "line one\nline two",
        .bucketName = "crud-test"}},
      {"OtherRootFallsBack",
       400,
       "400 Bad Request",
       {{"Server", "ExampleStore/1.0"}},
       "<LocationConstraint>eu-west-1</LocationConstraint>",
       "crud-test",
       "",
       {.code = "400 Bad Request",
        .message = "<LocationConstraint>eu-west-1</LocationConstraint>",
        .text = "<LocationConstraint>eu-west-1</LocationConstraint>",
        .bucketName = "crud-test"}},
      {"TruncatedXmlFallsBack",
       400,
       "400 Bad Request",
       {},
       "<Error><Code>NoSuchKey</Code>",
       "crud-test",
       "",
       {.code = "400 Bad Request",
        .message = "<Error><Code>NoSuchKey</Code>",
        .text = "<Error><Code>NoSuchKey</Code>",
        .bucketName = "crud-test"}},
      {"MalformedTrailingMarkupFallsBack",
       400,
       "400 Bad Request",
       {},
       "<Error><Code>NoSuchKey</Code></Error><<<",
       "crud-test",
       "",
       {.code = "400 Bad Request",
        .message = "<Error><Code>NoSuchKey</Code></Error><<<",
        .text = "<Error><Code>NoSuchKey</Code></Error><<<",
        .bucketName = "crud-test"}},
      // The body is cut at 1 MiB even when the caller hands over more, so this document never
      // closes and falls back.
      {"BodyCappedAtOneMiB",
       400,
       "400 Bad Request",
       {},
       tooLongXml,
       "crud-test",
       "",
       {.code = "400 Bad Request",
        .message = tooLongXml.substr(0, 1024) + "...",
        .text = tooLongXml.substr(0, 1024) + "...",
        .bucketName = "crud-test"}},

      // Step 4: headers adjust the result.
      {"ErrorHeadersReplaceCodeAndQuotedDesc",
       507,
       "507 Insufficient Storage",
       {{"x-minio-error-code", "StorageFull"},
        {"x-minio-error-desc",
         "\"Storage backend has reached its minimum free drive threshold.\""}},
       "",
       "crud-test",
       "",
       {.code = "StorageFull",
        .message = "Storage backend has reached its minimum free drive threshold.",
        .text = "Storage backend has reached its minimum free drive threshold.",
        .bucketName = "crud-test"}},
      {"ErrorDescEveryEndQuoteStripped",
       400,
       "400 Bad Request",
       {{"X-Minio-Error-Desc", "\"\"say \"hi\" now\"\""}},
       "",
       "crud-test",
       "",
       {.code = "400 Bad Request",
        .message = "say \"hi\" now",
        .text = "say \"hi\" now",
        .bucketName = "crud-test"}},
      {"ErrorDescOnlyQuotesEmptiesMessage",
       404,
       "404 Not Found",
       {{"x-minio-error-desc", "\"\""}},
       "",
       "crud-test",
       "demo/obj",
       {.code = "NoSuchKey",
        .message = "",
        .text = "The specified key does not exist.",
        .bucketName = "crud-test",
        .key = "demo/obj"}},
      {"EmptyErrorHeadersIgnored",
       404,
       "404 Not Found",
       {{"x-minio-error-code", ""}, {"x-minio-error-desc", ""}},
       "",
       "crud-test",
       "",
       {.code = "NoSuchBucket",
        .message = "The specified bucket does not exist.",
        .text = "The specified bucket does not exist.",
        .bucketName = "crud-test"}},
      {"ErrorCodeHeaderReplacesXmlCode",
       400,
       "400 Bad Request",
       {{"x-minio-error-code", "InvalidArgument"}},
       "<Error><Code>BadRequest</Code><Message>bad</Message></Error>",
       "crud-test",
       "",
       {.code = "InvalidArgument", .message = "bad", .text = "bad"}},

      // Step 2: the XML error document.
      {"XmlAllFieldsServerElementReplacesHeader",
       404,
       "404 Not Found",
       {{"Server", "ExampleStore/1.0"},
        {"x-amz-request-id", "HDR-REQ"},
        {"x-amz-id-2", "HDR-HOST"},
        {"x-amz-bucket-region", "eu-west-1"}},
       kFullXml,
       "other-bucket",
       "other/key",
       {.code = "NoSuchKey",
        .message = "The key is gone.",
        .text = "The key is gone.",
        .bucketName = "crud-test",
        .key = "demo/obj",
        .resource = "/crud-test/demo/obj",
        .requestId = "XML-REQ",
        .hostId = "XML-HOST",
        .region = "us-east-1",
        .server = "ExampleStore-Edge/1.0"}},
      {"XmlWithoutServerKeepsHeader",
       409,
       "409 Conflict",
       {{"SERVER", "ExampleStore/1.0"}},
       "<Error><Code>BucketNotEmpty</Code><BucketName>crud-test</BucketName></Error>",
       "crud-test",
       "",
       {.code = "BucketNotEmpty",
        .message = "",
        .text = "The bucket you tried to delete is not empty",
        .bucketName = "crud-test",
        .server = "ExampleStore/1.0"}},
      {"XmlIdsFromHeadersOnlyWhenEmpty",
       400,
       "400 Bad Request",
       {{"x-amz-request-id", "HDR-REQ"},
        {"x-amz-id-2", "HDR-HOST"},
        {"x-amz-bucket-region", "eu-west-1"},
        {"x-amz-request-id", "SECOND"}},
       "<Error><Code>BadRequest</Code><Message>m</Message><RequestId></RequestId>"
       "<HostId>XML-HOST</HostId></Error>",
       "crud-test",
       "",
       {.code = "BadRequest",
        .message = "m",
        .text = "m",
        .requestId = "HDR-REQ",
        .hostId = "XML-HOST",
        .region = "eu-west-1"}},
      {"XmlStandardCodeNoMessage",
       403,
       "403 Forbidden",
       {},
       "<Error><Code>SignatureDoesNotMatch</Code></Error>",
       "crud-test",
       "demo/obj",
       {.code = "SignatureDoesNotMatch",
        .message = "",
        .text = "The request signature we calculated does not match the signature you provided. "
                "Check your key and signing method."}},
      {"XmlUnknownCodeNoMessage",
       400,
       "400 Bad Request",
       {},
       "<Error><Code>Foo</Code></Error>",
       "crud-test",
       "",
       {.code = "Foo", .message = "", .text = "Error response code Foo."}},
      {"XmlNamespacedRoot",
       404,
       "404 Not Found",
       {},
       "<s3:Error xmlns:s3=\"http://s3.amazonaws.com/doc/2006-03-01/\"><s3:Code>NoSuchKey"
       "</s3:Code><s3:Key>demo/obj</s3:Key></s3:Error>",
       "crud-test",
       "",
       {.code = "NoSuchKey", .text = "The specified key does not exist.", .key = "demo/obj"}},
      {"XmlEntitiesAndCdataDecoded",
       400,
       "400 Bad Request",
       {},
       "<Error><Code>Bad</Code><Message>a &amp; b &lt;c&gt; &#x2018;q&#x2019; "
       "<![CDATA[<raw>]]></Message></Error>",
       "crud-test",
       "",
       {.code = "Bad",
        .message = "a & b <c> \xE2\x80\x98q\xE2\x80\x99 <raw>",
        .text = "a & b <c> \xE2\x80\x98q\xE2\x80\x99 <raw>"}},
      {"XmlValuesNotTrimmedBodyIs",
       400,
       "400 Bad Request",
       {},
       "\n  <Error><Code>Bad</Code><Message> spaced </Message></Error>\n",
       "crud-test",
       "",
       {.code = "Bad", .message = " spaced ", .text = " spaced "}},
      // Chosen rule: text after a well-formed root "Error" is ignored: the first element
      // is the answer; malformed markup anywhere falls back (row above).
      {"XmlTrailingTextAccepted",
       404,
       "404 Not Found",
       {},
       "<Error><Code>NoSuchKey</Code></Error>trailing junk",
       "crud-test",
       "demo/obj",
       {.code = "NoSuchKey", .text = "The specified key does not exist."}},

      // Step 5: InvalidRegion names the region.
      {"InvalidRegionFromElement",
       400,
       "400 Bad Request",
       {{"x-amz-bucket-region", "us-west-2"}},
       "<Error><Code>InvalidRegion</Code><Message>Region mismatch</Message>"
       "<Region>eu-central-1</Region></Error>",
       "crud-test",
       "",
       {.code = "InvalidRegion",
        .message = kInvalidRegion + "eu-central-1\xE2\x80\x99.",
        .text = kInvalidRegion + "eu-central-1\xE2\x80\x99.",
        .region = "eu-central-1"}},
      {"InvalidRegionFromHeader",
       400,
       "400 Bad Request",
       {{"x-amz-bucket-region", "us-west-2"}},
       "<Error><Code>InvalidRegion</Code><Message>Region mismatch</Message></Error>",
       "crud-test",
       "",
       {.code = "InvalidRegion",
        .message = kInvalidRegion + "us-west-2\xE2\x80\x99.",
        .text = kInvalidRegion + "us-west-2\xE2\x80\x99.",
        .region = "us-west-2"}},
      {"InvalidRegionFromErrorCodeHeaderOnFallback",
       400,
       "400 Bad Request",
       {{"x-minio-error-code", "InvalidRegion"}, {"x-amz-bucket-region", "ap-south-1"}},
       "",
       "crud-test",
       "",
       {.code = "InvalidRegion",
        .message = kInvalidRegion + "ap-south-1\xE2\x80\x99.",
        .text = kInvalidRegion + "ap-south-1\xE2\x80\x99.",
        .bucketName = "crud-test",
        .region = "ap-south-1"}},
      {"InvalidRegionWithoutRegionKeepsMessage",
       400,
       "400 Bad Request",
       {},
       "<Error><Code>InvalidRegion</Code><Message>Region mismatch</Message></Error>",
       "crud-test",
       "",
       {.code = "InvalidRegion", .message = "Region mismatch", .text = "Region mismatch"}},
  };
}

// Rows are named by their test names; their bytes would say nothing.
void PrintTo(const FormCase& row, std::ostream* out) { *out << row.name; }

class FormErrorResponseTest : public ::testing::TestWithParam<FormCase> {};

TEST_P(FormErrorResponseTest, FormsFieldsAndText) {
  const FormCase& row = GetParam();
  Headers headers;
  for (const auto& [name, value] : row.headers) headers.add(name, value);
  ErrorAnswer answer;
  answer.statusCode = row.status;
  answer.statusText = row.statusText;
  answer.headers = &headers;
  answer.body = row.body;
  answer.bucket = row.bucket;
  answer.key = row.key;

  ErrorResponse response = formErrorResponse(answer);
  const Expected& want = row.expected;
  EXPECT_EQ(response.code, want.code);
  EXPECT_EQ(response.message, want.message);
  EXPECT_EQ(response.text(), want.text);
  EXPECT_EQ(response.bucketName, want.bucketName);
  EXPECT_EQ(response.key, want.key);
  EXPECT_EQ(response.resource, want.resource);
  EXPECT_EQ(response.requestId, want.requestId);
  EXPECT_EQ(response.hostId, want.hostId);
  EXPECT_EQ(response.region, want.region);
  EXPECT_EQ(response.server, want.server);
  EXPECT_EQ(response.statusCode, row.status);

  // The error value built from it prints the same text and keeps the response.
  Error error = Error::fromResponse(response);
  EXPECT_EQ(error.text(), want.text);
  ASSERT_NE(error.s3Response(), nullptr);
  EXPECT_EQ(error.s3Response()->code, want.code);
}

INSTANTIATE_TEST_SUITE_P(Rows, FormErrorResponseTest, ::testing::ValuesIn(formCases()),
                         [](const ::testing::TestParamInfo<FormCase>& param) {
                           return param.param.name;
                         });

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
  ASSERT_EQ(kStandardCodes.size(), 38u);
  std::set<std::string> messages;
  for (const std::string& code : kStandardCodes) {
    SCOPED_TRACE(code);
    std::string_view standard = standardMessage(code);
    EXPECT_FALSE(standard.empty());
    messages.emplace(standard);
    ErrorResponse response;
    response.code = code;
    EXPECT_EQ(response.text(), standard);
  }
  EXPECT_EQ(messages.size(), 38u);  // no two codes share a message
}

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

TEST(StandardMessages, OtherCodesHaveNone) {
  for (const char* code : {"", "Conflict", "InvalidRegion", "noSuchKey", "NoSuchKey ", "SlowDown",
                           "503 Service Unavailable"}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(standardMessage(code), "");
  }
}

TEST(ErrorResponseText, MessageWinsOverCode) {
  ErrorResponse response;
  response.code = "NoSuchKey";
  response.message = "custom";
  EXPECT_EQ(response.text(), "custom");
  response.message.clear();
  EXPECT_EQ(response.text(), "The specified key does not exist.");
  response.code = "SlowDown";
  EXPECT_EQ(response.text(), "Error response code SlowDown.");
}

}  // namespace
}  // namespace objectstore
