// What a listing hands on for each object under the prefix.
#pragma once

#include <cstdint>
#include <string>

#include "storage/test/objectstore/times.h"

namespace objectstore {

// An object of the listing, or one of its common prefixes (which has only a key).
struct ListEntry {
  std::string key;
  std::int64_t size = 0;                // 0 when the page gives no "Size"
  ZonedTime lastModified = zeroTime();  // the zero time when the page gives no "LastModified"
};

}  // namespace objectstore
