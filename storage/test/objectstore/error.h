// Errors travel as values: an operation returns a Result, never throws across the client's API.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace objectstore {

struct ErrorResponse;  // error_response.h: what a store's error answer says

// What a failure is, for code that acts on it without reading its text (the metrics of a run).
enum class ErrorKind {
  check,             // a check of the client's or a step's own failed (a malformed answer, a size)
  exchange,          // no answer: the connection could not be made, or it broke
  timeout,           // a transport limit ran out
  tls,               // the TLS peer cannot be trusted, or the port does not speak TLS: not retried
  deadline,          // the run's deadline passed (deadline.h): not retried
  storeAnswer,       // the store answered with an error, or an answer the operation refuses
  readBackMismatch,  // the store returned other bytes than it took
  stillExists,       // the store still has the object after deleting it
  notImplemented,    // the store took a request but dropped what it asked for (a checksum)
};

// One failure: either an S3 error response (the store answered with an error) or a plain text
// (a failed exchange, a failed check). Callers that test S3 codes look at s3Response(), which is
// set only when the error is itself an S3 error response.
class Error {
 public:
  static Error plain(std::string text, ErrorKind kind = ErrorKind::check) {
    return Error(std::move(text), kind, nullptr);
  }
  // The error of a store's error answer; its text is the response's text().
  static Error fromResponse(ErrorResponse response);

  const std::string& text() const { return text_; }
  ErrorKind kind() const { return kind_; }
  const ErrorResponse* s3Response() const { return response_.get(); }

 private:
  Error(std::string text, ErrorKind kind, std::shared_ptr<const ErrorResponse> response)
      : text_(std::move(text)), kind_(kind), response_(std::move(response)) {}

  std::string text_;
  ErrorKind kind_;
  std::shared_ptr<const ErrorResponse> response_;
};

// A value or an Error. C++20 has no std::expected, so this is the small stand-in.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }

  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

struct Success {};
using Status = Result<Success>;
inline Status ok() { return Success{}; }

}  // namespace objectstore
