/*
 * Forms an error response from an answer whose body it consumes, so a second call on the same
 * answer would read only what is left.
 */
#include "storage/test/objectstore/error_answer.h"

#include <string>
#include <utility>

namespace objectstore {

Result<ErrorResponse> readErrorResponse(Response& answer, std::string_view bucket,
                                        std::string_view key) {
  std::string body;
  if (answer.body) {
    Result<std::string> read = readUpTo(*answer.body, kErrorBodyLimit);
    if (!read) return read.error();
    body = std::move(read).value();
  }
  // These are views of the local body and the arguments; the ErrorResponse holds strings of its
  // own.
  return formErrorResponse({.statusCode = answer.statusCode,
                            .statusText = answer.statusText,
                            .headers = &answer.headers,
                            .body = body,
                            .bucket = bucket,
                            .key = key});
}

}  // namespace objectstore
