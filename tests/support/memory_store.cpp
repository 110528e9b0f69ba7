/*
 * Answers S3 requests from buckets, objects and multipart uploads held in memory. serve installs
 * answer as the store's fallback, so a request reaches it only when the script is empty. answer
 * splits the target into bucket, key and query, settles requests without a key at bucket level,
 * and hands the others to objectAnswer or multipartAnswer. A multipart upload gathers its parts
 * under an id until completion joins them into an object that later GETs can read. The fallback
 * may run on several threads at once, so answer holds mutex_ for the whole request, and its
 * helpers rely on that lock instead of taking it.
 */
#include "tests/support/memory_store.h"

#include <openssl/evp.h>
#include <openssl/md5.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>

namespace fakestore {

namespace {

// Fixed times keep answers independent of the clock: an HTTP date for the header here, and an ISO
// 8601 time for listings below.
constexpr const char* kLastModified = "Sun, 20 Dec 2026 05:00:00 GMT";
constexpr const char* kListTime = "2026-12-20T05:00:00.123Z";

std::string errorBody(std::string_view code) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + std::string(code) +
         "</Code><Message></Message></Error>";
}

// The value of one parameter of a query string, undecoded; none when it is absent.
std::optional<std::string> queryParameter(std::string_view query, std::string_view name) {
  // The bound includes query.size(), so an empty query or a trailing '&' still yields one empty
  // pair; the step past end then stops the loop.
  for (std::size_t at = 0; at <= query.size();) {
    std::size_t end = query.find('&', at);
    if (end == std::string_view::npos) end = query.size();
    std::string_view pair = query.substr(at, end - at);
    // Without '=' find gives npos and the whole pair is the name, so a bare "uploads" matches and
    // returns an empty value rather than none.
    if (pair.substr(0, pair.find('=')) == name) {
      std::size_t equals = pair.find('=');
      return equals == std::string_view::npos ? "" : std::string(pair.substr(equals + 1));
    }
    at = end + 1;
  }
  return std::nullopt;
}

// The value of one parameter of a query string ("" when absent), undecoded.
std::string queryValue(std::string_view query, std::string_view name) {
  return queryParameter(query, name).value_or("");
}

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Returns the 16 raw digest bytes, not text, because completing an upload hashes them again.
std::string md5Bytes(std::string_view bytes) {
  unsigned char digest[MD5_DIGEST_LENGTH];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string md5Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : md5Bytes(bytes)) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

std::string percentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two characters after the '%'; a cut-off one is copied as it stands. In
    // "a%2Fb" the digits 2F become '/', and the loop goes on at b. A '+' stays a '+'.
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Each chunk's bytes, and the fields of the trailer after the final chunk. A chunk's head is its
// hex length, then ";chunk-signature=..." when signed (neither signature is checked).
struct AwsChunked {
  std::string payload;
  std::vector<std::pair<std::string, std::string>> trailer;
};

AwsChunked parseAwsChunked(const std::string& body) {
  AwsChunked parsed;
  std::size_t at = 0;
  while (at < body.size()) {
    const std::size_t headEnd = body.find("\r\n", at);
    // A body cut off inside a chunk head keeps the chunks read so far and has no trailer.
    if (headEnd == std::string::npos) return parsed;
    // find gives npos when no ';' follows, so min then picks the end of the line. For
    // "5;chunk-signature=ab" the length text is "5"; a hex length of "1a" means 26 bytes.
    const std::size_t lengthEnd = std::min(body.find(';', at), headEnd);
    const std::size_t size = std::stoul(body.substr(at, lengthEnd - at), nullptr, 16);
    at = headEnd + 2;
    if (size == 0) break;
    parsed.payload += body.substr(at, size);
    at += size + 2;
  }
  // The trailer: "name:value" lines up to an empty one.
  for (std::size_t end; (end = body.find("\r\n", at)) != std::string::npos && end > at;
       at = end + 2) {
    const std::string line = body.substr(at, end - at);
    // The value is everything after the first colon, untrimmed; a line without a colon is skipped.
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      parsed.trailer.emplace_back(lowerCase(line.substr(0, colon)), line.substr(colon + 1));
    }
  }
  return parsed;
}

}  // namespace

std::string decodeAwsChunked(const std::string& body) { return parseAwsChunked(body).payload; }

void MemoryStore::serve(FakeStore& store) {
  // The lambda captures this, so the object must stay alive as long as the store may call it.
  store.setFallback([this](const RecordedRequest& request) { return answer(request); });
}

void MemoryStore::addBucket(const std::string& bucket) {
  std::lock_guard lock(mutex_);
  buckets_.insert(bucket);
}

void MemoryStore::putObject(const std::string& bucket, const std::string& key, std::string bytes) {
  std::lock_guard lock(mutex_);
  buckets_.insert(bucket);
  // An object put here directly gets a fixed ETag, not an MD5, and no checksums.
  objects_[bucket][key] = Stored{.bytes = std::move(bytes), .etag = "\"etag\"", .checksums = {}};
}

// Returns a copy made under the lock, so the caller may use it while requests change the store. A
// missing bucket and a missing key both give none.
std::optional<std::string> MemoryStore::object(const std::string& bucket,
                                               const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto inBucket = objects_.find(bucket);
  if (inBucket == objects_.end()) return std::nullopt;
  auto found = inBucket->second.find(key);
  if (found == inBucket->second.end()) return std::nullopt;
  return found->second.bytes;
}

std::vector<std::string> MemoryStore::keys(const std::string& bucket) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> held;
  auto inBucket = objects_.find(bucket);
  if (inBucket == objects_.end()) return held;
  for (const auto& [key, stored] : inBucket->second) held.push_back(key);
  return held;
}

// Counts uploads started but neither completed nor aborted, since both of those erase the entry.
std::size_t MemoryStore::openUploads() const {
  std::lock_guard lock(mutex_);
  return uploads_.size();
}

std::size_t MemoryStore::openParts() const {
  std::lock_guard lock(mutex_);
  std::size_t parts = 0;
  for (const auto& [id, upload] : uploads_) parts += upload.parts.size();
  return parts;
}

Answer MemoryStore::answer(const RecordedRequest& request) {
  std::string_view target = request.target;
  std::string_view query;
  // For "/b/a%20c?x=1" the query is "x=1", the bucket "b" and the key "a c". Splitting comes
  // before decoding, so an encoded '?' or '/' in a key is not taken for a separator.
  if (std::size_t mark = target.find('?'); mark != std::string_view::npos) {
    query = target.substr(mark + 1);
    target = target.substr(0, mark);
  }
  std::string_view path = target.substr(1);
  std::size_t slash = path.find('/');
  const std::string bucket(path.substr(0, slash));
  const std::string key =
      slash == std::string_view::npos ? "" : percentDecode(path.substr(slash + 1));
  const bool head = request.method == "HEAD";

  std::lock_guard lock(mutex_);
  const bool bucketExists = buckets_.count(bucket) != 0;
  // "/b" and "/b/" both give an empty key and so address the bucket itself.
  if (key.empty()) {
    if (request.method == "GET" && query == "location=") {
      if (!bucketExists) return respond(404, "Not Found", {}, errorBody("NoSuchBucket"));
      return respond(200, "OK", {}, "<LocationConstraint/>");
    }
    if (request.method == "PUT") {
      buckets_.insert(bucket);
      return respond(200, "OK");
    }
    if (!bucketExists) {
      // An answer to HEAD carries no body, so the error document is left out.
      return head ? respond(404, "Not Found")
                  : respond(404, "Not Found", {}, errorBody("NoSuchBucket"));
    }
    if (head) return respond(200, "OK");
    std::string prefix = percentDecode(queryValue(query, "prefix"));
    // Presence decides, not the value: "uploads=" has an empty value but still asks for the open
    // uploads.
    if (queryParameter(query, "uploads")) return uploadsAnswer(bucket, prefix);
    std::string listing =
        "<ListBucketResult><Name>" + bucket + "</Name><EncodingType>url</EncodingType>";
    for (const auto& [name, stored] : objects_[bucket]) {
      if (!name.starts_with(prefix)) continue;
      listing += "<Contents><Key>" + name + "</Key><LastModified>" + kListTime +
                 "</LastModified><Size>" + std::to_string(stored.bytes.size()) +
                 "</Size></Contents>";
    }
    listing += "<IsTruncated>false</IsTruncated></ListBucketResult>";
    return respond(200, "OK", {}, listing);
  }

  if (query.find("uploads") != std::string_view::npos ||
      query.find("uploadId=") != std::string_view::npos) {
    return multipartAnswer(request, bucket, key, query);
  }
  return objectAnswer(request, bucket, key);
}

Answer MemoryStore::uploadsAnswer(const std::string& bucket, const std::string& prefix) const {
  std::string listing =
      "<ListMultipartUploadsResult><Bucket>" + bucket + "</Bucket><Prefix>" + prefix + "</Prefix>";
  for (const auto& [id, upload] : uploads_) {
    if (upload.bucket != bucket || !upload.key.starts_with(prefix)) continue;
    listing += "<Upload><Key>" + upload.key + "</Key><UploadId>" + id + "</UploadId></Upload>";
  }
  listing += "<IsTruncated>false</IsTruncated></ListMultipartUploadsResult>";
  return respond(200, "OK", {}, listing);
}

Answer MemoryStore::objectAnswer(const RecordedRequest& request, const std::string& bucket,
                                 const std::string& key) {
  const bool head = request.method == "HEAD";
  auto& objects = objects_[bucket];
  auto found = objects.find(key);
  if (request.method == "PUT") {
    // Only a body announced as "STREAMING-" is taken to have chunk framing; others are stored byte
    // for byte.
    const bool chunked = request.header("X-Amz-Content-Sha256").starts_with("STREAMING-");
    AwsChunked body = chunked ? parseAwsChunked(request.body) : AwsChunked{request.body, {}};
    Stored stored{.bytes = std::move(body.payload), .etag = "", .checksums = {}};
    // The MD5 is taken over the decoded payload, so framing and chunk signatures do not affect the
    // ETag.
    stored.etag = "\"" + md5Hex(stored.bytes) + "\"";
    // A checksum comes in a header, or in the trailer that x-amz-trailer announces.
    std::vector<std::pair<std::string, std::string>> fields = request.headers;
    fields.insert(fields.end(), body.trailer.begin(), body.trailer.end());
    for (const auto& [name, value] : fields) {
      if (lowerCase(name).starts_with("x-amz-checksum-")) {
        stored.checksums.emplace_back(lowerCase(name), value);
      }
    }
    // Copied first because stored is moved from on the next line.
    std::string etag = stored.etag;
    objects[key] = std::move(stored);
    return respond(200, "OK", {{"ETag", etag}});
  }
  if (request.method == "DELETE") {
    // Erasing a missing key does nothing, so DELETE gives 204 either way.
    objects.erase(key);
    return respond(204, "No Content");
  }
  if (found == objects.end()) {
    return head ? respond(404, "Not Found") : respond(404, "Not Found", {}, errorBody("NoSuchKey"));
  }
  const Stored& stored = found->second;
  std::vector<std::pair<std::string, std::string>> headers = {{"Last-Modified", kLastModified},
                                                              {"ETag", stored.etag}};
  if (request.header("X-Amz-Checksum-Mode") == "ENABLED") {
    headers.insert(headers.end(), stored.checksums.begin(), stored.checksums.end());
  }
  if (head) {
    // HEAD sends no body to measure, so the length is set here, and respond leaves a length given
    // in the headers alone.
    headers.emplace_back("Content-Length", std::to_string(stored.bytes.size()));
    return respond(200, "OK", headers);
  }
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  // Both ends must be given and lie inside the object: "bytes=2-4" of 10 bytes answers 206 with 3
  // bytes and "bytes 2-4/10". An open range such as "bytes=5-" yields one number only and, like an
  // end past the object, gets the whole object with 200.
  if (std::sscanf(request.header("Range").c_str(), "bytes=%lu-%lu", &first, &last) == 2 &&
      first <= last && last < stored.bytes.size()) {
    headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" +
                                              std::to_string(last) + "/" +
                                              std::to_string(stored.bytes.size()));
    return respond(206, "Partial Content", headers, stored.bytes.substr(first, last - first + 1));
  }
  return respond(200, "OK", headers, stored.bytes);
}

Answer MemoryStore::multipartAnswer(const RecordedRequest& request, const std::string& bucket,
                                    const std::string& key, std::string_view query) {
  if (request.method == "POST" && query == "uploads=") {
    const std::string id = "upload-" + std::to_string(nextUpload_++);
    uploads_[id] = Upload{.bucket = bucket, .key = key, .parts = {}};
    return respond(200, "OK", {},
                   "<InitiateMultipartUploadResult><Bucket>" + bucket + "</Bucket><Key>" + key +
                       "</Key><UploadId>" + id + "</UploadId></InitiateMultipartUploadResult>");
  }
  auto upload = uploads_.find(queryValue(query, "uploadId"));
  if (upload == uploads_.end()) return respond(404, "Not Found", {}, errorBody("NoSuchUpload"));
  if (request.method == "PUT") {
    std::string bytes = decodeAwsChunked(request.body);
    std::string etag = "\"" + md5Hex(bytes) + "\"";
    // A part sent again under the same number replaces the earlier one.
    upload->second.parts[std::stoi(queryValue(query, "partNumber"))] = std::move(bytes);
    return respond(200, "OK", {{"ETag", etag}});
  }
  if (request.method == "DELETE") {
    uploads_.erase(upload);
    return respond(204, "No Content");
  }
  // Complete: the parts in order; the ETag is the MD5 of the parts' MD5s, then the count.
  std::string whole;
  // Holds the raw digests end to end: two parts give 32 bytes, whose MD5 in hex is followed by
  // "-2". Every part held is joined, whatever the request body lists.
  std::string digests;
  for (const auto& [number, bytes] : upload->second.parts) {
    whole += bytes;
    digests += md5Bytes(bytes);
  }
  const std::string etag =
      "\"" + md5Hex(digests) + "-" + std::to_string(upload->second.parts.size()) + "\"";
  objects_[bucket][key] = Stored{.bytes = std::move(whole), .etag = etag, .checksums = {}};
  // Erased last, as the loop and the part count above read through this iterator.
  uploads_.erase(upload);
  return respond(200, "OK", {},
                 "<CompleteMultipartUploadResult><Key>" + key + "</Key><ETag>" + etag +
                     "</ETag></CompleteMultipartUploadResult>");
}

}  // namespace fakestore
