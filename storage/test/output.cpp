#include "storage/test/output.h"

#include <unistd.h>

#include <cerrno>

namespace smoke {

void Output::write(std::string_view line) const {
  while (!line.empty()) {
    ssize_t n = ::write(fd_, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nobody is reading: the run goes on as if the line had been written
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace smoke
