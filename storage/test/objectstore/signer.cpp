/*
 * Computes Signature Version 4 in stages: canonical request, string to sign, then an HMAC under
 * the derived key, in hex. sign() places the result in the Authorization header and
 * presignedQuery() in the query, both through the same stage functions. For signed chunks sign()
 * also hands out the key, date, scope and seed signature from which chunkSignature() and
 * trailerSignature() carry the chain on. The key must belong to the credential's date, region and
 * service; sign() takes it as given. The only state kept between calls is the key in
 * SigningKeyCache, guarded by its mutex.
 */
#include "storage/test/objectstore/signer.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>

#include "storage/test/objectstore/digest.h"
#include "storage/test/objectstore/text.h"
#include "storage/test/objectstore/uri_encoding.h"

namespace objectstore {
namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";
constexpr std::string_view kChunkAlgorithm = "AWS4-HMAC-SHA256-PAYLOAD";
constexpr std::string_view kTrailerAlgorithm = "AWS4-HMAC-SHA256-TRAILER";
constexpr std::string_view kScopeTerminator = "aws4_request";

// Names that are never signed: the HTTP client or a proxy may change them on the way.
constexpr std::string_view kAlwaysUnsigned[] = {"authorization", "user-agent", "accept-encoding"};
constexpr std::string_view kChunksUnsigned = "content-type";
// What sign() sets: a request to sign carries none of them.
constexpr std::string_view kSetBySigner[] = {"Host", "X-Amz-Date", "X-Amz-Content-Sha256",
                                             "Authorization"};

// The comparison is exact, so callers lower-case the name first: "User-Agent" as written would not
// match.
bool alwaysUnsigned(std::string_view lowerName) {
  return std::find(std::begin(kAlwaysUnsigned), std::end(kAlwaysUnsigned), lowerName) !=
         std::end(kAlwaysUnsigned);
}

// Views the raw bytes of the key, not their hex form. The view points into key and must not
// outlive it.
std::string_view asView(const SigningKey& key) {
  return {reinterpret_cast<const char*>(key.data()), key.size()};
}

// Runs of white space become one space; both ends are trimmed.
std::string collapseSpace(std::string_view value) {
  std::string out;
  bool pendingSpace = false;
  for (char c : value) {
    if (isAsciiSpace(c)) {
      // A space is only noted here and written ahead of the next visible character, so one at the
      // end is never written; with out still empty it is not even noted. "  a \t b " becomes "a
      // b".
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
HeaderFields canonicalHeaders(const CanonicalParts& parts) {
  // Expects a lower-case name. "content-type" stays in the signature for a plain body and drops
  // out only for the aws-chunked forms.
  auto leftOut = [&](const std::string& name) {
    return alwaysUnsigned(name) || (isAwsChunked(parts.form) && name == kChunksUnsigned);
  };
  HeaderFields fields;
  for (const auto& [name, value] : parts.headers) {
    std::string lower = asciiLower(name);
    if (!leftOut(lower)) fields.emplace_back(std::move(lower), collapseSpace(value));
  }
  // Stable, so that several values of one name are joined in the order the request holds them.
  std::stable_sort(fields.begin(), fields.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // After the sort equal names are neighbours, so comparing with the last joined field is enough:
  // x-a:1, x-b:2, x-a:3 becomes x-a:1,3 and x-b:2.
  HeaderFields joined;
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

// Serves both the canonical request and the SignedHeaders part of Authorization, which must list
// the same names in the same order.
std::string joinNames(const HeaderFields& headers) {
  std::string out;
  for (const auto& field : headers) {
    if (!out.empty()) out += ';';
    out += field.first;
  }
  return out;
}

// Takes headers that canonicalHeaders() has already made, so that sign() can use one result for
// the request text and for the list of names.
std::string canonicalRequestOf(const CanonicalParts& parts, const HeaderFields& headers) {
  std::string out = parts.method + "\n";
  out += parts.path.empty() ? "/" : parts.path;
  out += "\n" + parts.query + "\n";
  for (const auto& [name, value] : headers) out += name + ":" + value + "\n";
  // Each header line has ended with its own newline, so this one leaves the blank line that
  // separates the headers from their names. The payload hash ends the text with no newline after
  // it.
  out += "\n" + joinNames(headers) + "\n" + parts.payloadHash;
  return out;
}

// The headers as they are signed and sent, Authorization left for the caller to place at the
// returned position: Host, the never-signed ones, X-Amz-Content-Sha256, X-Amz-Date, then the rest.
std::pair<HeaderFields, std::size_t> headersToSign(const Headers& headers, const Address& address,
                                                   std::string_view payloadHash,
                                                   std::string_view date) {
  HeaderFields out;
  out.emplace_back("Host", address.host);
  for (const auto& field : headers.fields())
    if (alwaysUnsigned(asciiLower(field.first))) out.push_back(field);
  out.emplace_back("X-Amz-Content-Sha256", payloadHash);
  out.emplace_back("X-Amz-Date", date);
  // Counts the fields placed so far: 3 with no never-signed header, 4 when the request has a
  // User-Agent. The order affects only what is sent, since canonicalHeaders() sorts its own copy.
  const std::size_t authorizationAt = out.size();
  for (const auto& field : headers.fields())
    if (!alwaysUnsigned(asciiLower(field.first))) out.push_back(field);
  return {std::move(out), authorizationAt};
}

// The separator goes between the three parts only; the algorithm is followed by a space in either
// style.
std::string authorization(std::string_view accessKey, std::string_view scope,
                          std::string_view signedNames, std::string_view signatureText,
                          std::string_view separator) {
  std::string out(kAlgorithm);
  out += " Credential=";
  out += accessKey;
  out += '/';
  out += scope;
  out += separator;
  out += "SignedHeaders=";
  out += signedNames;
  out += separator;
  out += "Signature=";
  out += signatureText;
  return out;
}

// The signature of a chunk or a trailer. Its string to sign: the algorithm, the date, the scope,
// the signature it chains to, then the hashes of what it signs, one a line.
std::string chainedSignature(const SigningKey& key, std::string_view algorithm,
                             std::string_view amzDate, std::string_view scope,
                             std::string_view previousSignature,
                             std::initializer_list<std::string_view> hashes) {
  // Newlines go before each part, so the text ends without one. Because the previous signature is
  // part of the text, changing or reordering one chunk changes the signatures of those after it.
  std::string text(algorithm);
  for (std::string_view part : {amzDate, scope, previousSignature}) {
    text += '\n';
    text += part;
  }
  for (std::string_view hash : hashes) {
    text += '\n';
    text += hash;
  }
  return signature(key, text);
}

}  // namespace

// A form added to the enum counts as aws-chunked unless it is excluded here.
bool isAwsChunked(SignatureForm form) { return form != SignatureForm::authorizationHeader; }

Result<SignedRequest> sign(const UnsignedRequest& request, const Address& address,
                           const SigningCredential& credential, const SigningKey& key) {
  // A second Host, date or payload hash would be joined with the signer's own value into one
  // canonical header, as "a,b", so the request is refused before anything is computed.
  for (std::string_view name : kSetBySigner) {
    if (request.headers.find(name)) {
      return Error::plain("the request to sign already carries " + std::string(name) +
                          ", which the signer sets");
    }
  }
  // One string supplies X-Amz-Date, the string to sign and, by its first 8 characters, the day of
  // the scope, so the three agree even around midnight.
  const std::string date = amzDate(credential.time);
  const std::string scope =
      credentialScope(std::string_view(date).substr(0, 8), credential.region, credential.service);
  auto [headers, authorizationAt] =
      headersToSign(request.headers, address, request.payloadHash, date);
  // The headers move into parts and are read from there below. Their order stays as built, so
  // authorizationAt still points to the right place.
  const CanonicalParts parts{.method = request.method,
                             .path = address.path,
                             .query = request.query,
                             .headers = std::move(headers),
                             .payloadHash = request.payloadHash,
                             .form = request.form};
  // Computed once for both the signature and the SignedHeaders list, which therefore cannot
  // differ.
  const HeaderFields signedFields = canonicalHeaders(parts);
  std::string signatureText =
      signature(key, stringToSign(date, scope, canonicalRequestOf(parts, signedFields)));

  SignedRequest out{.method = request.method, .query = request.query};
  std::string_view separator = ", ";
  switch (request.form) {
    case SignatureForm::authorizationHeader:
      break;
    case SignatureForm::signedChunks:
    case SignatureForm::signedChunksWithTrailer:
      // Copies the signature as the seed of the chunk chain; the Authorization value below still
      // needs it.
      out.chunks = ChunkSigningContext{key, date, scope, signatureText};
      // The signed forms share the bare "," with the unsigned one and differ from it only in
      // carrying a chunk context.
      [[fallthrough]];
    case SignatureForm::unsignedChunksWithTrailer:
      separator = ",";
      break;
  }
  std::string authorizationValue =
      authorization(credential.accessKey, scope, joinNames(signedFields), signatureText, separator);
  const auto& fields = parts.headers;
  for (std::size_t i = 0; i < authorizationAt; ++i)
    out.headers.add(fields[i].first, fields[i].second);
  out.headers.add("Authorization", std::move(authorizationValue));
  for (std::size_t i = authorizationAt; i < fields.size(); ++i)
    out.headers.add(fields[i].first, fields[i].second);
  return out;
}

// The signature's parameters join the query before it is made canonical, because the signature
// covers them too. X-Amz-Signature is appended last, since it cannot cover itself.
std::string presignedQuery(std::string_view method, const Address& address,
                           std::vector<std::pair<std::string, std::string>> query,
                           const SigningCredential& credential, const SigningKey& key,
                           std::chrono::seconds expires) {
  const std::string date = amzDate(credential.time);
  const std::string scope =
      credentialScope(std::string_view(date).substr(0, 8), credential.region, credential.service);
  query.emplace_back("X-Amz-Algorithm", std::string(kAlgorithm));
  query.emplace_back("X-Amz-Credential", credential.accessKey + "/" + scope);
  query.emplace_back("X-Amz-Date", date);
  // A plain count of seconds: 15 minutes is sent as "900".
  query.emplace_back("X-Amz-Expires", std::to_string(expires.count()));
  query.emplace_back("X-Amz-SignedHeaders", "host");
  std::string canonical = canonicalQuery(std::move(query));
  // Host is the one header given, and canonicalHeaders() lower-cases it to match the "host" named
  // in X-Amz-SignedHeaders.
  const CanonicalParts parts{.method = std::string(method),
                             .path = address.path,
                             .query = canonical,
                             .headers = {{"Host", address.host}},
                             .payloadHash = std::string(kUnsignedPayload)};
  return canonical +
         "&X-Amz-Signature=" + signature(key, stringToSign(date, scope, canonicalRequest(parts)));
}

// Keeps a single key, so alternating between two regions derives one on every call. Only the scope
// decides on reuse, so one cache goes with one secret key.
SigningKey SigningKeyCache::get(std::string_view secretKey, const SigningCredential& credential) {
  const std::string date = amzDate(credential.time);
  const std::string_view date8 = std::string_view(date).substr(0, 8);
  std::string scope = credentialScope(date8, credential.region, credential.service);
  std::lock_guard lock(mutex_);
  if (scope != scope_) {
    // The scope is replaced after the key: if the derivation throws, the old key and scope still
    // belong together.
    key_ = signingKey(secretKey, date8, credential.region, credential.service);
    scope_ = std::move(scope);
  }
  // Copied out while the lock is still held, so another thread's new key cannot change it midway.
  return key_;
}

std::string amzDate(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // floor rounds towards the past where a cast would round towards zero: half a second before 1970
  // falls in the last second of 1969, not the first of 1970.
  const auto seconds = floor<std::chrono::seconds>(t);
  const auto day = floor<days>(seconds);
  const year_month_day date{day};  // the library's civil-from-days: any date, before 1970 too
  // Both values were floored, so the difference is never negative and stays below 24 hours.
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

std::string signedHeaderNames(const CanonicalParts& parts) {
  return joinNames(canonicalHeaders(parts));
}

// For callers with raw headers: canonicalises them first, where sign() passes its finished list
// directly.
std::string canonicalRequest(const CanonicalParts& parts) {
  return canonicalRequestOf(parts, canonicalHeaders(parts));
}

std::string stringToSign(std::string_view amzDate, std::string_view scope,
                         std::string_view canonicalRequestText) {
  std::string out(kAlgorithm);
  out += '\n';
  out += amzDate;
  out += '\n';
  out += scope;
  out += '\n';
  // Only the hash of the canonical request goes in, so the size of the request does not affect the
  // length of this text.
  out += sha256Hex(canonicalRequestText);
  return out;
}

SigningKey signingKey(std::string_view secretKey, std::string_view date8, std::string_view region,
                      std::string_view service) {
  const std::string secret = "AWS4" + std::string(secretKey);
  // Each result is the HMAC key of the next step, which ties the final key to one day, region and
  // service. The old bytes are read in full before the assignment replaces them.
  SigningKey key = hmacSha256(secret, date8);
  key = hmacSha256(asView(key), region);
  key = hmacSha256(asView(key), service);
  return hmacSha256(asView(key), kScopeTerminator);
}

std::string signature(const SigningKey& key, std::string_view stringToSignText) {
  const SigningKey mac = hmacSha256(asView(key), stringToSignText);
  return lowerHex(mac.data(), mac.size());
}

std::string chunkSignature(const SigningKey& key, std::string_view amzDate, std::string_view scope,
                           std::string_view previousSignature, std::string_view chunkBytes) {
  // The hash of the empty string is a fixed line ahead of the chunk's own hash; for the final,
  // empty chunk the two lines are equal.
  return chainedSignature(key, kChunkAlgorithm, amzDate, scope, previousSignature,
                          {kEmptyPayloadSha256, sha256Hex(chunkBytes)});
}

std::string trailerSignature(const SigningKey& key, std::string_view amzDate,
                             std::string_view scope, std::string_view previousSignature,
                             std::string_view trailerText) {
  // One hash only, so five lines where a chunk has six, and its own algorithm name on the first.
  return chainedSignature(key, kTrailerAlgorithm, amzDate, scope, previousSignature,
                          {sha256Hex(trailerText)});
}

}  // namespace objectstore
