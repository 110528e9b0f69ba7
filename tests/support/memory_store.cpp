#include "tests/support/memory_store.h"

#include <string_view>

namespace fakestore {

namespace {

constexpr const char* kLastModified = "Sun, 20 Dec 2026 05:00:00 GMT";
constexpr const char* kListTime = "2026-12-20T05:00:00.123Z";

std::string errorBody(std::string_view code) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + std::string(code) +
         "</Code><Message></Message></Error>";
}

// The value of one parameter of a query string ("" when absent), undecoded.
std::string queryValue(std::string_view query, std::string_view name) {
  for (std::size_t at = 0; at <= query.size();) {
    std::size_t end = query.find('&', at);
    if (end == std::string_view::npos) end = query.size();
    std::string_view pair = query.substr(at, end - at);
    if (pair.substr(0, pair.find('=')) == name) {
      std::size_t equals = pair.find('=');
      return equals == std::string_view::npos ? "" : std::string(pair.substr(equals + 1));
    }
    at = end + 1;
  }
  return "";
}

std::string percentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string decodeAwsChunked(const std::string& body) {
  std::string payload;
  for (std::size_t at = 0; at < body.size();) {
    std::size_t headEnd = body.find("\r\n", at);
    if (headEnd == std::string::npos) break;
    std::size_t size = std::stoul(body.substr(at, body.find(';', at) - at), nullptr, 16);
    if (size == 0) break;
    payload += body.substr(headEnd + 2, size);
    at = headEnd + 2 + size + 2;
  }
  return payload;
}

void MemoryStore::serve(FakeStore& store) {
  store.setFallback([this](const RecordedRequest& request) { return answer(request); });
}

void MemoryStore::addBucket(const std::string& bucket) {
  std::lock_guard lock(mutex_);
  buckets_.insert(bucket);
}

void MemoryStore::putObject(const std::string& bucket, const std::string& key, std::string bytes) {
  std::lock_guard lock(mutex_);
  buckets_.insert(bucket);
  objects_[bucket][key] = std::move(bytes);
}

std::optional<std::string> MemoryStore::object(const std::string& bucket,
                                               const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto inBucket = objects_.find(bucket);
  if (inBucket == objects_.end()) return std::nullopt;
  auto found = inBucket->second.find(key);
  if (found == inBucket->second.end()) return std::nullopt;
  return found->second;
}

Answer MemoryStore::answer(const RecordedRequest& request) {
  std::string_view target = request.target;
  std::string_view query;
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
      return head ? respond(404, "Not Found")
                  : respond(404, "Not Found", {}, errorBody("NoSuchBucket"));
    }
    if (head) return respond(200, "OK");
    std::string prefix = percentDecode(queryValue(query, "prefix"));
    std::string listing =
        "<ListBucketResult><Name>" + bucket + "</Name><EncodingType>url</EncodingType>";
    for (const auto& [name, bytes] : objects_[bucket]) {
      if (!name.starts_with(prefix)) continue;
      listing += "<Contents><Key>" + name + "</Key><LastModified>" + kListTime +
                 "</LastModified><Size>" + std::to_string(bytes.size()) + "</Size></Contents>";
    }
    listing += "<IsTruncated>false</IsTruncated></ListBucketResult>";
    return respond(200, "OK", {}, listing);
  }

  auto& objects = objects_[bucket];
  auto found = objects.find(key);
  if (request.method == "PUT") {
    objects[key] = decodeAwsChunked(request.body);
    return respond(200, "OK", {{"ETag", "\"etag\""}});
  }
  if (request.method == "DELETE") {
    objects.erase(key);
    return respond(204, "No Content");
  }
  if (found == objects.end()) {
    return head ? respond(404, "Not Found") : respond(404, "Not Found", {}, errorBody("NoSuchKey"));
  }
  if (head) {
    return respond(200, "OK",
                   {{"Last-Modified", kLastModified},
                    {"Content-Length", std::to_string(found->second.size())}});
  }
  return respond(200, "OK", {{"Last-Modified", kLastModified}}, found->second);
}

}  // namespace fakestore
