/*
 * Checks bucket names and object keys against fixed rules and returns the first rule broken as an
 * S3-style error. Nothing is sent, so these errors come from the client though they look like the
 * store's.
 */
#include "storage/test/objectstore/names.h"

#include <arpa/inet.h>

#include <string>

#include "storage/test/objectstore/error_response.h"
#include "storage/test/objectstore/text.h"

namespace objectstore {

namespace {

// Status 400 is set by hand, as no answer stands behind it.
Error invalid(std::string code, std::string message) {
  return s3Error({.code = std::move(code), .message = std::move(message), .statusCode = 400});
}

bool isAlphanumeric(char c, bool strict) {
  return (c >= 'a' && c <= 'z') || isAsciiDigit(c) || (!strict && c >= 'A' && c <= 'Z');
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
  // The ends are held to a tighter rule than the middle: relaxed "a_b" passes, "_ab" does not.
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
  // An empty key also finds nothing here, so it fails like a blank one.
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
