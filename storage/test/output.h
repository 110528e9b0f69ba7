// The program's lines go straight to standard output, one write per line, so nothing waits in a
// buffer when the process ends and a failed write changes nothing.
#pragma once

#include <string_view>

namespace smoke {

class Output {
 public:
  explicit Output(int fd) : fd_(fd) {}
  // Writes the whole line; errors (a closed or full descriptor) are ignored.
  void write(std::string_view line) const;

 private:
  int fd_;
};

}  // namespace smoke
