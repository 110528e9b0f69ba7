/*
 * Removes the run's object and a check's leftovers after a deadline ended a step.
 */
#include "storage/test/deadline_cleanup.h"

#include "storage/test/testdata.h"

namespace smoke {

void removeLeftovers(objectstore::Client& cleaner, std::string_view runKey,
                     const CheckLeftovers& check) {
  (void)cleaner.removeObject(kBucket, runKey);
  // Reached even when the removal above failed.
  check.removeWith(cleaner);
}

void DeadlineCleanup::stepFailed(std::string_view op, const objectstore::Error& error) {
  next_.stepFailed(op, error);
  if (error.kind() == objectstore::ErrorKind::deadline && objectMayExist_) removeObject_();
}

}  // namespace smoke
