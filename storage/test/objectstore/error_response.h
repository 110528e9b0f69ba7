// The S3 error response: the error value the client returns when the store answers with an S3
// error, or with an answer that an operation does not accept.
#pragma once

#include <string>
#include <string_view>

namespace objectstore {

class Headers;

struct ErrorResponse {
  std::string code;
  std::string message;
  std::string bucketName;
  std::string key;
  std::string resource;
  std::string requestId;
  std::string hostId;
  std::string region;
  std::string server;
  int statusCode = 0;

  // What the failure line prints: the message, else the code's standard message, else a text
  // naming the code.
  std::string text() const;
};

// An S3 error value that the client forms itself rather than from a store's answer: an argument
// it refuses before sending (status 400), or an answer it cannot use (no status of its own).
struct ClientS3Error {
  std::string code;
  std::string message;
  int statusCode = 0;
  std::string bucket = {};
  std::string key = {};
};

class Error;
Error s3Error(ClientS3Error error);

// The standard message of one of the well-known S3 error codes, or empty for any other code.
std::string_view standardMessage(std::string_view code);

// The most of an error answer's body that is read to form its error response.
inline constexpr std::size_t kErrorBodyLimit = 1024 * 1024;

// What forming an error response needs to know about the answer and the request it answers.
struct ErrorAnswer {
  int statusCode = 0;
  std::string_view statusText;  // the status line after the protocol version, e.g. "503 Slow Down"
  const Headers* headers = nullptr;
  std::string_view body;  // at most kErrorBodyLimit bytes
  std::string_view bucket;
  std::string_view key;  // empty for a request on a bucket
};

// Forms the S3 error response of an answer that is not a success. The body
// (cut at kErrorBodyLimit, then trimmed of ASCII white space) counts as an error document when it
// parses as XML as a whole and its first element's local name is "Error"; text or elements after
// that root are ignored, malformed markup anywhere is not. Any other body takes the status
// fallbacks. statusCode is always the answer's status; headers may be null (none).
ErrorResponse formErrorResponse(const ErrorAnswer& answer);

}  // namespace objectstore
