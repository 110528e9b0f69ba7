// parseEndpoint: each endpoint text against the exact error text it gives, or the parts it fills.
#include "storage/test/objectstore/endpoint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/test/objectstore/error_response.h"

namespace objectstore {
namespace {

// The outcome a row expects, which picks the checks in the loop below: ok compares the parts,
// parseError wants the text and no S3 response, invalidArgument wants the text and an S3 response
// with code InvalidArgument and status 400.
enum class Kind { ok, parseError, invalidArgument };

// The helpers below fill this by position, so the order of the fields must match theirs. The
// defaults from host on let the two failure helpers stop after the text.
struct Case {
  std::string endpoint;
  Kind kind;
  std::string text;  // the error text; unused for ok
  // The host keeps its port and brackets, while hostname and port hold the pieces: "[::1]:9000"
  // gives the host "[::1]:9000", the hostname "::1" and the port "9000". In "localhost:" the host
  // keeps the colon, though the port is empty.
  std::string host = {};
  std::string hostname = {};
  std::string port = {};
  CloudProvider provider = CloudProvider::none;
  // Empty where the host name carries no region, as in "s3.amazonaws.com", and also in
  // "s3-external-1.amazonaws.com", whose middle part must not be taken for one.
  std::string fixedRegion = {};
};

// The host is spelled out in every row because it can differ from the endpoint: "localhost:9000/"
// loses its slash, and escapes such as "%C3%A9" are decoded.
Case accepted(std::string endpoint, std::string host, std::string hostname, std::string port,
              CloudProvider provider = CloudProvider::none, std::string fixedRegion = {}) {
  return {std::move(endpoint), Kind::ok,        "",       std::move(host),
          std::move(hostname), std::move(port), provider, std::move(fixedRegion)};
}

Case parseError(std::string endpoint, const std::string& quotedUrl, const std::string& reason) {
  return {std::move(endpoint), Kind::parseError, "parse " + quotedUrl + ": " + reason};
}

// The message is the whole error text, with no prefix; the loop expects the same words in the S3
// response's message.
Case invalid(std::string endpoint, std::string message) {
  return {std::move(endpoint), Kind::invalidArgument, std::move(message)};
}

// One text for whatever goes beyond host and port, a scheme in front included. A single closing
// slash is the exception: "localhost:9000/" is accepted, "localhost:9000//" is not.
const std::string kPath = "Endpoint url cannot have fully qualified paths.";
// The text names the host after decoding and with its port, so "a%25b:9000" is reported as
// "a%b:9000" and an empty endpoint leaves two spaces in a row.
std::string notHost(const std::string& host) {
  return "Endpoint: " + host + " does not follow ip address or domain name standards.";
}
// Expected for names under Amazon's domains that are not accepted as S3 hosts. The Chinese domain
// needs a region: "s3.cn-north-1.amazonaws.com.cn" passes, "s3.amazonaws.com.cn" gets this error.
const std::string kAmazon = "Amazon S3 endpoint should be 's3.amazonaws.com'.";
const std::string kGoogle = "Google Cloud Storage endpoint should be 'storage.googleapis.com'.";

TEST(ParseEndpoint, TextsAndParts) {
  // The two sides of the length limit: 255 characters are accepted, 256 are refused.
  const std::string name255(255, 'a');
  const std::string name256(256, 'a');
  // Rows with two faults pin the order of the checks. "localhost:9000/%zz" is a parse error
  // although it has a path, so parsing comes before the path rule; "ho st%zz" reports the space
  // and not the bad escape after it.
  const std::vector<Case> cases = {
      // Accepted forms.
      accepted("localhost:9000", "localhost:9000", "localhost", "9000"),
      accepted("localhost:9000/", "localhost:9000", "localhost", "9000"),
      accepted("example.com", "example.com", "example.com", ""),
      accepted("localhost:", "localhost:", "localhost", ""),
      accepted("127.0.0.1:9000", "127.0.0.1:9000", "127.0.0.1", "9000"),
      accepted("[::1]:9000", "[::1]:9000", "::1", "9000"),
      accepted("[::1]", "[::1]", "::1", ""),
      accepted("under_score.example:9000", "under_score.example:9000", "under_score.example",
               "9000"),
      accepted("host.:9000", "host.:9000", "host.", "9000"),
      accepted("single", "single", "single", ""),
      accepted("Store.EXAMPLE:9000", "Store.EXAMPLE:9000", "Store.EXAMPLE", "9000"),  // as written
      accepted("LOCALHOST", "LOCALHOST", "LOCALHOST", ""),
      accepted("az.AZ-09.example", "az.AZ-09.example", "az.AZ-09.example",
               ""),  // bounds of a class
      accepted(name255, name255, name255, ""),
      accepted("h%C3%A9:9000", "h\xC3\xA9:9000", "h\xC3\xA9", "9000"),  // escapes are decoded

      // Paths, full URLs, and (project decision) user information, query and fragment.
      invalid("http://localhost:9000", kPath),
      invalid("https://localhost:9000", kPath),
      invalid("localhost:9000/bucket", kPath),
      invalid("localhost:9000//", kPath),
      invalid("localhost:9000/%2F", kPath),
      invalid("user:secret@localhost:9000", kPath),
      invalid("@localhost:9000", kPath),
      invalid(":pw@localhost:9000", kPath),  // user information without a user name
      invalid("user:@localhost:9000", kPath),
      invalid("localhost:9000?x=1", kPath),
      invalid("localhost:9000?", kPath),
      invalid("localhost:9000#frag", kPath),
      invalid("localhost:9000#", kPath),
      invalid("localhost:9000/?a#b", kPath),

      // The host without its port: an IP address or a domain name.
      invalid(":9000", notHost(":9000")),
      invalid("", notHost("")),
      invalid("-bad:9000", notHost("-bad:9000")),
      invalid("bad-:9000", notHost("bad-:9000")),
      invalid("_bad:9000", notHost("_bad:9000")),
      invalid("bad_:9000", notHost("bad_:9000")),
      invalid(".bad:9000", notHost(".bad:9000")),
      invalid(name256, notHost(name256)),
      invalid("a*b:9000", notHost("a*b:9000")),
      invalid("a%25b:9000", notHost("a%b:9000")),  // "%25" is allowed and decodes to "%"
      invalid("[::1]]:9000", notHost("[::1]]:9000")),
      invalid("[not:ip:]:9000", notHost("[not:ip:]:9000")),

      // Amazon S3's host names, in any case; the region read from one is in lower case.
      accepted("s3.amazonaws.com", "s3.amazonaws.com", "s3.amazonaws.com", "",
               CloudProvider::amazon),
      accepted("s3-external-1.amazonaws.com", "s3-external-1.amazonaws.com",
               "s3-external-1.amazonaws.com", "", CloudProvider::amazon),
      accepted("s3.us-west-2.amazonaws.com:443", "s3.us-west-2.amazonaws.com:443",
               "s3.us-west-2.amazonaws.com", "443", CloudProvider::amazon, "us-west-2"),
      accepted("s3-eu-west-1.amazonaws.com", "s3-eu-west-1.amazonaws.com",
               "s3-eu-west-1.amazonaws.com", "", CloudProvider::amazon, "eu-west-1"),
      accepted(
          "s3.dualstack.us-gov-west-1.amazonaws.com", "s3.dualstack.us-gov-west-1.amazonaws.com",
          "s3.dualstack.us-gov-west-1.amazonaws.com", "", CloudProvider::amazon, "us-gov-west-1"),
      accepted("s3.cn-north-1.amazonaws.com.cn", "s3.cn-north-1.amazonaws.com.cn",
               "s3.cn-north-1.amazonaws.com.cn", "", CloudProvider::amazon, "cn-north-1"),
      invalid("foo.amazonaws.com", kAmazon),
      invalid("bucket.s3.amazonaws.com", kAmazon),
      invalid("s3.useast1.amazonaws.com", kAmazon),
      accepted("S3.AMAZONAWS.COM", "S3.AMAZONAWS.COM", "S3.AMAZONAWS.COM", "",
               CloudProvider::amazon),
      accepted("s3.US-EAST-1.Amazonaws.com:9000", "s3.US-EAST-1.Amazonaws.com:9000",
               "s3.US-EAST-1.Amazonaws.com", "9000", CloudProvider::amazon, "us-east-1"),
      accepted("S3.CN-NORTH-1.AMAZONAWS.COM.CN", "S3.CN-NORTH-1.AMAZONAWS.COM.CN",
               "S3.CN-NORTH-1.AMAZONAWS.COM.CN", "", CloudProvider::amazon, "cn-north-1"),
      invalid("FOO.AMAZONAWS.COM", kAmazon),
      invalid("s3.amazonaws.com.cn", kAmazon),

      // Google Cloud Storage's host name, in any case.
      accepted("storage.googleapis.com", "storage.googleapis.com", "storage.googleapis.com", "",
               CloudProvider::google),
      accepted("Storage.GoogleAPIs.com", "Storage.GoogleAPIs.com", "Storage.GoogleAPIs.com", "",
               CloudProvider::google),
      invalid("x.googleapis.com", kGoogle),
      invalid("X.GOOGLEAPIS.COM", kGoogle),

      // Parse errors: the reason of the first fault after the quoted URL text.
      parseError("localhost:abc", R"("http://localhost:abc")", R"(invalid port ":abc" after host)"),
      parseError("localhost:9000x", R"("http://localhost:9000x")",
                 R"(invalid port ":9000x" after host)"),
      parseError("[::1]x", R"("http://[::1]x")", R"(invalid port "x" after host)"),
      parseError("[::1]:9a", R"("http://[::1]:9a")", R"(invalid port ":9a" after host)"),
      parseError("[::1:9000", R"("http://[::1:9000")", "missing ']' in host"),
      parseError("ho st:9000", R"("http://ho st:9000")", R"(invalid character " " in host name)"),
      parseError("ho^st", R"("http://ho^st")", R"(invalid character "^" in host name)"),
      parseError("ho\\st", R"("http://ho\\st")", R"(invalid character "\\" in host name)"),
      parseError("ho{st}", R"("http://ho{st}")", R"(invalid character "{" in host name)"),
      parseError("local\thost:9000", R"("http://local\thost:9000")",
                 "invalid control character in URL"),
      parseError("localhost:9000\x7f", R"("http://localhost:9000\x7f")",
                 "invalid control character in URL"),
      parseError("localhost:9000#\n", R"("http://localhost:9000#\n")",
                 "invalid control character in URL"),
      parseError("%zz:9000", R"("http://%zz:9000")", R"(invalid URL escape "%zz")"),
      parseError("host%4", R"("http://host%4")", R"(invalid URL escape "%4")"),
      parseError("h%41st", R"("http://h%41st")", R"(invalid URL escape "%41")"),
      parseError("ho st%zz", R"("http://ho st%zz")", R"(invalid character " " in host name)"),
      parseError("localhost:9000/%zz", R"("http://localhost:9000/%zz")",
                 R"(invalid URL escape "%zz")"),
      parseError("localhost:9000#%zz", R"("http://localhost:9000#%zz")",
                 R"(invalid URL escape "%zz")"),
      parseError("us er@localhost", R"("http://us er@localhost")",
                 "invalid character in user information"),
      parseError("user%zz@localhost", R"("http://user%zz@localhost")",
                 R"(invalid URL escape "%zz")"),
      parseError("user@ho st", R"("http://user@ho st")", R"(invalid character " " in host name)"),
      parseError("[fe80::1%25en%0A]", R"("http://[fe80::1%25en%0A]")",
                 R"(invalid URL escape "%0A")"),
  };

  // A failed EXPECT lets the later rows run, but a failed ASSERT leaves the whole test, so the
  // rows after it go unchecked.
  for (const Case& c : cases) {
    // All rows fail on the same few lines, so only this trace tells which endpoint was at fault.
    SCOPED_TRACE("endpoint: " + c.endpoint);
    const Result<Endpoint> result = parseEndpoint(c.endpoint);
    if (c.kind == Kind::ok) {
      // Must stop here on an error, as the lines below read the parsed value. The error text is
      // evaluated only when the assertion fails, when there is an error to read.
      ASSERT_TRUE(result.ok()) << result.error().text();
      EXPECT_EQ(result->host, c.host);
      EXPECT_EQ(result->hostname, c.hostname);
      EXPECT_EQ(result->port, c.port);
      EXPECT_EQ(result->provider, c.provider);
      EXPECT_EQ(result->fixedRegion, c.fixedRegion);
      // An accepted endpoint has no error, so it must not reach the checks below.
      continue;
    }
    // Guards the calls to error() that follow.
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), c.text);
    // A null pointer means that the error carries no S3 response, which is how a caller tells the
    // two kinds of failure apart.
    const ErrorResponse* response = result.error().s3Response();
    if (c.kind == Kind::parseError) {
      EXPECT_EQ(response, nullptr);
    } else {
      // An ASSERT, because the next lines dereference the pointer.
      ASSERT_NE(response, nullptr);
      EXPECT_EQ(response->code, "InvalidArgument");
      EXPECT_EQ(response->message, c.text);
      EXPECT_EQ(response->statusCode, 400);
    }
  }
}

TEST(ParseEndpoint, WithTlsTheParseFailuresNameTheHttpsUrl) {
  EXPECT_EQ(parseEndpoint("localhost:abc", Scheme::https).error().text(),
            R"(parse "https://localhost:abc": invalid port ":abc" after host)");
  // A scheme written in the endpoint is refused even when it equals the argument, with the same
  // text as over plain HTTP.
  EXPECT_EQ(parseEndpoint("https://localhost", Scheme::https).error().text(),
            "Endpoint url cannot have fully qualified paths.");
  // Port 443 is the default for HTTPS, yet it must stay in the port field when the endpoint names
  // it.
  Result<Endpoint> parsed = parseEndpoint("store.example:443", Scheme::https);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->scheme, Scheme::https);
  EXPECT_EQ(parsed->port, "443");
}

}  // namespace
}  // namespace objectstore
