/*
 * Copies the next piece of an in-memory body; offset must not exceed held.size(), or the unsigned
 * subtraction wraps.
 */
#include "storage/test/objectstore/payload.h"

#include <algorithm>
#include <cstring>

namespace objectstore {

std::size_t readHeld(std::string_view held, std::size_t& offset, char* buffer, std::size_t size) {
  const std::size_t n = std::min(size, held.size() - offset);
  std::memcpy(buffer, held.data() + offset, n);
  offset += n;
  return n;
}

}  // namespace objectstore
