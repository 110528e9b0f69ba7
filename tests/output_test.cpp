// Writing whole lines through a real pipe, with a write(2) that takes part of the data, is
// interrupted by a signal, or fails, as the kernel's may.
#include "storage/test/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "storage/test/write_all.h"

namespace smoke {
namespace {

constexpr std::string_view kLine = "[SERVICE_METRIC] s3.put.latency_ms=1 ms\n";

// The write calls' script: a step n >= 0 passes at most n bytes on to the real write, a step
// -e fails with errno e; after the script, calls pass everything on. A plain function, as the
// program's write is, so the script is a global one.
struct ScriptedWrite {
  static inline std::vector<int> script;
  static inline std::size_t calls = 0;
  // A loop that would never end is let out after this many calls, and fails on the count.
  static constexpr std::size_t kCallLimit = 100;

  static void start(std::vector<int> steps) {
    script = std::move(steps);
    calls = 0;
  }
  static ssize_t call(int fd, const void* data, std::size_t size) {
    const std::size_t at = calls++;
    if (calls > kCallLimit) return static_cast<ssize_t>(size);
    if (at >= script.size()) return ::write(fd, data, size);
    if (script[at] < 0) {
      errno = -script[at];
      return -1;
    }
    return ::write(fd, data, std::min(size, static_cast<std::size_t>(script[at])));
  }
};

// A pipe that holds what was written to it; lines this short never fill it.
class Pipe {
 public:
  Pipe() { EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0); }
  ~Pipe() {
    closeWriteEnd();
    ::close(fds_[0]);
  }
  int writeEnd() const { return fds_[1]; }
  void closeWriteEnd() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }
  // Everything written, once the write end is closed.
  std::string received() {
    closeWriteEnd();
    std::string all;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds_[0], buffer, sizeof buffer)) > 0;) {
      all.append(buffer, static_cast<std::size_t>(n));
    }
    return all;
  }

 private:
  int fds_[2] = {-1, -1};
};

TEST(WriteAll, GoesOnAfterShortAndInterruptedWritesAndStopsAtTheFirstFailure) {
  struct Case {
    const char* name;
    std::vector<int> script;
    bool written;
    int error;  // errno after a failure
    std::size_t calls;
    std::string_view received;
  };
  const Case cases[] = {
      {"at once", {}, true, 0, 1, kLine},
      {"short writes", {5, 1, 17}, true, 0, 4, kLine},
      {"interrupted before a byte", {-EINTR}, true, 0, 2, kLine},
      {"interrupted between short writes", {5, -EINTR, -EINTR, 3}, true, 0, 5, kLine},
      {"a failure after a short write", {5, -EPIPE}, false, EPIPE, 2, kLine.substr(0, 5)},
      {"no space", {-ENOSPC}, false, ENOSPC, 1, ""},
      {"a write that takes nothing", {0}, false, EIO, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe pipe;
    ScriptedWrite::start(c.script);
    errno = 0;
    const bool written = writeAll(pipe.writeEnd(), kLine, ScriptedWrite::call);
    const int error = errno;
    EXPECT_EQ(written, c.written);
    if (!c.written) {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(ScriptedWrite::calls, c.calls);
    EXPECT_EQ(pipe.received(), c.received);
  }
}

TEST(Output, AShortAndAnInterruptedWriteStillDeliverTheWholeLine) {
  Pipe pipe;
  ScriptedWrite::start({7, -EINTR, 10});
  const Output output(pipe.writeEnd(), ScriptedWrite::call);
  output.write(kLine);
  EXPECT_EQ(ScriptedWrite::calls, 4u);
  EXPECT_EQ(pipe.received(), kLine);
}

TEST(Output, WritesThatFailEndTheLineAndTheRunGoesOn) {
  Pipe pipe;
  ScriptedWrite::start({-ENOSPC});
  const Output full(pipe.writeEnd(), ScriptedWrite::call);
  full.write(kLine);
  EXPECT_EQ(ScriptedWrite::calls, 1u) << "a failed write is not tried again";
  EXPECT_EQ(pipe.received(), "");

  // The system's own failures: a pipe whose reader has gone (SIGPIPE is ignored, as the program
  // does), and a descriptor that is closed.
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  std::signal(SIGPIPE, SIG_IGN);
  EXPECT_FALSE(writeAll(fds[1], kLine));
  EXPECT_EQ(errno, EPIPE);
  Output(fds[1]).write(kLine);
  ::close(fds[1]);
  EXPECT_FALSE(writeAll(fds[1], kLine));
  EXPECT_EQ(errno, EBADF);
  Output(fds[1]).write("still fine\n");
}

}  // namespace
}  // namespace smoke
