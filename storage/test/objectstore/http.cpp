/*
 * Looks up header fields by name and reads answer bodies piece by piece under a byte limit.
 */
#include "storage/test/objectstore/http.h"

#include <strings.h>

#include <algorithm>

namespace objectstore {

std::optional<std::string_view> Headers::find(std::string_view name) const {
  for (const auto& [fieldName, value] : fields_) {
    if (fieldName.size() == name.size() &&
        strncasecmp(fieldName.data(), name.data(), name.size()) == 0) {
      // The view points into fields_, so a later add may invalidate it.
      return value;
    }
  }
  return std::nullopt;
}

Result<std::string> readUpTo(Body& body, std::size_t limit) {
  std::string bytes;
  char buffer[16 * 1024];
  while (bytes.size() < limit) {
    // With a limit of 20000, a full first read of 16384 leaves 3616 to ask for.
    auto n = body.read(buffer, std::min(sizeof buffer, limit - bytes.size()));
    if (!n) return n.error();
    if (*n == 0) break;
    bytes.append(buffer, *n);
  }
  return bytes;
}

void discardBody(Response& response) {
  constexpr std::size_t kDrainLimit = 64 * 1024;
  // A failed read doesn't matter, as the body is dropped either way.
  if (response.body) (void)readUpTo(*response.body, kDrainLimit);
  response.body.reset();
}

}  // namespace objectstore
