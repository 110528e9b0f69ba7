// Integers and booleans read from the store's answers (headers, listing fields), with the error
// texts the store's own tools print for them ("strconv.ParseInt: parsing \"x\": invalid syntax").
#pragma once

#include <cstdint>
#include <string_view>

#include "storage/test/objectstore/error.h"

namespace objectstore {

// A base-10 integer with an optional sign; function names the reader in the error text
// ("ParseInt", "Atoi"). Overflowing 64 bits is "value out of range".
Result<std::int64_t> parseDecimal(std::string_view text, std::string_view function = "ParseInt");

// One of 1 t T TRUE true True 0 f F FALSE false False.
Result<bool> parseBoolean(std::string_view text);

}  // namespace objectstore
