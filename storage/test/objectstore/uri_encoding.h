// How names and values go into a request's path and query: the forms that are both sent and
// signed.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace objectstore {

// Object key (or whole path) encoding: ASCII letters, digits, "-", "_", ".", "~" and "/" stay;
// every other byte becomes "%XX" (upper-case hex).
std::string encodePath(std::string_view key);

// The canonical query string, which is also the one sent. Parameters are taken unencoded; names
// and values are encoded (only letters, digits, "-", "_", ".", "~" stay; a space is "%20"),
// sorted by encoded name in byte order, stably, so several values of one name keep the order
// given; "name=value" pairs joined by "&", an empty value giving "name=".
std::string canonicalQuery(std::vector<std::pair<std::string, std::string>> params);

}  // namespace objectstore
