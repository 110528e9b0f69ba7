// A download compared, as it is read, with the bytes it should hold.
#pragma once

#include "storage/test/objectstore/client.h"
#include "storage/test/objectstore/error.h"
#include "storage/test/objectstore/payload.h"

namespace smoke {

// Reads the object to its end and compares it with `expected`, read alongside from where it
// stands. Only a piece of each is held at a time, so a large object, or a store that sends far
// more than it should, costs no memory. A difference is "read-back mismatch: want N bytes, got
// M" (N and M the same when only the contents differ); a failed read is its own error. The
// object is not closed here.
objectstore::Status compareRead(objectstore::ObjectReader& object, objectstore::Payload& expected);

}  // namespace smoke
