/*
 * Builds the error from the deadline's configured length alone; no clock is read here.
 */
#include "storage/test/objectstore/deadline.h"

#include <string>

namespace objectstore {

Error deadlinePassed(const RunDeadline& deadline) {
  return Error::plain(
      "the run's deadline of " + std::to_string(deadline.length.count()) + "s passed",
      ErrorKind::deadline);
}

}  // namespace objectstore
