#include "storage/test/deadline_cleanup.h"

namespace smoke {

void DeadlineCleanup::stepFailed(std::string_view op, const objectstore::Error& error) {
  next_.stepFailed(op, error);
  if (error.kind() == objectstore::ErrorKind::deadline && objectMayExist_) removeObject_();
}

}  // namespace smoke
