#include "storage/test/objectstore/signer.h"

#include <algorithm>
#include <cstdio>

#include "storage/test/objectstore/digest.h"
#include "storage/test/objectstore/text.h"

namespace objectstore {
namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";
constexpr std::string_view kChunkAlgorithm = "AWS4-HMAC-SHA256-PAYLOAD";
constexpr std::string_view kScopeTerminator = "aws4_request";

// Names that are never signed: the HTTP client or a proxy may change them on the way.
constexpr std::string_view kAlwaysUnsigned[] = {"authorization", "user-agent", "accept-encoding"};
constexpr std::string_view kStreamingUnsigned = "content-type";

std::string_view asView(const SigningKey& key) {
  return {reinterpret_cast<const char*>(key.data()), key.size()};
}

// Runs of white space become one space; both ends are trimmed.
std::string collapseSpace(std::string_view value) {
  std::string out;
  bool pendingSpace = false;
  for (char c : value) {
    if (isAsciiSpace(c)) {
      pendingSpace = !out.empty();
      continue;
    }
    if (pendingSpace) out += ' ';
    pendingSpace = false;
    out += c;
  }
  return out;
}

// The canonical headers, sorted by lower-case name, each with its values joined by ",".
std::vector<std::pair<std::string, std::string>> canonicalHeaders(const SigningRequest& request) {
  auto leftOut = [&](const std::string& name) {
    return std::find(std::begin(kAlwaysUnsigned), std::end(kAlwaysUnsigned), name) !=
               std::end(kAlwaysUnsigned) ||
           std::find(request.unsignedHeaders.begin(), request.unsignedHeaders.end(), name) !=
               request.unsignedHeaders.end();
  };
  std::vector<std::pair<std::string, std::string>> fields;
  for (const auto& [name, value] : request.headers) {
    std::string lower = asciiLower(name);
    if (!leftOut(lower)) fields.emplace_back(std::move(lower), collapseSpace(value));
  }
  // Stable, so that several values of one name are joined in the order the request holds them.
  std::stable_sort(fields.begin(), fields.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<std::string, std::string>> joined;
  for (auto& field : fields) {
    if (!joined.empty() && joined.back().first == field.first) {
      joined.back().second += ',';
      joined.back().second += field.second;
    } else {
      joined.push_back(std::move(field));
    }
  }
  return joined;
}

std::string joinNames(const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string out;
  for (const auto& field : headers) {
    if (!out.empty()) out += ';';
    out += field.first;
  }
  return out;
}

struct Signed {
  std::string amzDate;
  std::string scope;
  std::string signedHeaders;
  SigningKey key;
  std::string signature;
};

Signed signStages(const SigningRequest& request) {
  Signed out;
  out.amzDate = amzDate(request.time);
  std::string_view date8 = std::string_view(out.amzDate).substr(0, 8);
  out.scope = credentialScope(date8, request.region, request.service);
  out.signedHeaders = signedHeaders(request);
  out.key = request.keys != nullptr
                ? request.keys->get(request.secretKey, date8, request.region, request.service)
                : signingKey(request.secretKey, date8, request.region, request.service);
  out.signature =
      signature(out.key, stringToSign(out.amzDate, out.scope, canonicalRequest(request)));
  return out;
}

std::string authorization(const SigningRequest& request, const Signed& s,
                          std::string_view separator) {
  std::string out(kAlgorithm);
  out += " Credential=" + request.accessKey + "/" + s.scope;
  out += separator;
  out += "SignedHeaders=" + s.signedHeaders;
  out += separator;
  out += "Signature=" + s.signature;
  return out;
}

int hexDigitCount(std::uint64_t n) {
  int digits = 1;
  while (n >>= 4) ++digits;
  return digits;
}

}  // namespace

SigningKey SigningKeyCache::get(std::string_view secretKey, std::string_view date8,
                                std::string_view region, std::string_view service) {
  std::string scope = credentialScope(date8, region, service);
  std::lock_guard lock(mutex_);
  if (scope != scope_) {
    key_ = signingKey(secretKey, date8, region, service);
    scope_ = std::move(scope);
  }
  return key_;
}

std::string amzDate(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto seconds = floor<std::chrono::seconds>(t);
  const auto day = floor<days>(seconds);
  const year_month_day date{day};  // the library's civil-from-days: any date, before 1970 too
  const hh_mm_ss time{seconds - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

std::string credentialScope(std::string_view date8, std::string_view region,
                            std::string_view service) {
  std::string out(date8);
  out += '/';
  out += region;
  out += '/';
  out += service;
  out += '/';
  out += kScopeTerminator;
  return out;
}

std::string signedHeaders(const SigningRequest& request) {
  return joinNames(canonicalHeaders(request));
}

std::string canonicalRequest(const SigningRequest& request) {
  const auto headers = canonicalHeaders(request);
  std::string out = request.method + "\n";
  out += request.path.empty() ? "/" : request.path;
  out += "\n" + request.query + "\n";
  for (const auto& [name, value] : headers) out += name + ":" + value + "\n";
  out += "\n" + joinNames(headers) + "\n" + request.payloadHash;
  return out;
}

std::string stringToSign(std::string_view amzDate, std::string_view scope,
                         std::string_view canonicalRequestText) {
  std::string out(kAlgorithm);
  out += '\n';
  out += amzDate;
  out += '\n';
  out += scope;
  out += '\n';
  out += sha256Hex(canonicalRequestText);
  return out;
}

SigningKey signingKey(std::string_view secretKey, std::string_view date8, std::string_view region,
                      std::string_view service) {
  const std::string secret = "AWS4" + std::string(secretKey);
  SigningKey key = hmacSha256(secret, date8);
  key = hmacSha256(asView(key), region);
  key = hmacSha256(asView(key), service);
  return hmacSha256(asView(key), kScopeTerminator);
}

std::string signature(const SigningKey& key, std::string_view stringToSignText) {
  const SigningKey mac = hmacSha256(asView(key), stringToSignText);
  return lowerHex(mac.data(), mac.size());
}

SignedHeaders sign(const SigningRequest& request) {
  Signed s = signStages(request);
  return {s.amzDate, authorization(request, s, ", ")};
}

StreamingSignature signStreaming(const SigningRequest& request) {
  SigningRequest seed = request;
  seed.unsignedHeaders.emplace_back(kStreamingUnsigned);
  Signed s = signStages(seed);
  StreamingSignature out;
  out.amzDate = s.amzDate;
  out.authorization = authorization(seed, s, ",");
  out.chunks = {s.key, std::move(s.amzDate), std::move(s.scope), std::move(s.signature)};
  return out;
}

std::string chunkSignature(const SigningKey& key, std::string_view amzDate, std::string_view scope,
                           std::string_view previousSignature, std::string_view chunkBytes) {
  std::string text(kChunkAlgorithm);
  text += '\n';
  text += amzDate;
  text += '\n';
  text += scope;
  text += '\n';
  text += previousSignature;
  text += '\n';
  text += kEmptyPayloadSha256;
  text += '\n';
  text += sha256Hex(chunkBytes);
  return signature(key, text);
}

std::uint64_t streamingBodyLength(std::uint64_t payloadLength) {
  constexpr std::uint64_t kFraming = 85;  // ";chunk-signature=" + 64 hex digits + 2 CR LF
  const std::uint64_t full = payloadLength / kStreamingChunkSize;
  const std::uint64_t rest = payloadLength % kStreamingChunkSize;
  std::uint64_t length =
      full * (hexDigitCount(kStreamingChunkSize) + kFraming + kStreamingChunkSize);
  if (rest != 0) length += hexDigitCount(rest) + kFraming + rest;
  return length + hexDigitCount(0) + kFraming;  // the final chunk "0": 86
}

}  // namespace objectstore
