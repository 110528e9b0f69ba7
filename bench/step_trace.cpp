// libsteptrace.so: preloaded into s3-smoke by bench/cycle to read the step runner's own timer
// unrounded. It interposes std::chrono::steady_clock::now() (which the runner's clock calls
// through libstdc++) and write(2); it records every clock reading with its caller's return
// address, and the order of the lines written to standard output. At exit it writes the records
// to the file named by S3SMOKE_STEP_TRACE:
//   N <ns> <return-address-hex>    a steady_clock reading (CLOCK_MONOTONIC ns, the value returned)
//   W <ns> <first bytes of line>   a write to fd 1 (the time the write began)
// With S3SMOKE_STEP_TRACE_CPU=1 each record also ends with " cpu=<ns>", the thread's CPU time
// at that moment (a system call each, so only for finding where a step's time goes).
// Nothing is written during the run, so the step's own timing is not disturbed by the record.
// bench/cycle finds each step's start and end readings and checks that their difference,
// truncated to milliseconds, is the latency the metric line printed.
#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Event {
  char kind;
  std::int64_t ns;
  std::uintptr_t caller;
  std::int64_t cpu;
  char text[48];
};

constexpr int kMaxEvents = 4096;
Event events[kMaxEvents];
int eventCount = 0;
const bool withCpu = [] {
  const char* flag = std::getenv("S3SMOKE_STEP_TRACE_CPU");
  return flag != nullptr && flag[0] == '1';
}();

std::int64_t threadCpuNs() {
  if (!withCpu) return -1;
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::int64_t monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

ssize_t rawWrite(int fd, const void* data, std::size_t size) {
  return syscall(SYS_write, fd, data, size);
}

__attribute__((destructor)) void dumpEvents() {
  const char* path = std::getenv("S3SMOKE_STEP_TRACE");
  if (path == nullptr || *path == '\0') return;
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[160];
  for (int i = 0; i < eventCount; ++i) {
    const Event& e = events[i];
    int n =
        e.kind == 'N'
            ? std::snprintf(line, sizeof line, "N %lld %lx\n", static_cast<long long>(e.ns),
                            static_cast<unsigned long>(e.caller))
            : std::snprintf(line, sizeof line, "W %lld %s\n", static_cast<long long>(e.ns), e.text);
    if (n > 0 && e.cpu >= 0) {
      n += std::snprintf(line + n - 1, sizeof line - static_cast<std::size_t>(n) + 1, " cpu=%lld\n",
                         static_cast<long long>(e.cpu)) -
           1;
    }
    if (n > 0) rawWrite(fd, line, static_cast<std::size_t>(n));
  }
  close(fd);
}

}  // namespace

// std::chrono::_V2::steady_clock::now(): returns the count of nanoseconds (the time_point is one
// 64-bit integer, returned in a register).
extern "C" std::int64_t steptraceSteadyNow() __asm__("_ZNSt6chrono3_V212steady_clock3nowEv");
extern "C" __attribute__((visibility("default"), noinline)) std::int64_t steptraceSteadyNow() {
  const std::int64_t ns = monotonicNs();
  if (eventCount < kMaxEvents) {
    Event& e = events[eventCount++];
    e.kind = 'N';
    e.ns = ns;
    e.caller = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    e.cpu = threadCpuNs();
  }
  return ns;
}

extern "C" __attribute__((visibility("default"))) ssize_t write(int fd, const void* data,
                                                                std::size_t size) {
  if (fd == 1 && eventCount < kMaxEvents) {
    Event& e = events[eventCount++];
    e.kind = 'W';
    e.ns = monotonicNs();
    e.caller = 0;
    e.cpu = threadCpuNs();
    std::size_t n = 0;
    const char* bytes = static_cast<const char*>(data);
    while (n < size && n + 1 < sizeof e.text && bytes[n] != '\n') {
      e.text[n] = bytes[n];
      ++n;
    }
    e.text[n] = '\0';
  }
  return rawWrite(fd, data, size);
}
