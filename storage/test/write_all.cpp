/*
 * Calls write until the text is used up; an empty text succeeds without a call.
 */
#include "storage/test/write_all.h"

#include <cerrno>

namespace smoke {

bool writeAll(int fd, std::string_view data, WriteCall write) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    // After 3 of 10 bytes, 7 remain.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace smoke
