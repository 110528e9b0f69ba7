// The fault matrix: whatever the store or the network does, the tool ends in bounded time and
// memory with exactly one outcome line (the completion line and status 0, or one failure line and
// status 1), writes nothing to standard error and never prints the secret. Most cases run the
// binary against a fake store; where a transport limit must be short, the client runs in-process.
#include <gtest/gtest.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "storage/test/objectstore/client.h"
#include "storage/test/objectstore/client_options.h"
#include "storage/test/objectstore/curl_errors.h"
#include "storage/test/objectstore/transport.h"
#include "tests/support/cycle_store.h"
#include "tests/support/fake_store.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/memory_store.h"
#include "tests/support/run_binary.h"
#include "tests/support/store_client.h"

namespace {

using fakestore::Answer;
using fakestore::CycleStore;
using fakestore::FakeStore;
using fakestore::RecordedRequest;
using fakestore::respond;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

constexpr const char* kSecret = "fault-matrix-secret-3f9c1d7e";
const std::string kCompletion = "deleted and verified gone \xE2\x80\x94 CRUD cycle complete\n";
const std::string kFailure = "[APP_METRIC] ERROR ";
const std::string kLastModified = "Sun, 20 Dec 2026 05:00:00 GMT";

// The bounds every run stays within. The sanitizers' shadow memory and quarantine, and their
// slower code, need more of both.
#ifdef __SANITIZE_ADDRESS__
constexpr long kRssLimitKb = 256 * 1024;
constexpr milliseconds kRunLimit{30'000};
#else
constexpr long kRssLimitKb = 64 * 1024;
constexpr milliseconds kRunLimit{15'000};
#endif
// Ten attempts whose pauses add up to at most 8.4 s, with slack for the run around them.
constexpr milliseconds kTenAttemptsLimit = milliseconds(8'400) + milliseconds(2'000);

smoketest::EnvironmentVars environmentFor(const std::string& endpoint,
                                          smoketest::EnvironmentVars extra = {}) {
  smoketest::EnvironmentVars vars = {{"MINIO_ENDPOINT", endpoint},
                                     {"MINIO_ROOT_USER", "fault-matrix-user"},
                                     {"MINIO_ROOT_PASSWORD", kSecret}};
  vars.insert(vars.end(), extra.begin(), extra.end());
  // A sanitizer build's child gets the sanitizer settings of the run too (they make a report end
  // the child with a status of its own); its quarantine of freed memory is kept small, so that its
  // peak memory still says something about the program.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    std::string value = std::getenv(name) ? std::getenv(name) : "";
#ifdef __SANITIZE_ADDRESS__
    if (std::string_view(name) == "ASAN_OPTIONS")
      value += std::string(value.empty() ? "" : ":") + "quarantine_size_mb=16";
#endif
    if (!value.empty()) vars.emplace_back(name, value);
  }
  return vars;
}

// This process's resident size when it last started the binary. Linux carries the spawning
// process's peak resident size over into the child's (posix_spawn shares this process's memory
// until the exec), so a child's peakRssKb is never below it.
long spawnFloorKb = 0;

// Runs the binary, with this process's peak reset to its current size first, so that the
// child's peak counts this process only as it is at the spawn.
smoketest::BinaryRun runSmoke(const smoketest::EnvironmentVars& environment) {
  if (std::FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", clear);
    std::fclose(clear);
  }
  spawnFloorKb = 0;
  if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
      if (std::sscanf(line, "VmHWM: %ld kB", &spawnFloorKb) == 1) break;
    }
    std::fclose(status);
  }
  return smoketest::runSmoke(environment, kRunLimit + seconds(5));
}

std::size_t countOf(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

// What every run must show, whatever the store did: the one outcome, bounded time and memory,
// nothing on standard error, no secret.
void expectContained(const smoketest::BinaryRun& run, int status, milliseconds bound = kRunLimit) {
  EXPECT_FALSE(run.timedOut) << "killed at its time limit";
  EXPECT_EQ(run.exitStatus, status) << run.out;
  EXPECT_EQ(run.err, "");
  EXPECT_LT(run.elapsed, bound);
  EXPECT_GT(run.peakRssKb, 0);
  // The peak never counts below this process's size at the spawn; when that alone is past the
  // bound (a sanitizer build's test process can be), only a peak above it is the child's own.
  if (spawnFloorKb < kRssLimitKb || run.peakRssKb > spawnFloorKb) {
    EXPECT_LT(run.peakRssKb, kRssLimitKb);
  }
  EXPECT_EQ(run.out.find(kSecret), std::string::npos) << "the secret reached the output";
  EXPECT_TRUE(run.out.empty() || run.out.ends_with("\n"));
  if (status == 0) {
    EXPECT_EQ(countOf(run.out, kFailure), 0u) << run.out;
    EXPECT_TRUE(run.out.ends_with(kCompletion)) << run.out;
  } else {
    EXPECT_EQ(countOf(run.out, kFailure), 1u) << run.out;
    EXPECT_EQ(run.out.find(kCompletion), std::string::npos) << "a failure reported as success";
  }
}

// The failure line, from its tag to the end of the output (its text may span lines).
std::string failureOf(const smoketest::BinaryRun& run) {
  std::size_t at = run.out.rfind(kFailure);
  return at == std::string::npos ? "" : run.out.substr(at);
}

std::string failureLine(const std::string& step, const std::string& trace) {
  return kFailure + "s3." + step + " failed bucket=crud-test | trace=" + trace + "\n";
}

// The metric lines of the steps that succeeded, in order.
std::vector<std::string> stepsDone(const std::string& out) {
  std::vector<std::string> steps;
  std::regex metric(R"(\[SERVICE_METRIC\] s3\.([a-z_]+)\.latency_ms=\d+ ms\n)");
  for (std::sregex_iterator it(out.begin(), out.end(), metric), end; it != end; ++it) {
    steps.push_back((*it)[1]);
  }
  return steps;
}

bool isObjectRequest(const RecordedRequest& request, std::string_view method) {
  return request.method == method && request.target.find("/demo/") != std::string::npos;
}

bool isListRequest(const RecordedRequest& request) {
  return request.method == "GET" && request.target.find("list-type=2") != std::string::npos;
}

bool isLookup(const RecordedRequest& request) {
  return request.method == "GET" && request.target == "/crud-test/?location=";
}

// The part of a raw answer up to and including its empty line, and the rest.
std::pair<std::string, std::string> split(const std::string& raw) {
  std::size_t end = raw.find("\r\n\r\n");
  return {raw.substr(0, end + 4), raw.substr(end + 4)};
}

// Adds header lines right after the status line of a raw answer.
std::string withHeaders(const std::string& raw, const std::string& lines) {
  std::size_t eol = raw.find("\r\n");
  return raw.substr(0, eol + 2) + lines + raw.substr(eol + 2);
}

// Adds header lines after the last header of a raw answer.
std::string withLastHeaders(const std::string& raw, const std::string& lines) {
  std::size_t end = raw.find("\r\n\r\n");
  return raw.substr(0, end + 2) + lines + raw.substr(end + 2);
}

// Every answer of the in-memory store, changed by `change` on its way out.
void changeEveryAnswer(CycleStore& cycle,
                       std::function<Answer(Answer, const RecordedRequest&)> change) {
  cycle.fault = [&cycle, change](const RecordedRequest& request) -> std::optional<Answer> {
    return change(cycle.memory.answer(request), request);
  };
}

// ---------------------------------------------------------------------------------------------
// A loopback server for what the fake store cannot do: reset a connection in the middle of an
// answer, or write a body of gigabytes made as it goes. It serves one connection at a time, reads
// whole requests (the head and a body of "Content-Length" bytes), and hands each to the handler,
// which writes the answer itself and returns whether the connection stays open.
class RawServer {
 public:
  using Handler = std::function<bool(RawServer&, int fd, const RecordedRequest&)>;

  explicit RawServer(Handler handler) : handler_(std::move(handler)) {
    smoketest::BoundSocket listening = smoketest::bindLoopback(8);
    if (listening.fd < 0) ADD_FAILURE() << "raw server: " << std::strerror(errno);
    listenFd_ = listening.fd;
    port_ = listening.port;
    thread_ = std::thread([this] { run(); });
  }
  ~RawServer() {
    stopping_ = true;
    thread_.join();
    close(listenFd_);
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

  // Writes all of data; false once the client has gone or the server is stopping.
  bool write(int fd, std::string_view data) {
    while (!data.empty()) {
      if (stopping_) return false;
      ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n > 0) {
        data.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        continue;  // the send time-out lets the stop flag be seen
      } else {
        return false;
      }
    }
    return true;
  }

  // Makes the coming close of fd a reset (RST) instead of an orderly end (FIN).
  static void resetOnClose(int fd) {
    linger reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void run() {
    int connection = 0;
    while (!stopping_) {
      pollfd ready{listenFd_, POLLIN, 0};
      if (poll(&ready, 1, 100) != 1) continue;
      int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      timeval slice{0, 100'000};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice);
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &slice, sizeof slice);
      serve(fd, ++connection);
      close(fd);
    }
  }

  void serve(int fd, int connection) {
    std::string buffer;
    for (;;) {
      RecordedRequest request;
      if (!readRequest(fd, buffer, request)) return;
      request.connection = connection;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      if (!handler_(*this, fd, request)) return;
    }
  }

  bool fill(int fd, std::string& buffer) {
    char chunk[65536];
    while (!stopping_) {
      ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n > 0) {
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return false;
    }
    return false;
  }

  bool readRequest(int fd, std::string& buffer, RecordedRequest& request) {
    std::size_t headEnd;
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!fill(fd, buffer)) return false;
    }
    std::string head = buffer.substr(0, headEnd + 2);
    std::size_t eol = head.find("\r\n");
    request.requestLine = head.substr(0, eol);
    std::size_t space = request.requestLine.find(' ');
    request.method = request.requestLine.substr(0, space);
    std::string rest = request.requestLine.substr(space + 1);
    request.target = rest.substr(0, rest.find(' '));
    std::size_t length = 0;
    for (std::size_t at = eol + 2; at < head.size();) {
      std::size_t end = head.find("\r\n", at);
      std::string field = head.substr(at, end - at);
      std::size_t colon = field.find(':');
      std::string name = field.substr(0, colon);
      std::string value = colon == std::string::npos ? "" : field.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      request.headers.emplace_back(name, value);
      if (strcasecmp(name.c_str(), "Content-Length") == 0) length = std::stoul(value);
      at = end + 2;
    }
    std::size_t end = headEnd + 4 + length;
    while (buffer.size() < end) {
      if (!fill(fd, buffer)) return false;
    }
    request.body = buffer.substr(headEnd + 4, length);
    request.raw = buffer.substr(0, end);
    buffer.erase(0, end);
    return true;
  }

  Handler handler_;
  int listenFd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
};

// A raw server in front of an in-memory store that has the bucket: the store answers every
// request but the object's download, whose stored answer goes to `download` as its head and its
// body; it writes what it wants and returns whether the connection stays open.
class DownloadFaultServer {
 public:
  using Download = std::function<bool(RawServer&, int fd, std::string head, std::string body)>;

  explicit DownloadFaultServer(Download download)
      : server_([this, download = std::move(download)](RawServer& self, int fd,
                                                       const RecordedRequest& request) {
          Answer answer = memory_.answer(request);
          if (!isObjectRequest(request, "GET")) return self.write(fd, answer.raw);
          auto [head, body] = split(answer.raw);
          return download(self, fd, std::move(head), std::move(body));
        }) {
    memory_.addBucket("crud-test");  // before any request: the run starts after construction
  }

  std::string endpoint() const { return server_.endpoint(); }

 private:
  fakestore::MemoryStore memory_;  // made before the server that uses it, and gone after it
  RawServer server_;
};

// ---------------------------------------------------------------------------------------------
// The binary against stores that fail in every way.

TEST(FaultMatrix, RefusedFromTheStartFailsAtOnceAfterOneAttempt) {
  auto store = std::make_unique<FakeStore>();
  const std::string endpoint = store->endpoint();
  store.reset();
  smoketest::BinaryRun run = runSmoke(environmentFor(endpoint));
  expectContained(run, 1, seconds(2));
  EXPECT_EQ(run.out, failureLine("ensure_bucket", "Get \"http://" + endpoint +
                                                      "/crud-test/?location=\": dial tcp " +
                                                      endpoint + ": connect: connection refused"));
}

TEST(FaultMatrix, RefusedAfterTheBucketStepTakesTenAttemptsOfTheUpload) {
  CycleStore cycle;
  cycle.memory.addBucket("crud-test");
  const std::string endpoint = cycle.store.endpoint();
  // The first upload closes its connection, and the store stops for good: a responder cannot
  // stop the store it runs in, so it asks this thread to.
  std::mutex mutex;
  std::condition_variable wake;
  bool uploadSeen = false;
  cycle.fault = [&](const RecordedRequest& request) -> std::optional<Answer> {
    if (!isObjectRequest(request, "PUT")) return std::nullopt;
    {
      std::lock_guard lock(mutex);
      uploadSeen = true;
    }
    wake.notify_all();
    Answer close;
    close.closeWithoutAnswer = true;
    return close;
  };
  std::thread stopper([&] {
    std::unique_lock lock(mutex);
    wake.wait_for(lock, kRunLimit, [&] { return uploadSeen; });
    lock.unlock();
    cycle.store.stop();
  });
  smoketest::BinaryRun run = runSmoke(environmentFor(endpoint));
  stopper.join();

  expectContained(run, 1, kTenAttemptsLimit);
  EXPECT_EQ(stepsDone(run.out), std::vector<std::string>{"ensure_bucket"});
  std::smatch match;
  const std::string failure = failureOf(run);
  ASSERT_TRUE(
      std::regex_match(failure, match,
                       std::regex(R"re(\[APP_METRIC\] ERROR s3\.put failed bucket=crud-test )re"
                                  R"re(\| trace=Put "http://([0-9.:]+)/crud-test/demo/)re"
                                  R"re(-?\d+\.txt": dial tcp ([0-9.:]+): connect: )re"
                                  R"re(connection refused\n)re")))
      << failure;
  EXPECT_EQ(match[1], endpoint);
  EXPECT_EQ(match[2], endpoint);
  int uploads = 0;
  for (const auto& request : cycle.store.requests()) uploads += isObjectRequest(request, "PUT");
  // The other attempts found the port closed; one more may slip in while the store stops.
  EXPECT_GE(uploads, 1);
  EXPECT_LE(uploads, 2);
}

TEST(FaultMatrix, ConnectionsClosedWithoutAnswerTakeExactlyTenAttempts) {
  CycleStore cycle;
  cycle.memory.addBucket("crud-test");
  cycle.fault = [](const RecordedRequest& request) -> std::optional<Answer> {
    if (!isObjectRequest(request, "PUT")) return std::nullopt;
    Answer close;
    close.closeWithoutAnswer = true;
    return close;
  };
  const std::string endpoint = cycle.store.endpoint();
  smoketest::BinaryRun run = runSmoke(environmentFor(endpoint));
  expectContained(run, 1, kTenAttemptsLimit);
  std::smatch match;
  const std::string failure = failureOf(run);
  ASSERT_TRUE(std::regex_match(
      failure, match,
      std::regex(
          R"re(\[APP_METRIC\] ERROR s3\.put failed bucket=crud-test \| trace=Put )re"
          R"re("(http://[0-9.:]+/crud-test/demo/-?\d+\.txt)": Connection closed by foreign )re"
          R"re(host (\S+)\. Retry again\.\n)re")))
      << failure;
  EXPECT_EQ(match[1], match[2]);
  int uploads = 0;
  for (const auto& request : cycle.store.requests()) uploads += isObjectRequest(request, "PUT");
  EXPECT_EQ(uploads, 10);
}

TEST(FaultMatrix, ResetInTheMiddleOfTheDownload) {
  DownloadFaultServer server([](RawServer& self, int fd, std::string head, std::string body) {
    self.write(fd, head + body.substr(0, 100));
    std::this_thread::sleep_for(milliseconds(100));  // the bytes arrive before the reset
    RawServer::resetOnClose(fd);
    return false;
  });
  smoketest::BinaryRun run = runSmoke(environmentFor(server.endpoint()));
  expectContained(run, 1);
  EXPECT_EQ(stepsDone(run.out), (std::vector<std::string>{"ensure_bucket", "put"}));
  std::smatch match;
  const std::string failure = failureOf(run);
  ASSERT_TRUE(std::regex_match(
      failure, match,
      std::regex(R"re(\[APP_METRIC\] ERROR s3\.get failed bucket=crud-test \| )re"
                 R"re(trace=reading from ([0-9.:]+) \(local 127\.0\.0\.1:\d+\): )re"
                 R"re(connection reset by peer\n)re")))
      << failure;
  EXPECT_EQ(match[1], server.endpoint());
}

TEST(FaultMatrix, BodyShorterThanItsContentLength) {
  CycleStore cycle;
  cycle.memory.addBucket("crud-test");
  cycle.fault = [&](const RecordedRequest& request) -> std::optional<Answer> {
    if (!isObjectRequest(request, "GET")) return std::nullopt;
    auto [head, body] = split(cycle.memory.answer(request).raw);
    Answer cut;
    cut.raw = head + body.substr(0, 100);  // "Content-Length: 256"
    cut.closeAfterAnswer = true;
    return cut;
  };
  smoketest::BinaryRun run = runSmoke(environmentFor(cycle.store.endpoint()));
  expectContained(run, 1);
  EXPECT_EQ(failureOf(run), failureLine("get", "unexpected EOF"));
}

TEST(FaultMatrix, AnswersDribbledOneByteAtATimeStillComplete) {
  CycleStore cycle;
  changeEveryAnswer(cycle, [](Answer answer, const RecordedRequest&) {
    answer.dribbleBytes = 1;
    return answer;
  });
  smoketest::BinaryRun run = runSmoke(environmentFor(cycle.store.endpoint()));
  expectContained(run, 0);
  EXPECT_EQ(stepsDone(run.out),
            (std::vector<std::string>{"ensure_bucket", "put", "get", "update", "list", "delete"}));
}

TEST(FaultMatrix, GarbageInsteadOfAStatusLine) {
  struct Case {
    const char* name;
    std::string raw;
    std::string cause;  // after the lookup's URL
  };
  const Case cases[] = {
      {"Word", "garbage\r\n\r\n", "answer is not HTTP, its first line is \"garbage\""},
      {"ControlBytes", std::string("\x01\x02junk\x7f\xff\r\n\r\n"),
       "answer is not HTTP, its first line is \"\\x01\\x02junk\\x7f\\xff\""},
      {"NoCode", "HTTP/1.1 OK\r\nContent-Length: 0\r\n\r\n",
       "answer has an unreadable status line"},
      {"LetterCode", "HTTP/1.1 abc Nonsense\r\nContent-Length: 0\r\n\r\n",
       "answer has an unreadable status line"},
      {"EmptyLine", "\r\n\r\n", "answer has an unreadable status line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStore store;
    Answer answer;
    answer.raw = c.raw;
    answer.closeAfterAnswer = true;
    store.enqueue(answer);
    smoketest::BinaryRun run = runSmoke(environmentFor(store.endpoint()));
    expectContained(run, 1, seconds(3));
    EXPECT_EQ(run.out, failureLine("ensure_bucket", "Get \"http://" + store.endpoint() +
                                                        "/crud-test/?location=\": " + c.cause));
  }
}

TEST(FaultMatrix, OneGarbageAnswerIsRetriedAndTheRunCompletes) {
  CycleStore cycle;
  std::atomic<int> uploads{0};
  cycle.fault = [&](const RecordedRequest& request) -> std::optional<Answer> {
    if (!isObjectRequest(request, "PUT") || ++uploads != 1) return std::nullopt;
    Answer garbage;
    garbage.raw = "SSH-2.0-OpenSSH_9.2\r\n\r\n";
    garbage.closeAfterAnswer = true;
    return garbage;
  };
  smoketest::BinaryRun run = runSmoke(environmentFor(cycle.store.endpoint()));
  expectContained(run, 0);
  EXPECT_EQ(uploads.load(), 3);  // the retried upload, then the update
}

TEST(FaultMatrix, InterimAnswersBeforeEveryFinalOne) {
  CycleStore cycle;
  changeEveryAnswer(cycle, [](Answer answer, const RecordedRequest&) {
    answer.raw =
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n"
        "HTTP/1.1 103 Early Hints\r\nLink: </crud-test/>; rel=preload\r\n\r\n" +
        answer.raw;
    return answer;
  });
  smoketest::BinaryRun run = runSmoke(environmentFor(cycle.store.endpoint()));
  expectContained(run, 0);
}

TEST(FaultMatrix, ChunkedAnswersWithExtensionsAndTrailers) {
  CycleStore cycle;
  changeEveryAnswer(cycle, [](Answer answer, const RecordedRequest& request) {
    auto [head, body] = split(answer.raw);
    if (request.method == "HEAD" || body.empty()) return answer;
    head = std::regex_replace(head, std::regex("Content-Length: \\d+\r\n"),
                              "Transfer-Encoding: chunked\r\n");
    std::string chunked;
    char size[32];
    for (std::size_t at = 0; at < body.size(); at += 7) {
      std::string piece = body.substr(at, 7);
      std::snprintf(size, sizeof size, "%zX", piece.size());
      chunked += std::string(size) + (at % 2 == 0 ? ";ext=\"x\"" : "") + "\r\n" + piece + "\r\n";
    }
    answer.raw = head + chunked + "0\r\nX-Trailer: done\r\n\r\n";
    return answer;
  });
  cycle.memory.putObject("crud-test", "demo/left-behind.txt", "x");
  smoketest::BinaryRun run = runSmoke(environmentFor(cycle.store.endpoint()));
  expectContained(run, 0);
  EXPECT_NE(run.out.find("  demo/left-behind.txt  1 bytes  2026-12-20T05:00:00Z\n"),
            std::string::npos);
}

TEST(FaultMatrix, DuplicateHeadersOnEveryAnswer) {
  CycleStore cycle;
  changeEveryAnswer(cycle, [](Answer answer, const RecordedRequest&) {
    std::string extra =
        "X-Amz-Request-Id: one\r\nX-Amz-Request-Id: two\r\nServer: one\r\nServer: two\r\n"
        "Content-Type: application/xml\r\nContent-Type: text/plain\r\nETag: \"a\"\r\n"
        "ETag: \"b\"\r\nX-Minio-Error-Code:\r\nX-Minio-Error-Code:\r\n";
    // A second Last-Modified that cannot be read; the first one counts.
    if (answer.raw.find("Last-Modified:") != std::string::npos) extra += "Last-Modified: never\r\n";
    // The same length twice.
    std::smatch length;
    if (std::regex_search(answer.raw, length, std::regex("Content-Length: \\d+\r\n")))
      extra += length.str();
    answer.raw = withLastHeaders(answer.raw, extra);
    return answer;
  });
  smoketest::BinaryRun run = runSmoke(environmentFor(cycle.store.endpoint()));
  expectContained(run, 0);
}

// Conflicting lengths: libcurl takes the last "Content-Length" rather than refusing the answer.
// The bytes are compared all the same, so a wrong length is a failure, never a success.
TEST(FaultMatrix, ConflictingContentLengthsNeverPassForSuccess) {
  struct Case {
    const char* name;
    std::string added;  // after the answer's "Content-Length: 256"
    int status;
    std::string lastLines;
  };
  const Case cases[] = {
      {"ShorterLast", "Content-Length: 10\r\n", 1,
       failureLine("get", "read-back mismatch: want 256 bytes, got 10")},
      {"LongerLast", "Content-Length: 300\r\n", 1, failureLine("get", "unexpected EOF")},
      {"RightLast", "", 0, kCompletion},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CycleStore cycle;
    cycle.memory.addBucket("crud-test");
    cycle.fault = [&](const RecordedRequest& request) -> std::optional<Answer> {
      if (!isObjectRequest(request, "GET")) return std::nullopt;
      Answer answer = cycle.memory.answer(request);  // "Content-Length: 256" and 256 bytes
      answer.raw = c.added.empty() ? withHeaders(answer.raw, "Content-Length: 99\r\n")
                                   : withLastHeaders(answer.raw, c.added);
      answer.closeAfterAnswer = true;
      return answer;
    };
    smoketest::BinaryRun run = runSmoke(environmentFor(cycle.store.endpoint()));
    expectContained(run, c.status);
    EXPECT_TRUE(run.out.ends_with(c.lastLines)) << run.out;
  }
}

TEST(FaultMatrix, ErrorBodyOverAMebibyteIsCutInTheText) {
  CycleStore cycle;
  cycle.memory.addBucket("crud-test");
  std::string page(3 << 20, 'E');
  for (std::size_t at = 0; at < page.size(); at += 100) page[at] = '\n';
  page[0] = 'P';
  cycle.fault = [&](const RecordedRequest& request) -> std::optional<Answer> {
    if (!isObjectRequest(request, "PUT")) return std::nullopt;
    return respond(400, "Bad Request", {{"Content-Type", "text/html"}}, page);
  };
  smoketest::BinaryRun run = runSmoke(environmentFor(cycle.store.endpoint()));
  expectContained(run, 1);
  EXPECT_EQ(failureOf(run), failureLine("put", page.substr(0, 1024) + "..."));
  int uploads = 0;
  for (const auto& request : cycle.store.requests()) uploads += isObjectRequest(request, "PUT");
  EXPECT_EQ(uploads, 1);
}

TEST(FaultMatrix, MultiGigabyteDownloadStreamsInBoundedMemory) {
  constexpr std::uint64_t kBody = 3ULL << 30;  // past 2^31 and 2^32 - 1
  // The stored 256 bytes first, so that only the length differs; then a pattern made as it goes.
  DownloadFaultServer server([&](RawServer& self, int fd, std::string head, std::string body) {
    head = std::regex_replace(head, std::regex("Content-Length: \\d+"),
                              "Content-Length: " + std::to_string(kBody));
    if (!self.write(fd, head + body)) return false;
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 26);
    for (std::uint64_t sent = body.size(); sent < kBody;) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), kBody - sent));
      if (!self.write(fd, std::string_view(block).substr(0, n))) return false;
      sent += n;
    }
    return true;
  });
  smoketest::BinaryRun run = runSmoke(environmentFor(server.endpoint()));
  expectContained(run, 1);
  EXPECT_EQ(failureOf(run),
            failureLine("get", "read-back mismatch: want 256 bytes, got " + std::to_string(kBody)));
}

// libcurl keeps every trailer line of a chunked body; a store that sends them without end must
// not be able to exhaust memory (it took 3.6 GB in 30 s before the transport bounded them).
TEST(FaultMatrix, EndlessTrailersAfterAChunkedDownloadAreCut) {
  DownloadFaultServer server([](RawServer& self, int fd, std::string head, std::string body) {
    head =
        std::regex_replace(head, std::regex("Content-Length: \\d+"), "Transfer-Encoding: chunked");
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", body.size());
    if (!self.write(fd, head + size + body + "\r\n0\r\n")) return false;
    std::string trailers;
    for (int i = 0; i < 1000; ++i) trailers += "X-Trailer: " + std::string(1000, 't') + "\r\n";
    while (self.write(fd, trailers)) {
    }
    return false;
  });
  smoketest::BinaryRun run = runSmoke(environmentFor(server.endpoint()));
  expectContained(run, 1);
  EXPECT_EQ(failureOf(run),
            failureLine("get", "read: trailers from the store exceed 1048576 bytes"));
}

// Header lines, or interim answers, without end: libcurl gives up after a few hundred KiB of them
// (its cap on the size of an answer's headers), so the lookup fails at once in bounded memory.
TEST(FaultMatrix, EndlessHeadersAreCutByTheTransport) {
  struct Case {
    const char* name;
    std::string first;
    std::string repeated;
  };
  const Case cases[] = {
      {"HeaderLines", "HTTP/1.1 200 OK\r\n", "X-Filler: " + std::string(1000, 'f') + "\r\n"},
      {"InterimAnswers", "", "HTTP/1.1 100 Continue\r\n\r\n"},
      {"EarlyHints", "",
       "HTTP/1.1 103 Early Hints\r\nLink: </" + std::string(1000, 'l') + ">\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server([&](RawServer& self, int fd, const RecordedRequest&) {
      std::string block;
      while (block.size() < (1 << 20)) block += c.repeated;
      if (!self.write(fd, c.first)) return false;
      while (self.write(fd, block)) {
      }
      return false;
    });
    smoketest::BinaryRun run = runSmoke(environmentFor(server.endpoint()));
    expectContained(run, 1, seconds(5));
    EXPECT_TRUE(run.out.starts_with(
        kFailure + "s3.ensure_bucket failed bucket=crud-test | trace=Get \"http://" +
        server.endpoint() + "/crud-test/?location=\": "))
        << run.out;
  }
}

// A ListObjectsV2 page of keys [first, first + count) under "demo/".
std::string listingPage(int first, int count, const std::string& nextToken) {
  std::string page =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult "
      "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>crud-test</Name><Prefix>demo/"
      "</Prefix><KeyCount>" +
      std::to_string(count) + "</KeyCount><MaxKeys>1000</MaxKeys><EncodingType>url</EncodingType>";
  page += nextToken.empty() ? "<IsTruncated>false</IsTruncated>"
                            : "<IsTruncated>true</IsTruncated><NextContinuationToken>" + nextToken +
                                  "</NextContinuationToken>";
  char key[64];
  for (int i = first; i < first + count; ++i) {
    std::snprintf(key, sizeof key, "demo/key-%06d.txt", i);
    page += "<Contents><Key>" + std::string(key) +
            "</Key><LastModified>2026-12-20T05:00:00.000Z</LastModified><ETag>&quot;e&quot;"
            "</ETag><Size>" +
            std::to_string(i % 1000) + "</Size><StorageClass>STANDARD</StorageClass></Contents>";
  }
  return page + "</ListBucketResult>";
}

// The continuation token of a listing request ("" for the first page).
std::string tokenOf(const RecordedRequest& request) {
  std::smatch match;
  std::regex_search(request.target, match, std::regex("continuation-token=([^&]*)"));
  return match.empty() ? "" : match[1].str();
}

TEST(FaultMatrix, ListingOfAHundredThousandKeysOverAHundredPages) {
  constexpr int kKeys = 100'000, kPerPage = 1'000;
  CycleStore cycle;
  cycle.fault = [&](const RecordedRequest& request) -> std::optional<Answer> {
    if (!isListRequest(request)) return std::nullopt;
    std::string token = tokenOf(request);
    int page = token.empty() ? 0 : std::stoi(token.substr(5));  // "page-N"
    bool last = (page + 1) * kPerPage >= kKeys;
    return respond(
        200, "OK", {{"Content-Type", "application/xml"}},
        listingPage(page * kPerPage, kPerPage, last ? "" : "page-" + std::to_string(page + 1)));
  };
  smoketest::BinaryRun run = runSmoke(environmentFor(cycle.store.endpoint()));
  expectContained(run, 0);
  std::string expected;
  char line[96];
  for (int i = 0; i < kKeys; ++i) {
    std::snprintf(line, sizeof line, "  demo/key-%06d.txt  %d bytes  2026-12-20T05:00:00Z\n", i,
                  i % 1000);
    expected += line;
  }
  std::size_t at = run.out.find("updated (overwrote) object\n");
  ASSERT_NE(at, std::string::npos) << run.out.substr(0, 2000);
  at += std::strlen("updated (overwrote) object\n");
  EXPECT_TRUE(run.out.compare(at, expected.size(), expected) == 0) << "every key, in order";
  EXPECT_EQ(run.out.substr(at + expected.size(), 32), "[SERVICE_METRIC] s3.list.latency");
  int pages = 0;
  for (const auto& request : cycle.store.requests()) pages += isListRequest(request);
  EXPECT_EQ(pages, kKeys / kPerPage);
}

// The tool has no page limit: a store that always says "truncated" with a fresh token is asked
// for page after page. This one gives up after 50 pages with an error answer.
TEST(FaultMatrix, ListingThatNeverStopsBeingTruncatedRunsUntilTheStoreFails) {
  constexpr int kPages = 50;
  CycleStore cycle;
  std::vector<std::string> tokens;
  std::mutex mutex;
  cycle.fault = [&](const RecordedRequest& request) -> std::optional<Answer> {
    if (!isListRequest(request)) return std::nullopt;
    std::lock_guard lock(mutex);
    tokens.push_back(tokenOf(request));
    int page = static_cast<int>(tokens.size()) - 1;
    if (page == kPages) {
      return respond(400, "Bad Request", {},
                     "<Error><Code>InvalidArgument</Code><Message>fake store: no page " +
                         std::to_string(page) + "</Message></Error>");
    }
    return respond(200, "OK", {}, listingPage(page * 2, 2, "fresh-" + std::to_string(page + 1)));
  };
  smoketest::BinaryRun run = runSmoke(environmentFor(cycle.store.endpoint()));
  expectContained(run, 1);
  EXPECT_EQ(failureOf(run), failureLine("list", "fake store: no page 50"));
  EXPECT_EQ(countOf(run.out, "  demo/key-"), 2u * kPages);
  ASSERT_EQ(tokens.size(), kPages + 1u);
  for (int page = 0; page <= kPages; ++page) {
    EXPECT_EQ(tokens[page], page == 0 ? "" : "fresh-" + std::to_string(page));
  }
}

TEST(FaultMatrix, ListingPageThatNeverEndsIsCutAtItsLimit) {
  fakestore::MemoryStore memory;
  memory.addBucket("crud-test");
  RawServer server([&](RawServer& self, int fd, const RecordedRequest& request) {
    if (!isListRequest(request)) return self.write(fd, memory.answer(request).raw);
    std::string start = listingPage(0, 1, "");
    start.resize(start.size() - std::strlen("</ListBucketResult>"));
    if (!self.write(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000000000000\r\n\r\n" + start))
      return false;
    std::string filler(1 << 20, ' ');
    while (self.write(fd, filler)) {
    }
    return false;
  });
  smoketest::BinaryRun run = runSmoke(environmentFor(server.endpoint()));
  expectContained(run, 1);
  EXPECT_EQ(failureOf(run), failureLine("list", "listing page larger than 16777216 bytes"));
}

TEST(FaultMatrix, RedirectsAreNotFollowed) {
  struct Case {
    const char* name;
    std::function<bool(const RecordedRequest&)> matches;
    int status;
    std::string reason;
    std::string body;
    std::string expected;  // the last lines
  };
  const Case cases[] = {
      {"LookupPermanentRedirect", isLookup, 301, "Moved Permanently",
       "<Error><Code>PermanentRedirect</Code><Message>The bucket you are attempting to access "
       "must be addressed using the specified endpoint.</Message></Error>",
       failureLine("ensure_bucket",
                   "The bucket you are attempting to access must be addressed using the specified "
                   "endpoint.")},
      {"BucketCheckMoved",
       [](const RecordedRequest& r) { return r.method == "HEAD" && r.target == "/crud-test/"; },
       301, "Moved Permanently", "", failureLine("ensure_bucket", "301 Moved Permanently")},
      {"UploadTemporaryRedirect",
       [](const RecordedRequest& r) { return isObjectRequest(r, "PUT"); }, 307,
       "Temporary Redirect", "", failureLine("put", "307 Temporary Redirect")},
      {"DownloadSeeOther", [](const RecordedRequest& r) { return isObjectRequest(r, "GET"); }, 303,
       "See Other", "elsewhere", failureLine("get", "elsewhere")},
      {"ListingFound", isListRequest, 302, "Found", "", failureLine("list", "302 Found")},
      {"DeletePermanentRedirect",
       [](const RecordedRequest& r) { return isObjectRequest(r, "DELETE"); }, 308,
       "Permanent Redirect", "", failureLine("delete", "308 Permanent Redirect")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStore elsewhere;  // where every Location points
    CycleStore cycle;
    cycle.memory.addBucket("crud-test");
    cycle.fault = [&](const RecordedRequest& request) -> std::optional<Answer> {
      if (!c.matches(request)) return std::nullopt;
      return respond(c.status, c.reason,
                     {{"Location", "http://" + elsewhere.endpoint() + request.target}}, c.body);
    };
    smoketest::BinaryRun run = runSmoke(environmentFor(cycle.store.endpoint()));
    expectContained(run, 1, seconds(5));
    EXPECT_EQ(failureOf(run), c.expected);
    EXPECT_TRUE(elsewhere.requests().empty());
    int matched = 0;
    for (const auto& request : cycle.store.requests()) matched += c.matches(request);
    EXPECT_EQ(matched, 1) << "a redirect is an answer like any other, not retried";
  }
}

TEST(FaultMatrix, CookiesWithOddDomainsAreHandledSafely) {
  CycleStore cycle;
  const std::string host = "127.0.0.1";
  const std::vector<std::string> cookies = {
      "tld=1; Domain=.com",
      "bare-tld=2; Domain=com",
      "foreign=3; Domain=example.com",
      "dotted-ip=4; Domain=.127.0.0.1",
      "partial-ip=5; Domain=0.0.1",
      "localhost=6; Domain=localhost",
      "empty-domain=7; Domain=",
      "dots=8; Domain=...",
      "suffix=9; Domain=co.uk",
      "own-ip=10; Domain=127.0.0.1; Path=/crud-test",
      "host-only=11",
      "=no-name",
      "no-equals",
      "expired=12; Expires=Thu, 01 Jan 1970 00:00:00 GMT",
      "bad-expiry=13; Expires=the day after tomorrow; Max-Age=-5",
      "huge=" + std::string(6000, 'h'),
      "odd-path=14; Path=../../etc",
      "secure-only=15; Secure",
      "control=\x01\x02; Domain=\x7f",
  };
  std::atomic<bool> set{false};
  changeEveryAnswer(cycle, [&](Answer answer, const RecordedRequest&) {
    if (set.exchange(true)) return answer;
    std::string lines;
    for (const auto& cookie : cookies) lines += "Set-Cookie: " + cookie + "\r\n";
    answer.raw = withHeaders(answer.raw, lines);
    return answer;
  });
  smoketest::BinaryRun run = runSmoke(environmentFor(cycle.store.endpoint()));
  expectContained(run, 0);
  auto requests = cycle.store.requests();
  ASSERT_GT(requests.size(), 1u);
  for (const auto& request : requests) {
    SCOPED_TRACE(request.requestLine);
    const std::string cookie = request.header("Cookie");
    for (const char* foreign : {"tld=", "bare-tld=", "foreign=", "localhost=", "suffix=",
                                "partial-ip=", "dots=", "expired=", "huge=", "control="}) {
      EXPECT_EQ(cookie.find(foreign), std::string::npos) << cookie;
    }
    EXPECT_EQ(request.header("Authorization").find("cookie"), std::string::npos);
  }
  // A cookie for the store's own host, without a domain, comes back with the next request.
  EXPECT_NE(requests[1].header("Cookie").find("host-only=11"), std::string::npos)
      << requests[1].header("Cookie");
}

TEST(FaultMatrix, MalformedProxyVariablesFailWithAClearText) {
  struct Case {
    std::string name;  // the variable
    std::string value;
    std::string reason;
    std::string shown = "";  // how the value appears in the text, when not as it is
  };
  const Case cases[] = {
      {"HTTP_PROXY", "::::", "invalid character \":\" in host name"},  // a port after the last ":"
      {"HTTP_PROXY", "http://[bad", "missing ']' in host"},
      {"HTTP_PROXY", "ftp://x", "unsupported proxy scheme \"ftp\""},
      {"http_proxy", "://", "no valid scheme before \"://\""},
      {"HTTP_PROXY", "http://proxy.invalid:99999", "invalid port \":99999\" after host"},
      {"HTTP_PROXY", "http://[::1", "missing ']' in host"},
      {"HTTP_PROXY", "http://[zz::1]:3128", "invalid IPv6 address \"zz::1\""},
      {"HTTP_PROXY", "http://pro xy:3128", "invalid character \" \" in host name"},
      // User information may hold a password: it is never shown.
      {"HTTP_PROXY", "http://user name@proxy:3128", "invalid character in user information",
       "http://***@proxy:3128"},
      {"HTTP_PROXY", "http://proxy\n:3128", "invalid character \"\\n\" in host name"},
  };
  FakeStore store;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + "=" + c.value);
    smoketest::BinaryRun run = runSmoke(environmentFor(store.endpoint(), {{c.name, c.value}}));
    expectContained(run, 1, seconds(3));
    std::string quotedValue =
        c.shown.empty() ? std::regex_replace(c.value, std::regex("\n"), "\\n") : c.shown;
    EXPECT_EQ(run.out, failureLine("ensure_bucket", "Get \"http://" + store.endpoint() +
                                                        "/crud-test/?location=\": invalid proxy "
                                                        "address \"" +
                                                        quotedValue + "\": " + c.reason));
  }
  EXPECT_TRUE(store.requests().empty());
}

// ---------------------------------------------------------------------------------------------
// The client in-process, where a transport limit must be short: a real libcurl transport with a
// 200 ms header limit, virtual retry pauses.

constexpr milliseconds kShortLimit{200};

struct ShortLimitClient {
  smoketest::FakeClock clock;
  smoketest::HalfwayRandom random;
  std::unique_ptr<objectstore::Client> client;

  // A client for endpoint that already holds the region of "crud-test", as after "ensure_bucket":
  // the store's first request is the bucket creation, answered here with 200.
  objectstore::Client& connect(FakeStore& store) {
    store.enqueue(respond(200, "OK"));
    return connect(store.endpoint());
  }
  // The same for a store that answers the creation itself.
  objectstore::Client& connect(const std::string& endpoint) {
    objectstore::TransportLimits limits;
    limits.connectTimeout = milliseconds(2000);
    limits.headerTimeout = kShortLimit;
    objectstore::ClientOptions options;
    options.transport = objectstore::makeCurlTransport(
        limits, [](std::string_view) -> std::optional<std::string> { return std::nullopt; });
    options.clock = &clock;
    options.random = &random;
    options.wallClock = [] { return smoketest::signingTime(); };
    client = objectstore::Client::create(endpoint, {smoketest::kAccessKey, smoketest::kSecretKey},
                                         std::move(options))
                 .value();
    EXPECT_TRUE(client->makeBucket("crud-test", ""));
    return *client;
  }
};

// Reads a download to its end, or to its first failure.
objectstore::Result<std::string> download(objectstore::Client& client, const std::string& key) {
  auto opened = client.getObject("crud-test", key);
  if (!opened) return opened.error();
  std::string bytes;
  char buffer[4096];
  for (;;) {
    auto n = (*opened)->read(buffer, sizeof buffer);
    if (!n) return n.error();
    if (*n == 0) return bytes;
    bytes.append(buffer, *n);
  }
}

// Downloads demo/k.txt expecting the stall error of the short limit, within a bound: the time it
// took.
Clock::duration expectDownloadStalls(objectstore::Client& client) {
  auto start = Clock::now();
  auto bytes = download(client, "demo/k.txt");
  auto took = Clock::now() - start;
  EXPECT_FALSE(bytes.ok()) << "read " << bytes.value().size() << " bytes";
  if (!bytes.ok()) {
    EXPECT_EQ(bytes.error().text(), "read: no data from the store for 200ms");
    EXPECT_EQ(bytes.error().kind(), objectstore::ErrorKind::timeout);
  }
  EXPECT_LT(took, kShortLimit + seconds(2));
  return took;
}

std::string objectHead(std::size_t length) {
  return "HTTP/1.1 200 OK\r\nLast-Modified: " + kLastModified +
         "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

TEST(FaultMatrixInProcess, StoreThatAcceptsAndNeverAnswersTakesTenBoundedAttempts) {
  for (const std::string method : {"HEAD", "GET"}) {
    SCOPED_TRACE(method);
    FakeStore store;
    ShortLimitClient fixture;
    objectstore::Client& client = fixture.connect(store);
    store.setFallback([](const RecordedRequest&) {
      Answer silent;
      silent.noAnswer = true;
      return silent;
    });
    auto start = Clock::now();
    objectstore::Status status = objectstore::ok();
    if (method == "HEAD") {
      status = client.statObject("crud-test", "demo/k.txt");
    } else if (auto bytes = download(client, "demo/k.txt"); !bytes) {
      status = bytes.error();
    }
    auto took = Clock::now() - start;
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text(), (method == "HEAD" ? "Head" : "Get") +
                                         std::string(" \"http://") + store.endpoint() +
                                         "/crud-test/demo/k.txt\": no answer headers from the "
                                         "store within 200ms");
    EXPECT_EQ(status.error().kind(), objectstore::ErrorKind::timeout);
    EXPECT_EQ(store.waitForRequests(11).size(), 11u) << "the creation, then ten attempts";
    EXPECT_EQ(fixture.clock.sleeps.size(), 10u);
    EXPECT_GE(took, 10 * kShortLimit);
    EXPECT_LT(took, 10 * kShortLimit + seconds(3));
  }
}

TEST(FaultMatrixInProcess, StalledDownloadBodyFailsAfterTheLimit) {
  FakeStore store;
  ShortLimitClient fixture;
  objectstore::Client& client = fixture.connect(store);
  Answer stalled;
  stalled.raw = objectHead(256) + std::string(10, 'x');  // then nothing, the connection open
  store.enqueue(stalled);
  EXPECT_GE(expectDownloadStalls(client), kShortLimit);
  EXPECT_EQ(store.requests().size(), 2u) << "a failed body read is not retried";

  // The stalled connection is closed; the client goes on with a new one.
  store.enqueue(respond(200, "OK", {{"Last-Modified", kLastModified}}, "fine"));
  auto next = download(client, "demo/k.txt");
  ASSERT_TRUE(next.ok()) << next.error().text();
  EXPECT_EQ(*next, "fine");
  EXPECT_EQ(store.requests().back().connection, 2);
}

TEST(FaultMatrixInProcess, StalledListingPageFailsAfterTheLimit) {
  FakeStore store;
  ShortLimitClient fixture;
  objectstore::Client& client = fixture.connect(store);
  std::string page = listingPage(0, 3, "");
  Answer stalled;
  stalled.raw = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(page.size()) + "\r\n\r\n" +
                page.substr(0, page.size() / 2);
  store.enqueue(stalled);
  int entries = 0;
  auto start = Clock::now();
  objectstore::Status listed =
      client.listObjects("crud-test", "demo/", [&](const objectstore::ListEntry&) { ++entries; });
  auto took = Clock::now() - start;
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().text(), "read: no data from the store for 200ms");
  EXPECT_EQ(entries, 0);
  EXPECT_GE(took, kShortLimit);
  EXPECT_LT(took, kShortLimit + seconds(2));
}

// Bytes that carry no body (a chunk extension without end) are no progress either.
TEST(FaultMatrixInProcess, EndlessChunkExtensionIsAStall) {
  int requests = 0;
  RawServer server([&](RawServer& self, int fd, const RecordedRequest&) {
    if (++requests == 1) return self.write(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    std::string head = objectHead(0);
    head = std::regex_replace(head, std::regex("Content-Length: 0"), "Transfer-Encoding: chunked");
    if (!self.write(fd, head + "100;ext=")) return false;
    std::string filler(64 * 1024, 'e');
    while (self.write(fd, filler)) {
    }
    return false;
  });
  ShortLimitClient fixture;
  objectstore::Client& client = fixture.connect(server.endpoint());
  expectDownloadStalls(client);
}

TEST(FaultMatrixInProcess, StalledErrorBodyEndsTheOperation) {
  FakeStore store;
  ShortLimitClient fixture;
  objectstore::Client& client = fixture.connect(store);
  Answer stalled;
  stalled.raw = "HTTP/1.1 503 Slow Down\r\nContent-Length: 500\r\n\r\n<Error><Code>Slow";
  store.enqueue(stalled);
  expectDownloadStalls(client);
  EXPECT_EQ(store.requests().size(), 2u);
}

TEST(FaultMatrixInProcess, ASlowButSteadyBodyIsNotAStall) {
  const std::string body(25, 's');
  int requests = 0;
  RawServer server([&](RawServer& self, int fd, const RecordedRequest&) {
    if (++requests == 1) return self.write(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    if (!self.write(fd, objectHead(body.size()))) return false;
    for (char c : body) {  // 0.5 s in all, past twice the 200 ms limit, never near 200 ms silent
      std::this_thread::sleep_for(milliseconds(20));
      if (!self.write(fd, std::string(1, c))) return false;
    }
    return true;
  });
  ShortLimitClient fixture;
  objectstore::Client& client = fixture.connect(server.endpoint());
  auto start = Clock::now();
  auto bytes = download(client, "demo/k.txt");
  ASSERT_TRUE(bytes.ok()) << bytes.error().text();
  EXPECT_EQ(*bytes, body);
  EXPECT_GT(Clock::now() - start, 2 * kShortLimit);
}

// libcurl sends a request once more, on a fresh connection, when a kept-alive one turns out
// closed before any answer: that resend is the same request, not one of the client's attempts.
// A store that closes every reused connection therefore sees two sends per attempt, never more.
TEST(FaultMatrixInProcess, AStoreThatClosesEveryReusedConnectionGetsAtMostTwoSendsPerAttempt) {
  for (const std::string method : {"HEAD", "PUT"}) {
    SCOPED_TRACE(method);
    FakeStore store;
    std::mutex mutex;
    std::set<int> answered;  // the connections that have had their one answer
    store.setFallback([&](const RecordedRequest& request) {
      std::lock_guard lock(mutex);
      if (!answered.insert(request.connection).second) {
        Answer closed;
        closed.closeWithoutAnswer = true;
        return closed;
      }
      return respond(503, "Service Unavailable");
    });
    smoketest::StoreClient fixture;
    fixture.wallTick = seconds(1);  // every attempt is signed at its own second
    store.enqueue(respond(200, "OK"));
    objectstore::Client& client = fixture.connect(store.endpoint());
    ASSERT_TRUE(client.makeBucket("crud-test", ""));

    objectstore::BytesPayload payload(std::string(256, 'p'));
    objectstore::Status status =
        method == "HEAD" ? client.statObject("crud-test", "demo/k.txt")
                         : client.putObject("crud-test", "demo/k.txt", payload, "text/plain");
    ASSERT_FALSE(status);
    EXPECT_EQ(fixture.clock.sleeps.size(), 10u) << "ten attempts";

    std::map<std::string, std::vector<RecordedRequest>> sendsByAttempt;
    const std::vector<RecordedRequest> requests = store.requests();
    for (std::size_t i = 1; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].method, method);
      sendsByAttempt[requests[i].header("X-Amz-Date")].push_back(requests[i]);
    }
    EXPECT_EQ(sendsByAttempt.size(), 10u);
    // A request without a body is sent again on a fresh connection; the upload's framed body
    // cannot rewind, so its attempt fails instead and the next one is signed afresh.
    std::size_t resent = 0;
    for (const auto& [date, sends] : sendsByAttempt) {
      SCOPED_TRACE(date);
      ASSERT_LE(sends.size(), 2u);
      if (sends.size() == 2) {
        ++resent;
        EXPECT_EQ(sends[1].raw, sends[0].raw) << "the resend is the same request, not re-signed";
        EXPECT_NE(sends[1].connection, sends[0].connection);
      }
    }
    if (method == "HEAD") {
      EXPECT_GT(resent, 0u);
    } else {
      EXPECT_EQ(resent, 0u);
    }
  }
}

TEST(FaultMatrixInProcess, TheStallTextNamesTheLimit) {
  using objectstore::curltransport::bodyStallCause;
  EXPECT_EQ(bodyStallCause(objectstore::TransportLimits{}.headerTimeout).text,
            "read: no data from the store for 60s");
  EXPECT_EQ(bodyStallCause(milliseconds(200)).text, "read: no data from the store for 200ms");
  EXPECT_EQ(bodyStallCause(milliseconds(1500)).text, "read: no data from the store for 1500ms");
}

TEST(FaultMatrixInProcess, TheHeaderTimeOutTextNamesTheLimit) {
  using objectstore::curltransport::headerTimeoutCause;
  EXPECT_EQ(headerTimeoutCause(objectstore::TransportLimits{}.headerTimeout).text,
            "no answer headers from the store within 60s");
  EXPECT_EQ(headerTimeoutCause(milliseconds(1500)).text,
            "no answer headers from the store within 1500ms");
}

TEST(FaultMatrixInProcess, ProductionLimitsAreUnchanged) {
  objectstore::TransportLimits limits;
  EXPECT_EQ(limits.connectTimeout, seconds(30));
  EXPECT_EQ(limits.headerTimeout, seconds(60));
}

}  // namespace
