// The signer against the published worked examples (typed in below from the AWS SigV4 test suite
// and AWS's S3 examples; the tests read no files), plus its small helpers.
#include "storage/test/objectstore/signer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "storage/test/objectstore/chunked.h"
#include "storage/test/objectstore/text.h"
#include "storage/test/objectstore/uri_encoding.h"

namespace objectstore {
namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

std::chrono::system_clock::time_point unixTime(std::int64_t seconds) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

// The fixed inputs of a family of published examples.
struct Inputs {
  const char* accessKey;
  const char* secretKey;
  const char* region;
  const char* service;
  std::int64_t time;
};

// AWS SigV4 test suite: 20150830T123600Z.
constexpr Inputs kSuite{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "us-east-1",
                        "service", 1440938160};
// AWS S3 API reference, "Signature Calculations for the Authorization Header": 20130524T000000Z.
// Its pages print "Authorization" with bare commas; ordinary requests here join the parts with
// ", ", which S3 accepts too.
constexpr Inputs kS3Examples{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
                             "us-east-1", "s3", 1369353600};

struct Vector {
  const char* name;
  const Inputs* inputs;
  const char* method;
  std::string path;  // as in the request line, before encodePath
  Params query;      // decoded parameters, in request order
  HeaderFields headers;
  std::string body;  // the payload hash is its SHA-256
  const char* canonicalRequest;
  // The string to sign is "AWS4-HMAC-SHA256", the time, the scope and this hash, a line each.
  const char* canonicalRequestHash;
  // "Authorization" is the credential (access key and scope), these and the signature.
  const char* signedHeaders;
  const char* signature;
};

// Suite cases left out, all of them about path normalisation, which S3 never does
// (normalize-path.txt): get-relative, get-relative-relative, get-slash, get-slash-dot-slash,
// get-slash-pointless-dot, get-slashes. Also left out: get-vanilla-query-order-key and
// get-vanilla-query-order-value, which sort the values of one name; the query here keeps them in
// the order given, see CanonicalQuery below.
// get-space and get-special-character stay: their paths need only S3's single encoding.
// get-vanilla-with-session-token: the suite's signer adds the token header; here the caller
// does, so the table's headers carry it. post-sts-header-after: the token goes on after signing,
// so its inputs and outputs are post-vanilla's, which stands for both.
const std::vector<Vector> kVectors = {
    {"get-header-key-duplicate",
     &kSuite,
     "GET",
     "/",
     {},
     {{"Host", "example.amazonaws.com"},
      {"My-Header1", "value2"},
      {"My-Header1", "value2"},
      {"My-Header1", "value1"},
      {"X-Amz-Date", "20150830T123600Z"}},
     "",
     R"v(GET
/

host:example.amazonaws.com
my-header1:value2,value2,value1
x-amz-date:20150830T123600Z

host;my-header1;x-amz-date
e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855)v",
     "dc7f04a3abfde8d472b0ab1a418b741b7c67174dad1551b4117b15527fbe966c",
     "host;my-header1;x-amz-date",
     "c9d5ea9f3f72853aea855b47ea873832890dbdd183b4468f858259531a5138ea"},
    {"get-header-value-multiline",
     &kSuite,
     "GET",
     "/",
     {},
     {{"Host", "example.amazonaws.com"},
      {"My-Header1", "value1\n  value2\n     value3"},
      {"X-Amz-Date", "20150830T123600Z"}},
     "",
     R"v(GET
/

host:example.amazonaws.com
my-header1:value1 value2 value3
x-amz-date:20150830T123600Z

host;my-header1;x-amz-date
e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855)v",
     "e99419459a677bc11de234014be3c4e72c1ea5b454ceb58b613061f5d7a162e8",
     "host;my-header1;x-amz-date",
     "cfd34249e4b1c8d6b91ef74165d41a32e5fab3306300901bb65a51a73575eefd"},
    {"get-header-value-order",
     &kSuite,
     "GET",
     "/",
     {},
     {{"Host", "example.amazonaws.com"},
      {"My-Header1", "value4"},
      {"My-Header1", "value1"},
      {"My-Header1", "value3"},
      {"My-Header1", "value2"},
      {"X-Amz-Date", "20150830T123600Z"}},
     "",
     R"v(GET
/

host:example.amazonaws.com
my-header1:value4,value1,value3,value2
x-amz-date:20150830T123600Z

host;my-header1;x-amz-date
e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855)v",
     "31ce73cd3f3d9f66977ad3dd957dc47af14df92fcd8509f59b349e9137c58b86",
     "host;my-header1;x-amz-date",
     "08c7e5a9acfcfeb3ab6b2185e75ce8b1deb5e634ec47601a50643f830c755c01"},
    {"get-header-value-trim",
     &kSuite,
     "GET",
     "/",
     {},
     {{"Host", "example.amazonaws.com"},
      {"My-Header1", " value1"},
      {"My-Header2", " \"a   b   c\""},
      {"X-Amz-Date", "20150830T123600Z"}},
     "",
     R"v(GET
/

host:example.amazonaws.com
my-header1:value1
my-header2:"a b c"
x-amz-date:20150830T123600Z

host;my-header1;my-header2;x-amz-date
e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855)v",
     "a726db9b0df21c14f559d0a978e563112acb1b9e05476f0a6a1c7d68f28605c7",
     "host;my-header1;my-header2;x-amz-date",
     "acc3ed3afb60bb290fc8d2dd0098b9911fcaa05412b367055dee359757a9c736"},
    {"get-space",
     &kSuite,
     "GET",
     "/example space/",
     {},
     {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}},
     "",
     R"v(GET
/example%20space/

host:example.amazonaws.com
x-amz-date:20150830T123600Z

host;x-amz-date
e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855)v",
     "63ee75631ed7234ae61b5f736dfc7754cdccfedbff4b5128a915706ee9390d86",
     "host;x-amz-date",
     "652487583200325589f1fba4c7e578f72c47cb61beeca81406b39ddec1366741"},
    {"get-special-character",
     &kSuite,
     "GET",
     "/example/$delete",
     {},
     {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}},
     "",
     R"v(GET
/example/%24delete

host:example.amazonaws.com
x-amz-date:20150830T123600Z

host;x-amz-date
e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855)v",
     "4053e45b5cef7cec5e17f736b1c12b3faf0388fd4c0bd24326386f132039ce5c",
     "host;x-amz-date",
     "a853c9b21b528b19643d00910d35b83a10c366a10833ceefb45edd6c80e40f27"},
    {"get-unreserved",
     &kSuite,
     "GET",
     "/-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz",
     {},
     {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}},
     "",
     R"v(GET
/-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz

host:example.amazonaws.com
x-amz-date:20150830T123600Z

host;x-amz-date
e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855)v",
     "6a968768eefaa713e2a6b16b589a8ea192661f098f37349f4e2c0082757446f9",
     "host;x-amz-date",
     "07ef7494c76fa4850883e2b006601f940f8a34d404d0cfa977f52a65bbf5f24f"},
    {"get-utf8",
     &kSuite,
     "GET",
     "/\xE1\x88\xB4",
     {},
     {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}},
     "",
     R"v(GET
/%E1%88%B4

host:example.amazonaws.com
x-amz-date:20150830T123600Z

host;x-amz-date
e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855)v",
     "2a0a97d02205e45ce2e994789806b19270cfbbb0921b278ccf58f5249ac42102",
     "host;x-amz-date",
     "8318018e0b0f223aa2bbf98705b62bb787dc9c0e678f255a891fd03141be5d85"},
    {"get-vanilla, get-vanilla-query",
     &kSuite,
     "GET",
     "/",
     {},
     {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}},
     "",
     R"v(GET
/

host:example.amazonaws.com
x-amz-date:20150830T123600Z

host;x-amz-date
e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855)v",
     "bb579772317eb040ac9ed261061d46c1f17a8133879d6129b6e1c25292927e63",
     "host;x-amz-date",
     "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
    {"get-vanilla-empty-query-key",
     &kSuite,
     "GET",
     "/",
     {{"Param1", "value1"}},
     {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}},
     "",
     R"v(GET
/
Param1=value1
host:example.amazonaws.com
x-amz-date:20150830T123600Z

host;x-amz-date
e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855)v",
     "1e24db194ed7d0eec2de28d7369675a243488e08526e8c1c73571282f7c517ab",
     "host;x-amz-date",
     "a67d582fa61cc504c4bae71f336f98b97f1ea3c7a6bfe1b6e45aec72011b9aeb"},
    {"get-vanilla-query-order-encoded",
     &kSuite,
     "GET",
     "/",
     {{"Param-3", "Value3"}, {"Param", "Value2"}, {"\xE1\x88\xB4", "Value1"}},
     {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}},
     "",
     R"v(GET
/
%E1%88%B4=Value1&Param=Value2&Param-3=Value3
host:example.amazonaws.com
x-amz-date:20150830T123600Z

host;x-amz-date
e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855)v",
     "868294f5c38bd141c4972a373a76654f1418a8e4fc18b2e7903ae45e8ae0ec71",
     "host;x-amz-date",
     "371d3713e185cc334048618a97f809c9ffe339c62934c032af5a0e595648fcac"},
    {"get-vanilla-query-order-key-case",
     &kSuite,
     "GET",
     "/",
     {{"Param2", "value2"}, {"Param1", "value1"}},
     {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}},
     "",
     R"v(GET
/
Param1=value1&Param2=value2
host:example.amazonaws.com
x-amz-date:20150830T123600Z

host;x-amz-date
e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855)v",
     "816cd5b414d056048ba4f7c5386d6e0533120fb1fcfa93762cf0fc39e2cf19e0",
     "host;x-amz-date",
     "b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500"},
    {"get-vanilla-query-unreserved",
     &kSuite,
     "GET",
     "/",
     {{"-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz",
       "-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"}},
     {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}},
     "",
     R"v(GET
/
-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz=-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz
host:example.amazonaws.com
x-amz-date:20150830T123600Z

host;x-amz-date
e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855)v",
     "c30d4703d9f799439be92736156d47ccfb2d879ddf56f5befa6d1d6aab979177",
     "host;x-amz-date",
     "9c3e54bfcdf0b19771a7f523ee5669cdf59bc7cc0884027167c21bb143a40197"},
    {"get-vanilla-utf8-query",
     &kSuite,
     "GET",
     "/",
     {{"\xE1\x88\xB4", "bar"}},
     {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}},
     "",
     R"v(GET
/
%E1%88%B4=bar
host:example.amazonaws.com
x-amz-date:20150830T123600Z

host;x-amz-date
e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855)v",
     "eb30c5bed55734080471a834cc727ae56beb50e5f39d1bff6d0d38cb192a7073",
     "host;x-amz-date",
     "2cdec8eed098649ff3a119c94853b13c643bcf08f8b0a1d91e12c9027818dd04"},
    {"get-vanilla-with-session-token",
     &kSuite,
     "GET",
     "/",
     {},
     {{"Host", "example.amazonaws.com"},
      {"X-Amz-Date", "20150830T123600Z"},
      {"X-Amz-Security-Token", "6e86291e8372ff2a2260956d9b8aae1d763fbf315fa00fa31553b73ebf194267"}},
     "",
     R"v(GET
/

host:example.amazonaws.com
x-amz-date:20150830T123600Z
x-amz-security-token:6e86291e8372ff2a2260956d9b8aae1d763fbf315fa00fa31553b73ebf194267

host;x-amz-date;x-amz-security-token
e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855)v",
     "067b36aa60031588cea4a4cde1f21215227a047690c72247f1d70b32fbbfad2b",
     "host;x-amz-date;x-amz-security-token",
     "07ec1639c89043aa0e3e2de82b96708f198cceab042d4a97044c66dd9f74e7f8"},
    {"post-header-key-case",
     &kSuite,
     "POST",
     "/",
     {},
     {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}},
     "",
     R"v(POST
/

host:example.amazonaws.com
x-amz-date:20150830T123600Z

host;x-amz-date
e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855)v",
     "553f88c9e4d10fc9e109e2aeb65f030801b70c2f6468faca261d401ae622fc87",
     "host;x-amz-date",
     "5da7c1a2acd57cee7505fc6676e4e544621c30862966e37dddb68e92efbe5d6b"},
    {"post-header-key-sort",
     &kSuite,
     "POST",
     "/",
     {},
     {{"Host", "example.amazonaws.com"},
      {"My-Header1", "value1"},
      {"X-Amz-Date", "20150830T123600Z"}},
     "",
     R"v(POST
/

host:example.amazonaws.com
my-header1:value1
x-amz-date:20150830T123600Z

host;my-header1;x-amz-date
e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855)v",
     "9368318c2967cf6de74404b30c65a91e8f6253e0a8659d6d5319f1a812f87d65",
     "host;my-header1;x-amz-date",
     "c5410059b04c1ee005303aed430f6e6645f61f4dc9e1461ec8f8916fdf18852c"},
    {"post-header-value-case",
     &kSuite,
     "POST",
     "/",
     {},
     {{"Host", "example.amazonaws.com"},
      {"My-Header1", "VALUE1"},
      {"X-Amz-Date", "20150830T123600Z"}},
     "",
     R"v(POST
/

host:example.amazonaws.com
my-header1:VALUE1
x-amz-date:20150830T123600Z

host;my-header1;x-amz-date
e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855)v",
     "d51ced243e649e3de6ef63afbbdcbca03131a21a7103a1583706a64618606a93",
     "host;my-header1;x-amz-date",
     "cdbc9802e29d2942e5e10b5bccfdd67c5f22c7c4e8ae67b53629efa58b974b7d"},
    {"post-sts-header-before",
     &kSuite,
     "POST",
     "/",
     {},
     {{"Host", "example.amazonaws.com"},
      {"X-Amz-Date", "20150830T123600Z"},
      {"X-Amz-Security-Token",
       "AQoDYXdzEPT//////////"
       "wEXAMPLEtc764bNrC9SAPBSM22wDOk4x4HIZ8j4FZTwdQWLWsKWHGBuFqwAeMicRXmxfpSPfIeoIYRqTflfKD8YUuwt"
       "hAx7mSEI/qkPpKPi/"
       "kMcGdQrmGdeehM4IC1NtBmUpp2wUE8phUZampKsburEDy0KPkyQDYwT7WZ0wq5VSXDvp75YU9HFvlRd8Tx6q6fE8YQc"
       "HNVXAkiY9q6d+xo0rKwT38xVqr7ZD0u0iPPkUL64lIZbqBAz+"
       "scqKmlzm8FDrypNC9Yjc8fPOLn9FX9KSYvKTr4rvx3iSIlTJabIQwj2ICCR/oLxBA=="}},
     "",
     R"v(POST
/

host:example.amazonaws.com
x-amz-date:20150830T123600Z
x-amz-security-token:AQoDYXdzEPT//////////wEXAMPLEtc764bNrC9SAPBSM22wDOk4x4HIZ8j4FZTwdQWLWsKWHGBuFqwAeMicRXmxfpSPfIeoIYRqTflfKD8YUuwthAx7mSEI/qkPpKPi/kMcGdQrmGdeehM4IC1NtBmUpp2wUE8phUZampKsburEDy0KPkyQDYwT7WZ0wq5VSXDvp75YU9HFvlRd8Tx6q6fE8YQcHNVXAkiY9q6d+xo0rKwT38xVqr7ZD0u0iPPkUL64lIZbqBAz+scqKmlzm8FDrypNC9Yjc8fPOLn9FX9KSYvKTr4rvx3iSIlTJabIQwj2ICCR/oLxBA==

host;x-amz-date;x-amz-security-token
e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855)v",
     "c237e1b440d4c63c32ca95b5b99481081cb7b13c7e40434868e71567c1a882f6",
     "host;x-amz-date;x-amz-security-token",
     "85d96828115b5dc0cfc3bd16ad9e210dd772bbebba041836c64533a82be05ead"},
    {"post-vanilla, post-sts-header-after",
     &kSuite,
     "POST",
     "/",
     {},
     {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}},
     "",
     R"v(POST
/

host:example.amazonaws.com
x-amz-date:20150830T123600Z

host;x-amz-date
e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855)v",
     "553f88c9e4d10fc9e109e2aeb65f030801b70c2f6468faca261d401ae622fc87",
     "host;x-amz-date",
     "5da7c1a2acd57cee7505fc6676e4e544621c30862966e37dddb68e92efbe5d6b"},
    // Two of the suite's vectors, the same to the byte.
    {"post-vanilla-query, post-vanilla-empty-query-value",
     &kSuite,
     "POST",
     "/",
     {{"Param1", "value1"}},
     {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}},
     "",
     R"v(POST
/
Param1=value1
host:example.amazonaws.com
x-amz-date:20150830T123600Z

host;x-amz-date
e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855)v",
     "9d659678c1756bb3113e2ce898845a0a79dbbc57b740555917687f1b3340fbbd",
     "host;x-amz-date",
     "28038455d6de14eafc1f9222cf5aa6f1a96197d7deb8263271d420d138af7f11"},
    {"post-x-www-form-urlencoded",
     &kSuite,
     "POST",
     "/",
     {},
     {{"Content-Type", "application/x-www-form-urlencoded"},
      {"Host", "example.amazonaws.com"},
      {"X-Amz-Date", "20150830T123600Z"}},
     "Param1=value1",
     R"v(POST
/

content-type:application/x-www-form-urlencoded
host:example.amazonaws.com
x-amz-date:20150830T123600Z

content-type;host;x-amz-date
9095672bbd1f56dfc5b65f3e153adc8731a4a654192329106275f4c7b24d0b6e)v",
     "42a5e5bb34198acb3e84da4f085bb7927f2bc277ca766e6d19c73c2154021281",
     "content-type;host;x-amz-date",
     "ff11897932ad3f4e8b18135d722051e5ac45fc38421b1da7b9d196a0fe09473a"},
    {"post-x-www-form-urlencoded-parameters",
     &kSuite,
     "POST",
     "/",
     {},
     {{"Content-Type", "application/x-www-form-urlencoded; charset=utf8"},
      {"Host", "example.amazonaws.com"},
      {"X-Amz-Date", "20150830T123600Z"}},
     "Param1=value1",
     R"v(POST
/

content-type:application/x-www-form-urlencoded; charset=utf8
host:example.amazonaws.com
x-amz-date:20150830T123600Z

content-type;host;x-amz-date
9095672bbd1f56dfc5b65f3e153adc8731a4a654192329106275f4c7b24d0b6e)v",
     "2e1cf7ed91881a30569e46552437e4156c823447bf1781b921b5d486c568dd1c",
     "content-type;host;x-amz-date",
     "1a72ec8f64bd914b0e42e42607c7fbce7fb2c7465f63e3092b3b0d39fa77a6fe"},

    // AWS's S3 single-chunk examples (s3-examples.json).
    {"s3/get-object",
     &kS3Examples,
     "GET",
     "/test.txt",
     {},
     {{"Host", "examplebucket.s3.amazonaws.com"},
      {"Range", "bytes=0-9"},
      {"x-amz-content-sha256", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"x-amz-date", "20130524T000000Z"}},
     "",
     R"v(GET
/test.txt

host:examplebucket.s3.amazonaws.com
range:bytes=0-9
x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855
x-amz-date:20130524T000000Z

host;range;x-amz-content-sha256;x-amz-date
e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855)v",
     "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972",
     "host;range;x-amz-content-sha256;x-amz-date",
     "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
    {"s3/put-object",
     &kS3Examples,
     "PUT",
     "/test$file.text",
     {},
     {{"Host", "examplebucket.s3.amazonaws.com"},
      {"Date", "Fri, 24 May 2013 00:00:00 GMT"},
      {"x-amz-date", "20130524T000000Z"},
      {"x-amz-storage-class", "REDUCED_REDUNDANCY"},
      {"x-amz-content-sha256", "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072"}},
     "Welcome to Amazon S3.",
     R"v(PUT
/test%24file.text

date:Fri, 24 May 2013 00:00:00 GMT
host:examplebucket.s3.amazonaws.com
x-amz-content-sha256:44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072
x-amz-date:20130524T000000Z
x-amz-storage-class:REDUCED_REDUNDANCY

date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class
44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072)v",
     "9e0e90d9c76de8fa5b200d8c849cd5b8dc7a3be3951ddb7f6a76b4158342019d",
     "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class",
     "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
    {"s3/get-bucket-lifecycle",
     &kS3Examples,
     "GET",
     "/",
     {{"lifecycle", ""}},
     {{"Host", "examplebucket.s3.amazonaws.com"},
      {"x-amz-date", "20130524T000000Z"},
      {"x-amz-content-sha256", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}},
     "",
     R"v(GET
/
lifecycle=
host:examplebucket.s3.amazonaws.com
x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855
x-amz-date:20130524T000000Z

host;x-amz-content-sha256;x-amz-date
e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855)v",
     "9766c798316ff2757b517bc739a67f6213b4ab36dd5da2f94eaebf79c77395ca",
     "host;x-amz-content-sha256;x-amz-date",
     "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
    {"s3/list-objects",
     &kS3Examples,
     "GET",
     "/",
     {{"max-keys", "2"}, {"prefix", "J"}},
     {{"Host", "examplebucket.s3.amazonaws.com"},
      {"x-amz-date", "20130524T000000Z"},
      {"x-amz-content-sha256", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}},
     "",
     R"v(GET
/
max-keys=2&prefix=J
host:examplebucket.s3.amazonaws.com
x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855
x-amz-date:20130524T000000Z

host;x-amz-content-sha256;x-amz-date
e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855)v",
     "df57d21db20da04d7fa30298dd4488ba3a2b47ca3a489c74750e0f1e7df1b9b7",
     "host;x-amz-content-sha256;x-amz-date",
     "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},

};

CanonicalParts partsOf(const Vector& v) {
  return {.method = v.method,
          .path = encodePath(v.path),
          .query = canonicalQuery(v.query),
          .headers = v.headers,
          .payloadHash = sha256Hex(v.body)};
}

// The request sign() takes for a vector's: its headers without the ones the signer sets.
UnsignedRequest unsignedOf(const Vector& v, SignatureForm form) {
  UnsignedRequest request{.method = v.method,
                          .query = canonicalQuery(v.query),
                          .payloadHash = sha256Hex(v.body),
                          .form = form};
  for (const auto& [name, value] : v.headers) {
    const std::string lower = asciiLower(name);
    if (lower != "host" && lower != "x-amz-date" && lower != "x-amz-content-sha256")
      request.headers.add(name, value);
  }
  return request;
}

Address addressOf(const Vector& v) {
  for (const auto& [name, value] : v.headers)
    if (asciiLower(name) == "host") return {.host = value, .path = encodePath(v.path)};
  return {};
}

SigningCredential credentialOf(const Inputs& in) {
  return {.accessKey = in.accessKey,
          .region = in.region,
          .time = unixTime(in.time),
          .service = in.service};
}

SigningKey keyOf(const Inputs& in) {
  return signingKey(in.secretKey, amzDate(unixTime(in.time)).substr(0, 8), in.region, in.service);
}

TEST(Signer, PublishedVectors) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.name);
    const Inputs& in = *v.inputs;
    const CanonicalParts parts = partsOf(v);

    const std::string date = amzDate(unixTime(in.time));
    const std::string scope = credentialScope(date.substr(0, 8), in.region, in.service);
    EXPECT_EQ(scope, date.substr(0, 8) + "/" + in.region + "/" + in.service + "/aws4_request");
    const std::string creq = canonicalRequest(parts);
    EXPECT_EQ(creq, v.canonicalRequest);
    EXPECT_EQ(signedHeaderNames(parts), v.signedHeaders);
    const std::string sts = stringToSign(date, scope, creq);
    EXPECT_EQ(sts, "AWS4-HMAC-SHA256\n" + date + "\n" + scope + "\n" + v.canonicalRequestHash);
    EXPECT_EQ(signature(keyOf(in), sts), v.signature);

    // The S3 examples carry every header the signer sets: the whole call gives their signature.
    if (in.service != std::string_view("s3")) continue;
    Result<SignedRequest> signed_ = sign(unsignedOf(v, SignatureForm::authorizationHeader),
                                         addressOf(v), credentialOf(in), keyOf(in));
    ASSERT_TRUE(signed_.ok()) << signed_.error().text();
    EXPECT_EQ(signed_->headers.get("X-Amz-Date"), date);
    EXPECT_EQ(signed_->headers.get("Authorization"),
              "AWS4-HMAC-SHA256 Credential=" + std::string(in.accessKey) + "/" + scope +
                  ", SignedHeaders=" + v.signedHeaders + ", Signature=" + v.signature);
    EXPECT_FALSE(signed_->chunks.has_value());
  }
}

// AWS's S3 aws-chunked example: 66560 bytes of "a", path style, 64 KiB chunks.
TEST(Signer, StreamingExample) {
  const CanonicalParts parts{.method = "PUT",
                             .path = encodePath("/examplebucket/chunkObject.txt"),
                             .headers = {{"Host", "s3.amazonaws.com"},
                                         {"x-amz-date", "20130524T000000Z"},
                                         {"x-amz-storage-class", "REDUCED_REDUNDANCY"},
                                         {"x-amz-content-sha256", std::string(kStreamingPayload)},
                                         {"Content-Encoding", "aws-chunked"},
                                         {"x-amz-decoded-content-length", "66560"},
                                         {"Content-Length", "66824"}},
                             .payloadHash = std::string(kStreamingPayload),
                             .form = SignatureForm::signedChunks};

  EXPECT_EQ(canonicalRequest(parts),
            R"v(PUT
/examplebucket/chunkObject.txt

content-encoding:aws-chunked
content-length:66824
host:s3.amazonaws.com
x-amz-content-sha256:STREAMING-AWS4-HMAC-SHA256-PAYLOAD
x-amz-date:20130524T000000Z
x-amz-decoded-content-length:66560
x-amz-storage-class:REDUCED_REDUNDANCY

content-encoding;content-length;host;x-amz-content-sha256;x-amz-date;x-amz-decoded-content-length;x-amz-storage-class
STREAMING-AWS4-HMAC-SHA256-PAYLOAD)v");
  EXPECT_EQ(stringToSign("20130524T000000Z", "20130524/us-east-1/s3/aws4_request",
                         canonicalRequest(parts)),
            R"v(AWS4-HMAC-SHA256
20130524T000000Z
20130524/us-east-1/s3/aws4_request
cee3fed04b70f867d036f722359b0b1f2f0e5dc0efadbc082b76c4c60e316455)v");

  UnsignedRequest request{.method = "PUT",
                          .payloadHash = std::string(kStreamingPayload),
                          .form = SignatureForm::signedChunks};
  request.headers.add("x-amz-storage-class", "REDUCED_REDUNDANCY");
  request.headers.add("Content-Encoding", "aws-chunked");
  request.headers.add("x-amz-decoded-content-length", "66560");
  request.headers.add("Content-Length", "66824");
  Result<SignedRequest> signed_ = sign(
      request, {.host = "s3.amazonaws.com", .path = encodePath("/examplebucket/chunkObject.txt")},
      credentialOf(kS3Examples), keyOf(kS3Examples));
  ASSERT_TRUE(signed_.ok()) << signed_.error().text();
  ASSERT_TRUE(signed_->chunks.has_value());
  const std::string seedSignature =
      "4f232c4386841ef735655705268965c44a0e4690baa4adea153f7db9fa80a0a9";
  EXPECT_EQ(signed_->headers.get("X-Amz-Date"), "20130524T000000Z");
  EXPECT_EQ(signed_->headers.get("Authorization"),
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request,"
            "SignedHeaders=content-encoding;content-length;host;x-amz-content-sha256;x-amz-date;"
            "x-amz-decoded-content-length;x-amz-storage-class,"
            "Signature=" +
                seedSignature);
  const ChunkSigningContext& c = *signed_->chunks;
  EXPECT_EQ(c.seedSignature, seedSignature);
  EXPECT_EQ(c.amzDate, "20130524T000000Z");
  EXPECT_EQ(c.scope, "20130524/us-east-1/s3/aws4_request");
  EXPECT_EQ(c.key, signingKey(kS3Examples.secretKey, "20130524", "us-east-1", "s3"));

  const std::string payload(66560, 'a');
  const std::string chunk1 = payload.substr(0, 65536);
  const std::string chunk2 = payload.substr(65536);
  EXPECT_EQ(sha256Hex(chunk1), "bf718b6f653bebc184e1479f1935b8da974d701b893afcf49e701f3e2f9f9c5a");
  const std::string sig1 = "ad80c730a21e5b8d04586a2213dd63b9a0e99e0e2307b0ade35a65485a288648";
  const std::string sig2 = "0055627c9e194cb4542bae2aa5492e3c1575bbb81b612b7d234b86a503ef5497";
  const std::string sig3 = "b6c6ea8a5354eaf15b3cb7646744f4275b71ea724fed81ceb9323e279d449df9";
  EXPECT_EQ(chunkSignature(c.key, c.amzDate, c.scope, seedSignature, chunk1), sig1);
  EXPECT_EQ(chunkSignature(c.key, c.amzDate, c.scope, sig1, chunk2), sig2);
  EXPECT_EQ(chunkSignature(c.key, c.amzDate, c.scope, sig2, ""), sig3);

  EXPECT_EQ(streamingBodyLength(payload.size()), 66824u);
  const std::string expectedBody = "10000;chunk-signature=" + sig1 + "\r\n" + chunk1 + "\r\n" +
                                   "400;chunk-signature=" + sig2 + "\r\n" + chunk2 + "\r\n" +
                                   "0;chunk-signature=" + sig3 + "\r\n\r\n";
  ASSERT_EQ(expectedBody.size(), 66824u);

  // Whole payload in view, read through a 64 KiB buffer as the transport does.
  ChunkedBody framed(c, payload);
  EXPECT_EQ(framed.length(), 66824u);
  std::string body;
  std::vector<char> buffer(65536);
  for (;;) {
    auto n = framed.read(buffer.data(), buffer.size());
    ASSERT_TRUE(n.ok()) << n.error().text();
    if (*n == 0) break;
    body.append(buffer.data(), *n);
  }
  EXPECT_EQ(body, expectedBody);

  // A source that hands out 1000 bytes at a time, read through an odd-sized buffer.
  std::size_t offset = 0;
  ChunkedBody streamed(c, payload.size(), [&](char* out, std::size_t size) {
    const std::size_t n = std::min({size, std::size_t{1000}, payload.size() - offset});
    payload.copy(out, n, offset);
    offset += n;
    return Result<std::size_t>(n);
  });
  body.clear();
  for (;;) {
    auto n = streamed.read(buffer.data(), 777);
    ASSERT_TRUE(n.ok()) << n.error().text();
    if (*n == 0) break;
    body.append(buffer.data(), *n);
  }
  EXPECT_EQ(body, expectedBody);
}

// The uploads of this system (256 and 140 bytes): headers, seed signature and framing, against
// signatures computed apart from this code (HMAC-SHA256 by hand, in another language).
TEST(Signer, UploadFraming) {
  const struct {
    std::size_t size;
    std::uint64_t framed;
    const char* sizeHex;
    const char* seed;
    const char* chunk;
    const char* final;
  } uploads[] = {
      {256, 430, "100", "a1e57c67849afb620697f8e1263cd5bf2fda0a8a7df1d0ffe60fddbe158a6ffb",
       "7a650d44fc29e6a5326bbb2bf787364df53575fb3ac21c0c8acced80b7644c94",
       "2ac3bcfe60f6aedd002701b27147d7df3723e09b4072f0185a5299985e495b7f"},
      {140, 313, "8c", "47ce71428155f3f395cc4ae47d67a64312c43b13b9273d639dda63be3dc057e6",
       "6468b2cd0d4f43cf7f00c0e2e35866978c120ab3133981ab565e384eded0f0cf",
       "ae26f6c72a758e298da84cdec888e74f1a5bacdf8ab5101e2c84639713b9d889"},
  };
  for (const auto& u : uploads) {
    SCOPED_TRACE(u.size);
    UnsignedRequest request{.method = "PUT",
                            .payloadHash = std::string(kStreamingPayload),
                            .form = SignatureForm::signedChunks};
    request.headers.add("Content-Type", "text/plain");
    request.headers.add("X-Amz-Decoded-Content-Length", std::to_string(u.size));
    request.headers.add("User-Agent", "ExampleClient/1.0");
    Result<SignedRequest> signed_ =
        sign(request,
             {.host = "store.example:9000", .path = encodePath("/crud-test/demo/1797742800.txt")},
             {.accessKey = kSuite.accessKey, .region = "us-east-1", .time = unixTime(1797742800)},
             signingKey(kSuite.secretKey, "20261220", "us-east-1", "s3"));
    ASSERT_TRUE(signed_.ok()) << signed_.error().text();
    // Sent in this order: Host, what is never signed, the signature's headers, the operation's.
    const HeaderFields sent = {
        {"Host", "store.example:9000"},
        {"User-Agent", "ExampleClient/1.0"},
        {"X-Amz-Content-Sha256", std::string(kStreamingPayload)},
        {"X-Amz-Date", "20261220T050000Z"},
        {"Authorization",
         "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20261220/us-east-1/s3/aws4_request,"
         "SignedHeaders=host;x-amz-content-sha256;x-amz-date;x-amz-decoded-content-length,"
         "Signature=" +
             std::string(u.seed)},
        {"Content-Type", "text/plain"},
        {"X-Amz-Decoded-Content-Length", std::to_string(u.size)}};
    EXPECT_EQ(signed_->headers.fields(), sent);
    EXPECT_EQ(signed_->method, "PUT");
    EXPECT_EQ(signed_->query, "");
    ASSERT_TRUE(signed_->chunks.has_value());
    EXPECT_EQ(signed_->chunks->seedSignature, u.seed);

    const std::string payload(u.size, 'x');
    EXPECT_EQ(streamingBodyLength(u.size), u.framed);
    ChunkedBody framed(*signed_->chunks, payload);
    std::string body(512, '\0');
    auto n = framed.read(body.data(), body.size());
    ASSERT_TRUE(n.ok());
    body.resize(*n);
    EXPECT_EQ(body.size(), u.framed);
    EXPECT_EQ(body, std::string(u.sizeHex) + ";chunk-signature=" + u.chunk + "\r\n" + payload +
                        "\r\n0;chunk-signature=" + u.final + "\r\n\r\n");
    auto end = framed.read(body.data(), body.size());
    ASSERT_TRUE(end.ok());
    EXPECT_EQ(*end, 0u);
  }
}

TEST(Signer, StreamingBodyLength) {
  EXPECT_EQ(streamingBodyLength(0), 86u);
  EXPECT_EQ(streamingBodyLength(1), 1u + 85 + 1 + 86);
  EXPECT_EQ(streamingBodyLength(65535), 4u + 85 + 65535 + 86);
  EXPECT_EQ(streamingBodyLength(65536), 5u + 85 + 65536 + 86);
  EXPECT_EQ(streamingBodyLength(16777216), 256u * (5 + 85 + 65536) + 86);
}

TEST(Signer, PayloadEndingEarlyFailsTheRead) {
  SigningKey key{};
  ChunkedBody framed({key, "20240229T123456Z", "scope", "seed"}, 10,
                     [](char*, std::size_t) { return Result<std::size_t>(std::size_t{0}); });
  char buffer[64];
  auto n = framed.read(buffer, sizeof buffer);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().text(), "payload ended after 0 of 10 bytes");
  EXPECT_FALSE(framed.canRewind());
}

TEST(Signer, AmzDate) {
  const struct {
    std::chrono::system_clock::time_point t;
    const char* text;
  } cases[] = {
      {unixTime(0), "19700101T000000Z"},
      {unixTime(1440938160), "20150830T123600Z"},
      {unixTime(951782400), "20000229T000000Z"},   // leap day of a century leap year
      {unixTime(1709210096), "20240229T123456Z"},  // leap day
      {unixTime(1709251199), "20240229T235959Z"},
      {unixTime(1709251200), "20240301T000000Z"},
      {unixTime(-1), "19691231T235959Z"},
      {unixTime(-2208988800), "19000101T000000Z"},
      {unixTime(-2203891200), "19000301T000000Z"},  // 1900 is no leap year
      {unixTime(0) + std::chrono::milliseconds(999), "19700101T000000Z"},
      {unixTime(0) - std::chrono::milliseconds(1), "19691231T235959Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(amzDate(c.t), c.text);
}

// Ordinary requests: what is left out, and what a request without headers of its own signs.
TEST(Signer, HeadersLeftOut) {
  CanonicalParts parts{.method = "GET",
                       .path = "/crud-test/",
                       .query = canonicalQuery({{"location", ""}}),
                       .headers = {{"Host", "localhost:9000"},
                                   {"User-Agent", "ExampleClient/1.0"},
                                   {"Accept-Encoding", "gzip"},
                                   {"Authorization", "stale"},
                                   {"X-Amz-Content-Sha256", std::string(kEmptyPayloadSha256)},
                                   {"X-Amz-Date", "20240229T123456Z"}},
                       .payloadHash = std::string(kEmptyPayloadSha256)};
  EXPECT_EQ(signedHeaderNames(parts), "host;x-amz-content-sha256;x-amz-date");

  parts.headers.emplace_back("Content-Type", "text/plain");
  EXPECT_EQ(signedHeaderNames(parts), "content-type;host;x-amz-content-sha256;x-amz-date");
  parts.form = SignatureForm::signedChunks;
  EXPECT_EQ(signedHeaderNames(parts), "host;x-amz-content-sha256;x-amz-date");

  // The whole call: the headers never signed go right after Host, the operation's after the
  // signature, and a request with none of its own signs the three the signer sets.
  UnsignedRequest request{.method = "GET",
                          .query = canonicalQuery({{"location", ""}}),
                          .payloadHash = std::string(kEmptyPayloadSha256)};
  request.headers.add("Content-Type", "text/plain");
  request.headers.add("User-Agent", "ExampleClient/1.0");
  request.headers.add("Accept-Encoding", "gzip");
  Result<SignedRequest> signed_ =
      sign(request, {.host = "localhost:9000", .path = "/crud-test/"},
           {.accessKey = "AKIDEXAMPLE", .region = "us-east-1", .time = unixTime(1709210096)},
           signingKey("secret", "20240229", "us-east-1", "s3"));
  ASSERT_TRUE(signed_.ok()) << signed_.error().text();
  std::vector<std::string> names;
  for (const auto& field : signed_->headers.fields()) names.push_back(field.first);
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "User-Agent", "Accept-Encoding",
                                             "X-Amz-Content-Sha256", "X-Amz-Date", "Authorization",
                                             "Content-Type"}));
  EXPECT_EQ(signed_->query, "location=");
  EXPECT_NE(signed_->headers.get("Authorization")
                .find(", SignedHeaders=content-type;host;x-amz-content-sha256;x-amz-date, "
                      "Signature="),
            std::string::npos);
}

// The signer sets Host, X-Amz-Date, X-Amz-Content-Sha256 and Authorization: a request that
// already carries one, in any case, is refused rather than signed with two of it.
TEST(Signer, RefusesARequestCarryingWhatItSets) {
  for (const char* name :
       {"Host", "host", "X-Amz-Date", "x-amz-date", "X-AMZ-CONTENT-SHA256", "Authorization"}) {
    SCOPED_TRACE(name);
    UnsignedRequest request{.method = "GET", .payloadHash = std::string(kEmptyPayloadSha256)};
    request.headers.add("User-Agent", "ExampleClient/1.0");
    request.headers.add(name, "set by the caller");
    Result<SignedRequest> signed_ =
        sign(request, {.host = "localhost:9000", .path = "/"},
             {.accessKey = "AKIDEXAMPLE", .region = "us-east-1", .time = unixTime(1709210096)},
             SigningKey{});
    ASSERT_FALSE(signed_.ok());
    EXPECT_NE(signed_.error().text().find("already carries"), std::string::npos)
        << signed_.error().text();
  }
}

}  // namespace
}  // namespace objectstore

namespace objectstore {
namespace {

TEST(SigningKeyCache, KeepsOneKeyPerDateAndRegion) {
  SigningKeyCache cache;
  const std::string secret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
  const auto dec20 = std::chrono::system_clock::time_point(std::chrono::seconds(1797742800));
  const auto dec21 = dec20 + std::chrono::hours(24);
  const struct {
    std::chrono::system_clock::time_point time;
    const char* date8;
    const char* region;
  } uses[] = {{dec20, "20261220", "us-east-1"},
              {dec20 + std::chrono::hours(1), "20261220", "us-east-1"},
              {dec21, "20261221", "us-east-1"},
              {dec21, "20261221", "eu-west-1"},
              {dec20, "20261220", "us-east-1"}};
  for (const auto& use : uses) {
    const SigningCredential credential{
        .accessKey = "AKIDEXAMPLE", .region = use.region, .time = use.time};
    EXPECT_EQ(cache.get(secret, credential), signingKey(secret, use.date8, use.region, "s3"))
        << use.date8 << " " << use.region;
  }
}

}  // namespace
}  // namespace objectstore
