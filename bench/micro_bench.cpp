// Microbenchmarks of the client's CPU-bound pieces: signing, the aws-chunked framer, forming an
// error response, reading a listing page and parsing the endpoint. Run:
//   build-bench/bench/micro-bench [--benchmark_repetitions=5 --benchmark_report_aggregates_only]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "storage/test/objectstore/chunked.h"
#include "storage/test/objectstore/endpoint.h"
#include "storage/test/objectstore/error_response.h"
#include "storage/test/objectstore/http.h"
#include "storage/test/objectstore/listing_page.h"
#include "storage/test/objectstore/signer.h"
#include "storage/test/objectstore/uri_encoding.h"
#include "storage/test/objectstore/user_agent.h"

namespace {

using namespace objectstore;

// Only signingKey takes the secret key. The credential in a Signing carries the access key alone,
// so signWith never sees the secret.
constexpr std::string_view kAccessKey = "AKIDEXAMPLE";
constexpr std::string_view kSecretKey = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";

// A fixed time makes every run sign the same text. It must stay on the day written as "20261220"
// in the signingKey calls, because the key is bound to its date: 1797742800 = 20807 * 86400 +
// 18000, which is 05:00 UTC on that day.
std::chrono::system_clock::time_point signingTime() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(1797742800));
}

// What the client hands the signer for the GetObject of a run: the object path and User-Agent,
// for the default region.
struct Signing {
  UnsignedRequest request;
  Address address;
  SigningCredential credential;
  SigningKey key;  // as the client's key cache hands it out: derived once per date and region
};

// The base that the list and put requests copy and then alter. The signing key is derived here,
// outside any timed loop, so the signing benchmarks leave out its cost.
Signing getObjectRequest() {
  Signing signing{
      .request = {.method = "GET", .payloadHash = std::string(kEmptyPayloadSha256)},
      .address = {.host = "127.0.0.1:9000", .path = encodePath("/crud-test/demo/1797742800.txt")},
      .credential = {.accessKey = std::string(kAccessKey),
                     .region = "us-east-1",
                     .time = signingTime()},
      .key = signingKey(kSecretKey, "20261220", "us-east-1", "s3")};
  signing.request.headers.add("User-Agent", std::string(kUserAgent));
  return signing;
}

// The ListObjectsV2 request: a five-parameter canonical query on top of the above.
Signing listRequest() {
  Signing signing = getObjectRequest();
  // Host, credential and key stay those of the GetObject; only the path and the query differ. The
  // path is the bucket itself, since the key prefix travels as a query parameter.
  signing.address.path = "/crud-test/";
  signing.request.query = canonicalQuery({{"delimiter", ""},
                                          {"encoding-type", "url"},
                                          {"prefix", "demo/"},
                                          {"fetch-owner", "true"},
                                          {"list-type", "2"}});
  return signing;
}

// The streaming PutObject's seed request: two operation headers more.
Signing putObjectRequest(std::uint64_t length) {
  // length is the payload's size before framing, so it must equal the size of the body framed
  // afterwards; BM_StreamingUpload uses one variable for both.
  Signing signing = getObjectRequest();
  signing.request.method = "PUT";
  // A streaming upload signs a fixed marker in place of the payload's hash, so no figure for the
  // seed includes hashing the body.
  signing.request.payloadHash = std::string(kStreamingPayload);
  signing.request.form = SignatureForm::signedChunks;
  signing.request.headers.add("Content-Type", "text/plain");
  signing.request.headers.add("X-Amz-Decoded-Content-Length", std::to_string(length));
  return signing;
}

// Takes the request by const reference, so that one Signing, built before the loop, serves every
// iteration unchanged.
Result<SignedRequest> signWith(const Signing& signing) {
  return sign(signing.request, signing.address, signing.credential, signing.key);
}

void BM_SignGetObject(benchmark::State& state) {
  const Signing signing = getObjectRequest();
  for (auto _ : state) {
    Result<SignedRequest> signed_ = signWith(signing);
    benchmark::DoNotOptimize(signed_);
  }
}
BENCHMARK(BM_SignGetObject);

// Same loop as BM_SignGetObject, so the difference between the two figures comes from the request:
// five query parameters more and a shorter path.
void BM_SignListObjects(benchmark::State& state) {
  const Signing signing = listRequest();
  for (auto _ : state) {
    Result<SignedRequest> signed_ = signWith(signing);
    benchmark::DoNotOptimize(signed_);
  }
}
BENCHMARK(BM_SignListObjects);

// The parts of a signature, to see where its time goes: the signing key (derived once per date
// and region, then kept by the client) and the canonical request.
void BM_SigningKeyOnly(benchmark::State& state) {
  // Uses the same arguments as getObjectRequest. This figure plus that of BM_SignGetObject
  // approximates a request whose key is not yet cached.
  for (auto _ : state) {
    SigningKey key = signingKey(kSecretKey, "20261220", "us-east-1", "s3");
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_SigningKeyOnly);

void BM_CanonicalRequestOnly(benchmark::State& state) {
  // The path encoding, the date text and the header list are prepared once, before the loop, so
  // only putting the canonical text together is timed.
  const CanonicalParts parts{.method = "GET",
                             .path = encodePath("/crud-test/demo/1797742800.txt"),
                             .headers = {{"Host", "127.0.0.1:9000"},
                                         {"User-Agent", std::string(kUserAgent)},
                                         {"X-Amz-Content-Sha256", std::string(kEmptyPayloadSha256)},
                                         {"X-Amz-Date", amzDate(signingTime())}},
                             .payloadHash = std::string(kEmptyPayloadSha256)};
  for (auto _ : state) {
    std::string text = canonicalRequest(parts);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_CanonicalRequestOnly);

// A whole streaming upload: the seed signature, then the framed body read through a 64 KiB
// buffer as libcurl reads it, every chunk signed. Bytes/s counts payload bytes.
void BM_StreamingUpload(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::string payload(size, 'p');
  const Signing signing = putObjectRequest(size);
  // Allocated once and reused, so the timed loop does not pay for it.
  std::vector<char> buffer(64 * 1024);
  std::uint64_t framed = 0;
  for (auto _ : state) {
    // Each iteration needs a seed of its own, because the next line moves the chunk state out of
    // it.
    Result<SignedRequest> seed = signWith(signing);
    ChunkedBody body(std::move(*seed->chunks), payload);
    // Ends on a zero count or on an error. At 16 MiB it takes at least 256 full reads of 64 KiB,
    // and more in practice because the framing adds bytes.
    for (;;) {
      Result<std::size_t> n = body.read(buffer.data(), buffer.size());
      if (!n || *n == 0) break;
      framed += *n;
    }
    benchmark::DoNotOptimize(framed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  // The running total divided by the iterations gives the framed size of one upload; what it has
  // beyond size is the framing overhead.
  state.counters["framed_bytes"] =
      static_cast<double>(framed) / static_cast<double>(state.iterations());
}
// With 256 bytes the seed signature weighs heavily; with 16 MiB the cost is nearly all framing and
// chunk signing.
BENCHMARK(BM_StreamingUpload)->Arg(256)->Arg(16 * 1024 * 1024)->Unit(benchmark::kMicrosecond);

// Only the seed signature of a streaming upload.
void BM_SignStreamingSeed(benchmark::State& state) {
  // The length matches the small case of BM_StreamingUpload, so subtracting this figure from that
  // one leaves the cost of the chunks.
  const Signing signing = putObjectRequest(256);
  for (auto _ : state) {
    Result<SignedRequest> seed = signWith(signing);
    benchmark::DoNotOptimize(seed);
  }
}
BENCHMARK(BM_SignStreamingSeed);

// A 1 MiB error body (kErrorBodyLimit): plain text, an HTML page (markup, but no error
// document), and an XML error document.
std::string plainErrorBody() {
  std::string body;
  body.reserve(kErrorBodyLimit);
  while (body.size() < kErrorBodyLimit) body += "Service Unavailable: the gateway is overloaded.\n";
  // The loop stops at or past the limit and this cuts the excess. With 48-byte lines and a 1 MiB
  // limit, 21846 lines make 1048608 bytes, of which 32 are dropped.
  body.resize(kErrorBodyLimit);
  return body;
}

std::string textErrorBody() {
  std::string body;
  body.reserve(kErrorBodyLimit);
  while (body.size() < kErrorBodyLimit) body += "<html><body>Service Unavailable</body></html>\n";
  // The cut falls inside a line: 22795 whole lines of 46 bytes leave room for 6 more, so the body
  // ends in a bare, unclosed <html>.
  body.resize(kErrorBodyLimit);
  return body;
}

std::string xmlErrorBody() {
  std::string body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>SlowDown</Code>"
      "<Message>Please reduce your request rate.</Message><BucketName>crud-test</BucketName>"
      "<Resource>/crud-test/demo/1797742800.txt</Resource><RequestId>4442587FB7D0A2F9</RequestId>"
      "<HostId>";
  const std::string tail = "</HostId></Error>";
  // Padding inside HostId brings the document to exactly the limit with its closing tags intact,
  // which a resize would cut off. The head is 250 bytes and the tail 17, so a 1 MiB limit takes
  // 1048309 bytes of padding. Head and tail together must stay below the limit, or the unsigned
  // subtraction wraps.
  body.append(kErrorBodyLimit - body.size() - tail.size(), 'h');
  body += tail;
  return body;
}

// Headers and status are the same for all three bodies, even the Content-Type, so the figures
// differ only by what the body holds. The callers pass a temporary, which lives until this
// function returns.
void formError(benchmark::State& state, const std::string& body) {
  Headers headers;
  headers.add("Server", "ExampleStore/1.0");
  headers.add("x-amz-request-id", "4442587FB7D0A2F9");
  headers.add("Content-Type", "application/xml");
  for (auto _ : state) {
    ErrorResponse response = formErrorResponse({.statusCode = 503,
                                                .statusText = "503 Slow Down",
                                                .headers = &headers,
                                                .body = body,
                                                .bucket = "crud-test",
                                                .key = "demo/1797742800.txt"});
    benchmark::DoNotOptimize(response);
  }
  // Counts the whole body for each iteration, however much of it was examined.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void BM_FormErrorResponse_Plain1MiB(benchmark::State& state) { formError(state, plainErrorBody()); }
BENCHMARK(BM_FormErrorResponse_Plain1MiB)->Unit(benchmark::kMicrosecond);

void BM_FormErrorResponse_Html1MiB(benchmark::State& state) { formError(state, textErrorBody()); }
BENCHMARK(BM_FormErrorResponse_Html1MiB)->Unit(benchmark::kMicrosecond);

void BM_FormErrorResponse_Xml1MiB(benchmark::State& state) { formError(state, xmlErrorBody()); }
BENCHMARK(BM_FormErrorResponse_Xml1MiB)->Unit(benchmark::kMicrosecond);

// A 1,000-key ListObjectsV2 page as S3 writes it (url encoding, owner, ETag, storage class).
std::string listingPage(int keys) {
  // KeyCount and MaxKeys are fixed text and do not follow keys, so they agree with the entries
  // only for 1000.
  std::string body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult "
      "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>crud-test</Name>"
      "<Prefix>demo%2F</Prefix><NextContinuationToken>1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/"
      "wm36Hy4vbOwM=</NextContinuationToken><KeyCount>1000</KeyCount><MaxKeys>1000</MaxKeys>"
      "<Delimiter></Delimiter><EncodingType>url</EncodingType><IsTruncated>true</IsTruncated>";
  for (int i = 0; i < keys; ++i) {
    // Each key needs percent-decoding (the first stands for "demo/1797742800 copy.txt") and each
    // ETag holds XML entities, so the page exercises both kinds of unescaping. For 1000 keys the
    // numbers run from 1797742800 to 1797743799, distinct and of equal length.
    body += "<Contents><Key>demo%2F" + std::to_string(1797742800 + i) +
            "%20copy.txt</Key><LastModified>2026-12-20T05:00:00.123Z</LastModified>"
            "<ETag>&quot;9b2cf535f27731c974343645a3985328&quot;</ETag><Size>256</Size>"
            "<Owner><ID>02d6176db174dc93cb1b899f7c6078f08654445fe8cf1b6ce98d8855f66bdbf4</ID>"
            "<DisplayName>example-owner</DisplayName></Owner><StorageClass>STANDARD</StorageClass>"
            "</Contents>";
  }
  body += "</ListBucketResult>";
  return body;
}

void BM_ReadListPage1000(benchmark::State& state) {
  const std::string body = listingPage(1000);
  for (auto _ : state) {
    Result<ListPage> page = readListPage(body);
    // Checking the count keeps a reader that stops early from showing up as a fast one.
    if (!page || page->entries.size() != 1000) state.SkipWithError("page not read");
    benchmark::DoNotOptimize(page);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  // Items are keys, so the report also gives keys per second.
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ReadListPage1000)->Unit(benchmark::kMicrosecond);

// BENCHMARK_CAPTURE supplies endpoint and adds the case's name to the benchmark's. The cases cover
// a host with a port, a bracketed IPv6 address, whose own colons must not be taken for the port's,
// and a host without a port.
void BM_ParseEndpoint(benchmark::State& state, const char* endpoint) {
  for (auto _ : state) {
    Result<Endpoint> parsed = parseEndpoint(endpoint);
    if (!parsed) state.SkipWithError("endpoint refused");
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK_CAPTURE(BM_ParseEndpoint, loopback, "localhost:9000");
BENCHMARK_CAPTURE(BM_ParseEndpoint, ipv6, "[::1]:9000");
BENCHMARK_CAPTURE(BM_ParseEndpoint, amazon_regional, "s3.eu-west-1.amazonaws.com");

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace. The BENCHMARK lines register
// their functions during static initialization, before main runs them.
BENCHMARK_MAIN();
