// A check's payload that is made as it is read rather than held: the generator's text from a
// seed, so that the same seed gives the same bytes again for the comparison.
#pragma once

#include <cstdint>

#include "storage/test/objectstore/payload.h"
#include "storage/test/testdata.h"

namespace smoke {

// length bytes of TextGenerator(seed)'s text, starting offset bytes into it. Rewinding starts
// the generator again, so a retried upload sends the same bytes.
class GeneratedText final : public objectstore::Payload {
 public:
  GeneratedText(std::uint64_t seed, std::uint64_t length, std::uint64_t offset = 0);

  std::uint64_t length() const override { return length_; }
  objectstore::Result<std::size_t> read(char* buffer, std::size_t size) override;
  bool canRewind() const override { return true; }
  objectstore::Status rewind() override;

 private:
  std::uint64_t seed_;
  std::uint64_t length_;
  std::uint64_t offset_;
  std::uint64_t position_ = 0;  // bytes handed out since the offset
  TextGenerator generator_;
};

}  // namespace smoke
