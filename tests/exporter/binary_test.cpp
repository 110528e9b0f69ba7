// The s3-smoke-exporter binary as a process: what it refuses at start, and its signals: SIGHUP
// reloads (an invalid file keeps the configuration in use), SIGTERM lets a running probe answer
// and ends the process with status 0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/exporter/scratch_files.h"
#include "tests/support/cycle_store.h"
#include "tests/support/loopback_socket.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The exporter as a child process, its standard error read line by line with bounded waits.
class ExporterProcess {
 public:
  // `arguments` leaves out the program name, which is put in front here. `environment` is all the
  // child gets, since execve does not pass on the test's own variables.
  ExporterProcess(const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment) {
    int pipeFds[2];
    // Both pipe ends close at execve, but the copy that dup2 makes on standard error does not
    // inherit the flag. The child thus holds the write end only as its standard error.
    EXPECT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    // The pointer arrays are built before the fork, so the child only has to call dup2, execve and
    // _exit and needs no allocation.
    std::vector<char*> argv{const_cast<char*>(S3SMOKE_EXPORTER_BINARY)};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& variable : environment)
      envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(pipeFds[1], STDERR_FILENO);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(pipeFds[1]);
    // Only the read end stays open here. Had the parent kept the write end, reading would never
    // report the end of the output after the child exits.
    stderr_ = pipeFds[0];
  }
  ~ExporterProcess() {
    // A status that is still negative means wait() has not reaped the child. After reaping, the
    // pid may belong to another process and must not be signalled.
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(stderr_);
  }

  // The next line on standard error, without its line feed; empty after limit or at the end.
  std::string nextLine(std::chrono::milliseconds limit = 10s) {
    // Fixed once, so several short reads share one limit instead of each starting it anew.
    const auto end = Clock::now() + limit;
    for (;;) {
      // One read can bring several lines. With "a\nb\nc" buffered, this call returns "a", the next
      // returns "b" without polling, and "c" waits for its line feed.
      if (std::size_t feed = buffered_.find('\n'); feed != std::string::npos) {
        std::string line = buffered_.substr(0, feed);
        buffered_.erase(0, feed + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      pollfd ready{stderr_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return "";
      char buffer[1024];
      const ssize_t n = ::read(stderr_, buffer, sizeof buffer);
      // Zero is the end of the output. An unfinished last line stays in the buffer and is not
      // returned.
      if (n <= 0) return "";
      buffered_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  void signal(int number) { ::kill(pid_, number); }
  // The exit status, or -1 when the process has not exited normally within limit.
  int wait(std::chrono::milliseconds limit = 10s) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // A child ended by a signal gives 128, whichever signal it was; -1 is left for one still
        // running at the deadline.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        return status_;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int stderr_ = -1;
  int status_ = -1;
  std::string buffered_;
};

using exportertest::ScratchFiles;

// `credentials` is appended as it stands, so it must bring its own four-space indentation and line
// feeds to land inside the same target.
std::string configFor(const std::string& endpoint, const std::string& credentials) {
  return "targets:\n  - name: main\n    endpoint: " + endpoint + "\n" + credentials;
}

const std::string kFromEnvironment = "    access_key_env: KEY\n    secret_key_env: SECRET\n";
const std::vector<std::string> kEnvironment = {"KEY=AKIDEXAMPLE", "SECRET=never-printed"};

TEST(ExporterBinary, WhatItRefusesAtStart) {
  ScratchFiles files;
  const std::string secret = files.write("secret", "never-printed\n", 0600);
  // Mode 0644 together with a credential file is what gets this refused. The flag rows pass the
  // same file and still expect status 2, so the command line is judged before the file.
  const std::string open = files.write(
      "open.yml",
      configFor("127.0.0.1:1", "    access_key_env: KEY\n    secret_key_file: " + secret + "\n"),
      0644);
  const std::string invalid = files.write("invalid.yml", "targets:\n  - name: [x\n", 0600);
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string line;
  } cases[] = {
      {"NoConfig", {}, 2, "usage: s3-smoke-exporter --config FILE [--listen ADDR:PORT]"},
      {"UnknownFlag",
       {"--config", open, "--verbose"},
       2,
       "usage: s3-smoke-exporter --config FILE [--listen ADDR:PORT]"},
      {"BadListen",
       {"--config", open, "--listen", "localhost:80"},
       2,
       "s3-smoke-exporter: --listen localhost:80: not an IPv4 address (an IPv6 one goes in "
       "brackets)"},
      {"ReadableByOthers",
       {"--config", open},
       1,
       "s3-smoke-exporter: " + open +
           ": is readable by others (mode 0644) and names credential files: chmod o-r it"},
      {"Invalid",
       {"--config", invalid},
       1,
       "s3-smoke-exporter: " + invalid + ":3: not valid YAML: end of sequence flow not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExporterProcess process(c.arguments, kEnvironment);
    EXPECT_EQ(process.nextLine(), c.line);
    // Checks that one line is all it prints. At the end of the output this returns at once,
    // without using up the 2 seconds.
    EXPECT_EQ(process.nextLine(2s), "");
    EXPECT_EQ(process.wait(), c.status);
  }
}

// A probe over HTTP, answered by the process at port: the status line and the body.
std::string probe(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = smoketest::loopbackAddress(port);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    // "Connection: close" makes the server end the connection after its answer, which is what ends
    // the loop below; otherwise it would sit out the 10-second poll.
    const std::string request =
        "GET /probe?target=main HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    pollfd ready{fd, POLLIN, 0};
    while (::poll(&ready, 1, 10'000) > 0) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return answer;
}

TEST(ExporterBinary, SighupReloadsAndSigtermLetsTheRunningProbeAnswer) {
  fakestore::CycleStore store;
  store.memory.addBucket("crud-test");
  ScratchFiles files;
  const std::string config =
      files.write("exporter.yml", configFor(store.store.endpoint(), kFromEnvironment), 0600);
  ExporterProcess process({"--config", config, "--listen", "127.0.0.1:0"}, kEnvironment);
  const std::string listening = process.nextLine();
  const std::string prefix = "s3-smoke-exporter: listening on 127.0.0.1:0 (port ";
  ASSERT_TRUE(listening.starts_with(prefix)) << listening;
  // Port 0 lets the system choose, so the real port is read from the log line. std::stoi stops at
  // the closing bracket: "40123)" gives 40123.
  const auto port = static_cast<std::uint16_t>(std::stoi(listening.substr(prefix.size())));

  const std::string first = probe(port);
  // The line feeds on both sides match a whole line, so a comment line that mentions the metric
  // does not count.
  EXPECT_TRUE(first.find("\nprobe_success 1\n") != std::string::npos) << first;
  EXPECT_TRUE(process.nextLine().starts_with("s3-smoke-exporter: probe target=main success=1 "));

  // An invalid new file: the old configuration stays, and one line says why.
  files.write("exporter.yml", "targets: []\n", 0600);
  process.signal(SIGHUP);
  // Waiting for this line also makes sure the reload has been handled before the next probe is
  // sent.
  EXPECT_EQ(process.nextLine(),
            "s3-smoke-exporter: reload failed, the configuration in use "
            "stays: " +
                config + ":1: targets: must be a list of at least one target");
  EXPECT_TRUE(probe(port).find("\nprobe_success 1\n") != std::string::npos);
  process.nextLine();
  files.write("exporter.yml", configFor(store.store.endpoint(), kFromEnvironment), 0600);
  process.signal(SIGHUP);
  EXPECT_EQ(process.nextLine(), "s3-smoke-exporter: reloaded the configuration: 1 targets");

  // SIGTERM while a probe waits for the store: that probe still gets its answer.
  std::promise<void> arrived;
  // The handler runs for each request of the probe's cycle, but a promise can be set only once.
  // exchange() returns false just the first time, so only the first request signals and is held
  // for 300 ms.
  std::atomic<bool> once{false};
  store.fault = [&](const fakestore::RecordedRequest&) -> std::optional<fakestore::Answer> {
    if (!once.exchange(true)) {
      arrived.set_value();
      std::this_thread::sleep_for(300ms);
    }
    return std::nullopt;
  };
  auto running = std::async(std::launch::async, [&] { return probe(port); });
  // SIGTERM may be sent only once the probe has reached the store; sent earlier, it could arrive
  // before the probe was accepted.
  ASSERT_EQ(arrived.get_future().wait_for(5s), std::future_status::ready);
  process.signal(SIGTERM);
  const std::string answer = running.get();
  EXPECT_TRUE(answer.find("\nprobe_success 1\n") != std::string::npos) << answer;
  EXPECT_TRUE(process.nextLine().starts_with("s3-smoke-exporter: probe target=main success=1 "));
  // The order matters: the held probe logs its result first, then the process reports that it
  // stopped.
  EXPECT_EQ(process.nextLine(), "s3-smoke-exporter: stopped");
  EXPECT_EQ(process.wait(), 0);
}

}  // namespace
