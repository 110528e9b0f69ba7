// The HTTP values the client and its transport exchange.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/test/objectstore/error.h"
#include "storage/test/objectstore/payload.h"

namespace objectstore {

// Header fields in the order they were given; names compare without regard to case.
class Headers {
 public:
  void add(std::string name, std::string value) {
    fields_.emplace_back(std::move(name), std::move(value));
  }
  // The first value of the named header, if there is one.
  std::optional<std::string_view> find(std::string_view name) const;
  // The first value of the named header, or empty.
  std::string_view get(std::string_view name) const { return find(name).value_or(""); }

  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// The body of an answer, read in order as it arrives.
class Body {
 public:
  virtual ~Body() = default;
  // Reads up to size bytes into buffer; 0 means the body has ended.
  virtual Result<std::size_t> read(char* buffer, std::size_t size) = 0;
};

// A body already held in memory, readable from its start.
class HeldBody final : public Body {
 public:
  explicit HeldBody(std::string bytes) : bytes_(std::move(bytes)) {}
  Result<std::size_t> read(char* buffer, std::size_t size) override {
    return readHeld(bytes_, offset_, buffer, size);
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  std::size_t offset_ = 0;
};

struct Request {
  std::string method;       // "GET", "HEAD", "PUT", "DELETE"
  std::string url;          // as sent: "http://" or "https://" + host + path [+ "?" + query]
  Headers headers;          // in the order they are sent; "Host" first
  Payload* body = nullptr;  // none for a request without a body
};

struct Response {
  int statusCode = 0;
  std::string statusText;  // the status line after the protocol version, e.g. "200 OK"
  Headers headers;
  std::unique_ptr<Body> body;
};

// Reads at most limit bytes of a body; the rest is left unread.
Result<std::string> readUpTo(Body& body, std::size_t limit);

// Reads a small answer body to its end and drops it, so that its connection can serve the next
// request; a larger one is left to be abandoned with its connection.
void discardBody(Response& response);

}  // namespace objectstore
