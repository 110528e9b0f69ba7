// Errors travel as values: an operation returns a Result, never throws across the client's API.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "storage/test/objectstore/error_response.h"

namespace objectstore {

// One failure: either an S3 error response (the store answered with an error) or a plain text
// (a failed exchange, a failed check). Callers that test S3 codes look at s3Response(), which is
// set only when the error is itself an S3 error response.
class Error {
 public:
  static Error plain(std::string text) { return Error(std::move(text), nullptr); }
  static Error fromResponse(ErrorResponse response) {
    std::string text = response.text();
    return Error(std::move(text), std::make_shared<const ErrorResponse>(std::move(response)));
  }

  const std::string& text() const { return text_; }
  const ErrorResponse* s3Response() const { return response_.get(); }

 private:
  Error(std::string text, std::shared_ptr<const ErrorResponse> response)
      : text_(std::move(text)), response_(std::move(response)) {}

  std::string text_;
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
