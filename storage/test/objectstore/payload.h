// The body of a request: what an upload hands the client, read as it is sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "storage/test/objectstore/error.h"

namespace objectstore {

// The body of a request, sent as it is read. A body that can rewind can be sent again.
class Payload {
 public:
  virtual ~Payload() = default;
  virtual std::uint64_t length() const = 0;
  virtual Result<std::size_t> read(char* buffer, std::size_t size) = 0;
  // Seeks back to the first byte; false for a body that cannot seek.
  virtual bool canRewind() const = 0;
  virtual Status rewind() = 0;
};

// The read of bytes held in memory: copies up to size of them from offset into buffer and moves
// offset past what it copied; 0 once offset has reached the end.
std::size_t readHeld(std::string_view held, std::size_t& offset, char* buffer, std::size_t size);

// A request body held in memory.
class BytesPayload final : public Payload {
 public:
  explicit BytesPayload(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t length() const override { return bytes_.size(); }
  Result<std::size_t> read(char* buffer, std::size_t size) override {
    return readHeld(bytes_, offset_, buffer, size);
  }
  bool canRewind() const override { return true; }
  Status rewind() override {
    offset_ = 0;
    return ok();
  }

 private:
  std::string bytes_;
  std::size_t offset_ = 0;
};

}  // namespace objectstore
