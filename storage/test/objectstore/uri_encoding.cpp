/*
 * Percent-encodes object keys and query parameters byte by byte. encodePath and canonicalQuery
 * share percentEncode and differ in the slash: "a b/c" becomes "a%20b/c" as a path but "a%20b%2Fc"
 * in a query.
 */
#include "storage/test/objectstore/uri_encoding.h"

#include <algorithm>

#include "storage/test/objectstore/text.h"

namespace objectstore {

namespace {

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

std::string percentEncode(std::string_view text, bool keepSlash) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (isUnreserved(c) || (keepSlash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      appendHex(out, c, 2, HexCase::upper);
    }
  }
  return out;
}

}  // namespace

std::string encodePath(std::string_view key) { return percentEncode(key, /*keepSlash=*/true); }

std::string canonicalQuery(std::vector<std::pair<std::string, std::string>> params) {
  // Encoding comes before sorting because it can change the order: "1" sorts before ":" as given,
  // but ":" becomes "%3A", which sorts before "1".
  for (auto& [name, value] : params) {
    name = percentEncode(name, false);
    value = percentEncode(value, false);
  }
  std::stable_sort(params.begin(), params.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [name, value] : params) {
    // A pair adds at least "=", so `out` is empty only before the first one.
    if (!out.empty()) out += '&';
    out += name + "=" + value;
  }
  return out;
}

}  // namespace objectstore
