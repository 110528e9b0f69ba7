/*
 * Spawns the binary with stdout and stderr on pipes, gathers both through one poll loop under a
 * deadline, then reaps the child for its exit status and memory use. Reading the two pipes
 * together matters: a child blocked on a full stderr would never finish if stdout were read to its
 * end first. A run that could not be started returns with the defaults, exitStatus -1 among them.
 */
#include "tests/support/run_binary.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace smoketest {

namespace {

using Clock = std::chrono::steady_clock;

// Reads what is available on fd into sink; false once the pipe has closed.
bool drain(int fd, std::string& sink) {
  char buffer[8192];
  ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) {
    sink.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  // Zero bytes is the end of the pipe; an interrupted read keeps it open, and other errors count
  // as closed.
  return n < 0 && errno == EINTR;
}

}  // namespace

BinaryRun runSmoke(const EnvironmentVars& environment, std::chrono::milliseconds limit,
                   const std::vector<std::string>& arguments) {
  BinaryRun run;
  int outPipe[2];
  int errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return run;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The pipe ends are close-on-exec, but the dup2 copies are not, so the child keeps just its
  // standard streams.
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  std::vector<std::string> entries;
  for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  // Pointers are taken once entries is complete, since a push_back could move the strings they
  // point into.
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string path = S3SMOKE_BINARY;
  std::vector<std::string> words = {path};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  auto start = Clock::now();
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write ends, or the pipes would never report their end.
  close(outPipe[1]);
  close(errPipe[1]);
  if (spawned != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    return run;
  }

  auto deadline = start + limit;
  bool outOpen = true;
  bool errOpen = true;
  while (outOpen || errOpen) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      run.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    // poll skips a negative descriptor, so a pipe that has closed no longer wakes the loop.
    pollfd fds[2] = {{outOpen ? outPipe[0] : -1, POLLIN, 0},
                     {errOpen ? errPipe[0] : -1, POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    // Tests every event, not just POLLIN, because a closed pipe may report POLLHUP alone.
    if (outOpen && fds[0].revents != 0) outOpen = drain(outPipe[0], run.out);
    if (errOpen && fds[1].revents != 0) errOpen = drain(errPipe[0], run.err);
  }
  close(outPipe[0]);
  close(errPipe[0]);

  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  run.peakRssKb = usage.ru_maxrss;
  // A child ended by a signal, as after the timeout, keeps exitStatus at -1.
  if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
  return run;
}

}  // namespace smoketest
