// The program's lines go straight to standard output, one write per line, so nothing waits in a
// buffer when the process ends and a failed write changes nothing.
#pragma once

#include <string_view>

#include "storage/test/write_all.h"

namespace smoke {

class Output {
 public:
  explicit Output(int fd, WriteCall writeCall = ::write) : fd_(fd), write_(writeCall) {}
  // Writes the whole line; errors (a closed or full descriptor) are ignored: nobody is reading,
  // and the run goes on as if the line had been written.
  void write(std::string_view line) const { writeAll(fd_, line, write_); }

 private:
  int fd_;
  WriteCall write_;
};

}  // namespace smoke
