// bench/measure: runs one command and reports its resource use, for bench/cycle.
//
//   measure REPORT-FILE COMMAND [ARG]...
//
// Forks, execs COMMAND (standard input, output and error are this process's), waits for it with
// wait4 and writes one line to REPORT-FILE:
//   <exit status or -signal> <user µs> <sys µs> <peak RSS KiB> <wall ns> <fork CLOCK_MONOTONIC ns>
// Why a program of its own: Linux carries a process's peak RSS over exec, so a child forked from
// the benchmark's Python interpreter would report the interpreter's. Forked from this small
// process, the child's figure is its own. The child gets SIGKILL when this process gets SIGTERM.
// MEASURE_CHILD_PRELOAD, when set, becomes the child's LD_PRELOAD (and only the child's).
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

pid_t child = -1;

void onTerm(int) {
  if (child > 0) kill(child, SIGKILL);
}

std::int64_t monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: measure REPORT-FILE COMMAND [ARG]...\n");
    return 2;
  }
  struct sigaction action {};
  action.sa_handler = onTerm;
  sigaction(SIGTERM, &action, nullptr);

  const std::int64_t start = monotonicNs();
  child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    if (const char* preload = std::getenv("MEASURE_CHILD_PRELOAD")) {
      setenv("LD_PRELOAD", preload, 1);
      unsetenv("MEASURE_CHILD_PRELOAD");
    }
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) return 2;
  }
  const std::int64_t wall = monotonicNs() - start;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  FILE* report = std::fopen(argv[1], "we");
  if (report == nullptr) return 2;
  std::fprintf(report, "%d %lld %lld %ld %lld %lld\n", code,
               static_cast<long long>(usage.ru_utime.tv_sec) * 1'000'000 + usage.ru_utime.tv_usec,
               static_cast<long long>(usage.ru_stime.tv_sec) * 1'000'000 + usage.ru_stime.tv_usec,
               usage.ru_maxrss, static_cast<long long>(wall), static_cast<long long>(start));
  std::fclose(report);
  return 0;
}
