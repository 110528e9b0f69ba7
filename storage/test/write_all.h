// Writing a whole text to a descriptor, however little of it one write(2) takes.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <string_view>

namespace smoke {

// One write(2) call: the system's in the program; tests pass one that takes only part of the
// data or is interrupted by a signal.
using WriteCall = ssize_t (*)(int fd, const void* data, std::size_t size);

// Writes all of data, going on after a short write and after a write that a signal interrupted.
// False at the first failure, errno then saying why. A write that takes nothing is a failure
// (EIO), since trying it again would never end.
bool writeAll(int fd, std::string_view data, WriteCall write = ::write);

}  // namespace smoke
