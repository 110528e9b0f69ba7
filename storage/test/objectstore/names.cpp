#include "storage/test/objectstore/names.h"

#include <arpa/inet.h>

#include <string>

#include "storage/test/objectstore/error_response.h"

namespace objectstore {

namespace {

Error invalid(std::string code, std::string message) {
  ErrorResponse response;
  response.code = std::move(code);
  response.message = std::move(message);
  response.statusCode = 400;
  return Error::fromResponse(std::move(response));
}

bool isAlphanumeric(char c, bool strict) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (!strict && c >= 'A' && c <= 'Z');
}

bool isValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || i + length > text.size()) return false;
    char32_t codePoint = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      codePoint = (codePoint << 6) | (next & 0x3F);
    }
    constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < kShortest[length] || codePoint > 0x10FFFF ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

Status checkBucketName(std::string_view name, bool strict) {
  if (name.empty()) return invalid("InvalidBucketName", "Bucket name cannot be empty");
  if (name.size() < 3 || name.size() > 63) {
    return invalid("InvalidBucketName", "Bucket name must be 3 to 63 characters long");
  }
  in_addr address{};
  if (inet_pton(AF_INET, std::string(name).c_str(), &address) == 1) {
    return invalid("InvalidBucketName", "Bucket name cannot be an ip address");
  }
  if (name.find("..") != std::string_view::npos || name.find(".-") != std::string_view::npos ||
      name.find("-.") != std::string_view::npos) {
    return invalid("InvalidBucketName", "Bucket name contains invalid characters");
  }
  if (!isAlphanumeric(name.front(), strict) || !isAlphanumeric(name.back(), strict)) {
    return invalid("InvalidBucketName", "Bucket name must begin and end with a letter or digit");
  }
  for (char c : name) {
    bool allowed =
        isAlphanumeric(c, strict) || c == '.' || c == '-' || (!strict && (c == '_' || c == ':'));
    if (!allowed) return invalid("InvalidBucketName", "Bucket name contains invalid characters");
  }
  return ok();
}

Status checkObjectKey(std::string_view key) {
  if (key.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos) {
    return invalid("InvalidObjectName", "Object name cannot be empty");
  }
  if (key.size() > 1024) {
    return invalid("InvalidObjectName", "Object name cannot be longer than 1024 characters");
  }
  if (!isValidUtf8(key)) {
    return invalid("InvalidObjectName", "Object name with non UTF-8 strings are not supported");
  }
  return ok();
}

}  // namespace objectstore
