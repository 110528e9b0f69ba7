#include "storage/test/objectstore/payload.h"

#include <algorithm>
#include <cstring>

namespace objectstore {

Result<std::size_t> BytesPayload::read(char* buffer, std::size_t size) {
  std::size_t n = std::min(size, bytes_.size() - offset_);
  std::memcpy(buffer, bytes_.data() + offset_, n);
  offset_ += n;
  return n;
}

}  // namespace objectstore
