// Integers and booleans read from the store's answers (headers, listing fields). A failure quotes
// the text read: "\"x\" is not a decimal integer".
#pragma once

#include <cstdint>
#include <string_view>

#include "storage/test/objectstore/error.h"

namespace objectstore {

// A base-10 integer with an optional sign. A value past the 64-bit range fails with
// "... is out of the 64-bit integer range".
Result<std::int64_t> parseDecimal(std::string_view text);

// One of 1 t T TRUE true True 0 f F FALSE false False.
Result<bool> parseBoolean(std::string_view text);

}  // namespace objectstore
