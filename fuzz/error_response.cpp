// formErrorResponse on an arbitrary answer. The input gives, in order: two bytes for the status,
// one byte of flags (bit 0: the request names an object key; bit 1: no headers at all, a null
// pointer), then text. When that text holds a blank line ("\n\n"), what is before it is the status
// text on its first line and "Name: value" header lines after it, and what follows it is the body;
// otherwise it is all body, and the status text is the status number and a reason.
//
// Properties: the status is the answer's; text() is never empty; the headers adjust the result as
// the forming rules say; and a body that cannot be an XML document (no "<" in it) takes the status
// fallbacks, whose message is the trimmed body cut after 1024 bytes with "..." appended,
// never longer.
#include "storage/test/objectstore/error_response.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "storage/test/objectstore/http.h"

using fuzz::require;
using objectstore::ErrorAnswer;
using objectstore::ErrorResponse;
using objectstore::Headers;

namespace {

constexpr std::string_view kBucket = "crud-test";
constexpr std::string_view kKey = "demo/1700000000.txt";
constexpr std::size_t kMessageBodyLimit = 1024;

// The statuses whose fallbacks differ, and a few others, chosen often; any status otherwise.
constexpr std::array<int, 12> kStatuses{200, 301, 400, 403, 404, 409, 412, 429, 500, 501, 503, 520};

bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimSpace(std::string_view text) {
  while (!text.empty() && isAsciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isAsciiSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view trimQuotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

// "Name: value" (or "Name:value"); a line without a colon is a header with an empty value.
void addHeaderLine(Headers& headers, std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) {
    headers.add(std::string(line), "");
    return;
  }
  std::string_view value = line.substr(colon + 1);
  if (value.starts_with(' ')) value.remove_prefix(1);
  headers.add(std::string(line.substr(0, colon)), std::string(value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const int status = (data[0] & 0x80) == 0 ? kStatuses[data[1] % kStatuses.size()]
                                           : (((data[0] & 0x7f) << 8) | data[1]) % 1000;
  const bool withKey = (data[2] & 1) != 0;
  const bool nullHeaders = (data[2] & 2) != 0;
  const std::string_view rest = fuzz::text(data + 3, size - 3);

  Headers headers;
  std::string statusText = std::to_string(status) + " Fuzzed Reason";
  std::string_view body = rest;
  bool haveHeaders = false;
  if (const std::size_t blank = rest.find("\n\n"); blank != std::string_view::npos) {
    std::string_view head = rest.substr(0, blank);
    body = rest.substr(blank + 2);
    const std::size_t eol = head.find('\n');
    statusText = std::string(head.substr(0, eol));
    if (eol != std::string_view::npos) {
      head.remove_prefix(eol + 1);
      while (!head.empty()) {
        const std::size_t next = head.find('\n');
        addHeaderLine(headers, head.substr(0, next));
        if (next == std::string_view::npos) break;
        head.remove_prefix(next + 1);
      }
      haveHeaders = true;
    }
  }
  const bool noHeaders = nullHeaders && !haveHeaders;

  const ErrorAnswer answer{.statusCode = status,
                           .statusText = statusText,
                           .headers = noHeaders ? nullptr : &headers,
                           .body = body,
                           .bucket = kBucket,
                           .key = withKey ? kKey : std::string_view{}};
  const ErrorResponse response = objectstore::formErrorResponse(answer);

  require(response.statusCode == status, "the status is the answer's");
  require(!response.text().empty(), "text() is never empty");
  require(response.text() == (response.message.empty() ? response.text() : response.message),
          "text() is the message when there is one");

  // The store's error headers replace the code and the message.
  const std::string_view headerCode = headers.get("x-minio-error-code");
  const std::string_view headerDesc = headers.get("x-minio-error-desc");
  const bool regionRewrite = response.code == "InvalidRegion" && !response.region.empty();
  if (!headerCode.empty())
    require(response.code == headerCode, "x-minio-error-code replaces the code");
  if (!headerDesc.empty() && !regionRewrite) {
    require(response.message == trimQuotes(headerDesc), "x-minio-error-desc replaces the message");
  }
  if (regionRewrite) {
    require(response.message == "Region does not match, expecting region \xE2\x80\x98" +
                                    response.region + "\xE2\x80\x99.",
            "InvalidRegion names the region");
  }
  if (!headers.get("x-amz-request-id").empty()) {
    require(!response.requestId.empty(), "a request id header fills an empty request id");
  }
  if (!headers.get("x-amz-id-2").empty()) {
    require(!response.hostId.empty(), "a host id header fills an empty host id");
  }
  if (!headers.get("x-amz-bucket-region").empty()) {
    require(!response.region.empty(), "a region header fills an empty region");
  }

  // Without "<" the body is no XML document, so the status gives the fields.
  const std::string_view held = trimSpace(body);
  if (held.find('<') != std::string_view::npos) return 0;

  require(response.server.empty(), "the fallbacks leave the server empty");
  require(response.bucketName == kBucket, "the fallbacks name the bucket");
  require(response.resource.empty(), "the fallbacks leave the resource empty");
  std::string code;
  std::string message;
  std::string_view key;
  switch (status) {
    case 403:
      code = "AccessDenied";
      message = "Access Denied.";
      key = answer.key;
      break;
    case 404:
      code = withKey ? "NoSuchKey" : "NoSuchBucket";
      message = std::string(objectstore::standardMessage(code));
      key = answer.key;
      break;
    case 409:
      code = "Conflict";
      message = "Bucket not empty.";
      break;
    case 412:
      code = "PreconditionFailed";
      message = std::string(objectstore::standardMessage(code));
      key = answer.key;
      break;
    default:
      code = statusText;
      if (held.empty()) {
        message = statusText;
      } else if (held.size() > kMessageBodyLimit) {
        message = std::string(held.substr(0, kMessageBodyLimit)) + "...";
      } else {
        message = std::string(held);
      }
      require(message.size() <= std::max(statusText.size(), kMessageBodyLimit + 3),
              "a body message is at most 1024 bytes and \"...\"");
      break;
  }
  require(response.key == key, "the fallbacks name the key for 403, 404 and 412 only");
  if (headerCode.empty()) require(response.code == code, "the fallback code of the status");
  if (headerDesc.empty() && !regionRewrite) {
    require(response.message == message, "the fallback message of the status");
    if (status != 403 && status != 404 && status != 409 && status != 412 && !held.empty()) {
      require(response.message.size() <= kMessageBodyLimit + 3,
              "the body part of the message is at most 1024 bytes and \"...\"");
      if (held.size() > kMessageBodyLimit) {
        require(response.message.ends_with("..."), "a cut body ends with \"...\"");
      }
    }
  }
  return 0;
}
