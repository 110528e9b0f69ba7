// The libcurl transport against the scripted loopback store: the exact bytes on the wire, the
// answer as received, connection reuse, cookies, time-outs, failure texts and the proxy choice.
#include "storage/test/objectstore/transport.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "storage/test/objectstore/client.h"
#include "storage/test/objectstore/client_options.h"
#include "tests/support/environment.h"
#include "tests/support/fake_store.h"
#include "tests/support/loopback_socket.h"

namespace objectstore {
namespace {

using fakestore::Answer;
using fakestore::FakeStore;
using fakestore::respond;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using smoketest::environmentOf;

// The limits of every test but those of a limit itself: long enough that a busy machine, where
// a fake store's thread may wait its turn for a while, never runs them out.
TransportLimits testLimits() {
  TransportLimits limits;
  limits.connectTimeout = milliseconds(2000);
  limits.headerTimeout = milliseconds(30'000);
  return limits;
}

// The header limit that HeaderTimeOut checks.
constexpr milliseconds kHeaderLimit{200};

// An answer written by hand, sent as it is.
Answer raw(std::string bytes, bool closeAfter = false) {
  Answer answer;
  answer.raw = std::move(bytes);
  answer.closeAfterAnswer = closeAfter;
  return answer;
}

// A one-connection server for what the fake store does not do: it reads one request, writes
// `answer`, waits a moment and then resets the connection.
class ResettingServer {
 public:
  explicit ResettingServer(std::string answer) {
    smoketest::BoundSocket listening = smoketest::bindLoopback(1);
    EXPECT_GE(listening.fd, 0) << "resetting server: " << std::strerror(errno);
    listenFd_ = listening.fd;
    port_ = listening.port;
    thread_ = std::thread([this, answer = std::move(answer)] { serve(answer); });
  }
  ~ResettingServer() {
    thread_.join();
    close(listenFd_);
  }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  void serve(const std::string& answer) {
    pollfd ready{listenFd_, POLLIN, 0};
    if (poll(&ready, 1, 5000) != 1) return;
    int fd = accept(listenFd_, nullptr, nullptr);
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd in{fd, POLLIN, 0};
      if (poll(&in, 1, 5000) != 1) break;
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    if (!answer.empty()) send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    std::this_thread::sleep_for(milliseconds(100));
    linger reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(fd);
  }

  int listenFd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

std::unique_ptr<Transport> directTransport() {
  return makeCurlTransport(testLimits(), environmentOf({}));
}

// What a client makes ready at creation (libcurl's first transfer, the signing key, over TLS the
// context and the certificate decoders) dials nothing. A loopback connect is in the listener's
// queue by the time it returns, so an empty queue after creation shows that none was made.
TEST(TransportTest, ClientCreationDialsNothing) {
  smoketest::BoundSocket listening = smoketest::bindLoopback(8, SOCK_NONBLOCK);
  ASSERT_GE(listening.fd, 0) << std::strerror(errno);
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    ClientOptions options;
    options.tls = tls;
    options.environment = environmentOf({});
    auto created = Client::create("127.0.0.1:" + std::to_string(listening.port),
                                  {"AKIDEXAMPLE", "secret"}, std::move(options));
    ASSERT_TRUE(created) << created.error().text();
    EXPECT_EQ(accept4(listening.fd, nullptr, nullptr, SOCK_CLOEXEC), -1);
    EXPECT_EQ(errno, EAGAIN);
  }
  close(listening.fd);
}

// A request as the client sends it: "Host" first, then the client's own headers.
Request request(std::string method, const std::string& host, const std::string& target,
                Payload* body = nullptr) {
  Request r;
  r.method = std::move(method);
  r.url = "http://" + host + target;
  r.headers.add("Host", host);
  r.headers.add("User-Agent", "s3-smoke-objectstore/test");
  r.headers.add("X-Amz-Date", "20240101T000000Z");
  r.body = body;
  return r;
}

std::string headBytes(const std::string& requestLine, const std::string& host,
                      const std::string& extra = "") {
  return requestLine + "\r\nHost: " + host +
         "\r\nUser-Agent: s3-smoke-objectstore/test\r\nX-Amz-Date: "
         "20240101T000000Z\r\n" +
         extra + "\r\n";
}

Response answerOf(Result<Response> result) {
  EXPECT_TRUE(result.ok()) << result.error().text();
  if (!result.ok()) return Response{};
  return std::move(result).value();
}

std::string readAll(Body& body, std::size_t piece = 16 * 1024) {
  std::string bytes(piece, '\0');
  std::string all;
  for (;;) {
    auto n = body.read(bytes.data(), piece);
    EXPECT_TRUE(n.ok()) << n.error().text();
    if (!n.ok() || *n == 0) return all;
    all.append(bytes.data(), *n);
  }
}

TEST(TransportTest, SendsExactlyTheRequestsBytes) {
  struct Case {
    std::string method;
    std::string body;      // "-" for a request without a body
    std::string expected;  // after the headers of every request
  };
  const Case cases[] = {
      {"GET", "-", ""},
      {"HEAD", "-", ""},
      {"DELETE", "-", ""},
      {"PUT", "-", "Content-Length: 0\r\n"},
      {"PUT", "hello, store", "Content-Length: 12\r\n"},
      {"PUT", std::string(2 << 20, 'z'), "Content-Length: 2097152\r\n"},  // no "Expect"
  };
  FakeStore store;
  auto transport = directTransport();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.body.substr(0, 20));
    store.enqueue(respond(200, "OK"));
    BytesPayload payload(c.body);
    auto answer = answerOf(transport->send(request(
        c.method, store.endpoint(), "/crud-test/demo/a.txt", c.body == "-" ? nullptr : &payload)));
    EXPECT_EQ(answer.statusCode, 200);
    if (answer.body) readAll(*answer.body);
    auto received = store.requests();
    ASSERT_FALSE(received.empty());
    std::string body = c.body == "-" ? "" : c.body;
    EXPECT_EQ(received.back().raw, headBytes(c.method + " /crud-test/demo/a.txt HTTP/1.1",
                                             store.endpoint(), c.expected) +
                                       body);
  }
}

TEST(TransportTest, ReturnsStatusTextAndHeadersAsSent) {
  struct Case {
    std::string raw;
    int code;
    std::string text;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\n", 200, "200 OK"},
      {"HTTP/1.1 503 Slow Down\r\n", 503, "503 Slow Down"},
      {"HTTP/1.1 404\r\n", 404, "404"},
      {"HTTP/1.1 301 Moved Permanently\r\nLocation: http://127.0.0.1:1/elsewhere\r\n", 301,
       "301 Moved Permanently"},
  };
  FakeStore store;
  auto transport = directTransport();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    store.enqueue(
        raw(c.raw + "X-Amz-Request-Id: 1\r\nX-Dup: a\r\nX-Dup: b\r\nContent-Length: 2\r\n\r\nok"));
    auto answer = answerOf(transport->send(request("GET", store.endpoint(), "/crud-test/")));
    EXPECT_EQ(answer.statusCode, c.code);
    EXPECT_EQ(answer.statusText, c.text);
    auto fields = answer.headers.fields();
    if (c.code == 301) fields.erase(fields.begin());  // the Location header
    using Fields = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(
        fields,
        (Fields{
            {"X-Amz-Request-Id", "1"}, {"X-Dup", "a"}, {"X-Dup", "b"}, {"Content-Length", "2"}}));
    EXPECT_EQ(readAll(*answer.body), "ok");
  }
  EXPECT_EQ(store.requests().size(), 4u);  // the redirect was not followed
}

TEST(TransportTest, KeepsTheFinalAnswerAfterInterimOnes) {
  FakeStore store;
  store.enqueue(
      raw("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
          "HTTP/1.1 200 OK\r\nX-Final: yes\r\nContent-Length: 2\r\n\r\nok"));
  auto transport = directTransport();
  auto answer = answerOf(transport->send(request("GET", store.endpoint(), "/crud-test/k")));
  EXPECT_EQ(answer.statusText, "200 OK");
  using Fields = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(answer.headers.fields(), (Fields{{"X-Final", "yes"}, {"Content-Length", "2"}}));
  EXPECT_EQ(readAll(*answer.body), "ok");
}

TEST(TransportTest, StreamsTheBodyInSmallReads) {
  FakeStore store;
  std::string body;
  for (int i = 0; i < 1000; ++i) body += std::to_string(i) + ",";
  Answer answer = respond(200, "OK", {}, body);
  answer.dribbleBytes = 700;
  store.enqueue(answer);
  auto transport = directTransport();
  auto response = answerOf(transport->send(request("GET", store.endpoint(), "/crud-test/k")));
  EXPECT_EQ(readAll(*response.body, 7), body);
}

// The length of a HEAD answer describes the object and is handed on as it came, even when it is
// no number: the client's header check judges it.
TEST(TransportTest, HeadAnswerHasNoBody) {
  for (const char* length : {"1234", "abc", "-1"}) {
    SCOPED_TRACE(length);
    FakeStore store;
    store.enqueue(respond(200, "OK", {{"Content-Length", length}}));
    store.enqueue(respond(200, "OK", {}, "next"));
    auto transport = directTransport();
    auto head = answerOf(transport->send(request("HEAD", store.endpoint(), "/crud-test/k")));
    EXPECT_EQ(head.headers.get("Content-Length"), length);
    EXPECT_EQ(readAll(*head.body), "");
    auto next = answerOf(transport->send(request("GET", store.endpoint(), "/crud-test/k")));
    EXPECT_EQ(readAll(*next.body), "next");
    EXPECT_EQ(store.requests().back().connection, 1);
  }
}

// A request body that gives `bytes` and then fails, or ends early, while claiming `length`.
class BrokenPayload final : public Payload {
 public:
  BrokenPayload(std::string bytes, std::uint64_t length, bool fails)
      : bytes_(std::move(bytes)), length_(length), fails_(fails) {}
  std::uint64_t length() const override { return length_; }
  Result<std::size_t> read(char* buffer, std::size_t size) override {
    if (offset_ == bytes_.size()) {
      if (fails_) return Error::plain("read /data/payload: input/output error");
      return std::size_t{0};
    }
    std::size_t n = std::min(size, bytes_.size() - offset_);
    std::memcpy(buffer, bytes_.data() + offset_, n);
    offset_ += n;
    return n;
  }
  bool canRewind() const override { return false; }
  Status rewind() override { return Error::plain("cannot rewind"); }

 private:
  std::string bytes_;
  std::uint64_t length_;
  bool fails_;
  std::size_t offset_ = 0;
};

TEST(TransportTest, FailingRequestBody) {
  struct Case {
    bool fails;
    std::string cause;
  };
  const Case cases[] = {
      {true, "read /data/payload: input/output error"},
      {false, "request body ended after 3 of 10 bytes"},
  };
  for (const Case& c : cases) {
    FakeStore store;
    BrokenPayload payload("abc", 10, c.fails);
    auto result =
        directTransport()->send(request("PUT", store.endpoint(), "/crud-test/k", &payload));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(),
              "Put \"http://" + store.endpoint() + "/crud-test/k\": " + c.cause);
  }
}

TEST(TransportTest, ReusesTheConnectionUntilTheStoreClosesIt) {
  FakeStore store;
  auto transport = directTransport();
  for (int i = 0; i < 3; ++i) store.enqueue(respond(200, "OK", {}, "body"));
  Answer closing = respond(200, "OK", {}, "last");
  closing.closeAfterAnswer = true;
  store.enqueue(closing);
  store.enqueue(respond(200, "OK"));
  for (int i = 0; i < 5; ++i) {
    auto answer = answerOf(transport->send(request("GET", store.endpoint(), "/crud-test/k")));
    readAll(*answer.body);
  }
  auto received = store.requests();
  ASSERT_EQ(received.size(), 5u);
  std::vector<int> connections;
  for (const auto& r : received) connections.push_back(r.connection);
  EXPECT_EQ(connections, (std::vector<int>{1, 1, 1, 1, 2}));
}

TEST(TransportTest, SendsBackCookiesTheStoreSet) {
  FakeStore store;
  store.enqueue(respond(200, "OK", {{"Set-Cookie", "session=abc; Path=/"}}));
  store.enqueue(respond(200, "OK"));
  auto transport = directTransport();
  for (int i = 0; i < 2; ++i) {
    auto answer = answerOf(transport->send(request("GET", store.endpoint(), "/crud-test/k")));
    readAll(*answer.body);
  }
  auto received = store.requests();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_FALSE(received[0].hasHeader("Cookie"));
  EXPECT_EQ(received[1].header("Cookie"), "session=abc");
  // libcurl writes the cookie right after "Host"; nothing else is added.
  EXPECT_EQ(
      received[1].raw.find("Host: " + store.endpoint() + "\r\nCookie: session=abc\r\nUser-Agent:"),
      std::string("GET /crud-test/k HTTP/1.1\r\n").size());
  EXPECT_EQ(received[1].headers.size(), 4u);
}

// A peer that fails an exchange: its endpoint, and what keeps it in place until the row is done.
struct Peer {
  std::string endpoint;
  std::shared_ptr<void> keep;
};

// A stopped fake store's port on host: nothing listens there.
Peer closedPort(const std::string& host) {
  FakeStore store;
  store.stop();
  return {host + ":" + std::to_string(store.port()), nullptr};
}

// A fake store whose one scripted answer fails the exchange.
Peer storeAnswering(Answer answer) {
  auto store = std::make_shared<FakeStore>();
  store->enqueue(std::move(answer));
  return {store->endpoint(), store};
}

// A listening socket whose accept queue is full drops further connection attempts unanswered.
struct FullBacklog {
  int listening = -1;
  int filler = -1;
  ~FullBacklog() {
    close(filler);
    close(listening);
  }
};

Peer fullBacklog() {
  auto full = std::make_shared<FullBacklog>();
  smoketest::BoundSocket bound = smoketest::bindLoopback(0);
  EXPECT_GE(bound.fd, 0) << std::strerror(errno);
  full->listening = bound.fd;
  sockaddr_in address = smoketest::loopbackAddress(bound.port);
  full->filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(connect(full->filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return {"127.0.0.1:" + std::to_string(bound.port), full};
}

TEST(TransportTest, EachFailedExchangeNamesItsCause) {
  Answer closeAtOnce;
  closeAtOnce.closeWithoutAnswer = true;
  struct Case {
    const char* name;
    std::function<Peer()> peer;
    std::string cause;  // "ENDPOINT" and "URL" stand for the peer's
    ErrorKind kind = ErrorKind::exchange;
  };
  const std::string closed = "Connection closed by foreign host URL. Retry again.";
  const Case cases[] = {
      {"refused", [] { return closedPort("127.0.0.1"); },
       "dial tcp ENDPOINT: connect: connection refused"},
      {"refused over IPv6", [] { return closedPort("[::1]"); },
       "dial tcp ENDPOINT: connect: connection refused"},
      {"connect limit", fullBacklog, "dial tcp ENDPOINT: connect: no answer within 200ms",
       ErrorKind::timeout},
      {"reset before the answer",
       [] {
         auto server = std::make_shared<ResettingServer>("");
         return Peer{server->endpoint(), server};
       },
       closed},
      {"closed without an answer", [&] { return storeAnswering(closeAtOnce); }, closed},
      {"closed within the headers",
       [] { return storeAnswering(raw("HTTP/1.1 200 OK\r\nContent-Le", true)); }, closed},
      {"not HTTP", [] { return storeAnswering(raw("garbage \"line\"\r\n\r\n", true)); },
       "answer is not HTTP, its first line is \"garbage \\\"line\\\"\""},
  };
  TransportLimits limits = testLimits();
  limits.connectTimeout = milliseconds(200);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer = c.peer();
    const std::string url = "http://" + peer.endpoint + "/crud-test/k";
    std::string cause = c.cause;
    for (auto [from, to] : {std::pair{"ENDPOINT", peer.endpoint}, std::pair{"URL", url}}) {
      if (auto at = cause.find(from); at != std::string::npos)
        cause.replace(at, std::strlen(from), to);
    }
    auto start = Clock::now();
    auto result = makeCurlTransport(limits, environmentOf({}))
                      ->send(request("GET", peer.endpoint, "/crud-test/k"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), "Get \"" + url + "\": " + cause);
    EXPECT_EQ(result.error().kind(), c.kind);
    EXPECT_LT(Clock::now() - start, milliseconds(900));
  }
}

// Reads a body in small pieces until a read fails or the body ends: what arrived, and the last
// read's result.
std::pair<std::string, Result<std::size_t>> readToFailure(Body& body) {
  char buffer[64];
  std::string got;
  Result<std::size_t> n = std::size_t{0};
  while ((n = body.read(buffer, sizeof buffer)).ok() && *n > 0) got.append(buffer, *n);
  return {got, n};
}

TEST(TransportTest, ResetDuringTheBody) {
  ResettingServer server("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
  auto transport = directTransport();
  auto answer = answerOf(transport->send(request("GET", server.endpoint(), "/crud-test/k")));
  auto [got, n] = readToFailure(*answer.body);
  EXPECT_EQ(got, "abc");
  ASSERT_FALSE(n.ok());
  const std::string& text = n.error().text();
  EXPECT_TRUE(text.starts_with("reading from " + server.endpoint() + " (local 127.0.0.1:")) << text;
  EXPECT_TRUE(text.ends_with("): connection reset by peer")) << text;
}

TEST(TransportTest, HeaderTimeOut) {
  for (std::string method : {"GET", "PUT"}) {
    SCOPED_TRACE(method);
    FakeStore store;
    Answer silent;
    silent.noAnswer = true;
    store.enqueue(respond(200, "OK"));  // a first exchange, so that the silent one reuses it
    store.enqueue(silent);
    store.enqueue(respond(200, "OK"));
    TransportLimits limits = testLimits();
    limits.headerTimeout = kHeaderLimit;
    auto transport = makeCurlTransport(limits, environmentOf({}));
    answerOf(transport->send(request("GET", store.endpoint(), "/crud-test/k")));
    BytesPayload payload("some body");
    auto start = Clock::now();
    auto result = transport->send(
        request(method, store.endpoint(), "/crud-test/k", method == "PUT" ? &payload : nullptr));
    auto took = Clock::now() - start;
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(),
              (method == "PUT" ? "Put" : "Get") + std::string(" \"http://") + store.endpoint() +
                  "/crud-test/k\": no answer headers from the store within 200ms");
    EXPECT_GE(took, kHeaderLimit);
    EXPECT_LT(took, milliseconds(900));
    // The timed-out connection is dropped; the next request goes out on a new one.
    auto answer = answerOf(transport->send(request("GET", store.endpoint(), "/crud-test/k")));
    EXPECT_EQ(answer.statusCode, 200);
    EXPECT_EQ(store.requests().back().connection, 2);
  }
}

// A request body that hands over one byte at a time, each after a pause.
class SlowPayload final : public Payload {
 public:
  SlowPayload(std::string bytes, milliseconds pause) : bytes_(std::move(bytes)), pause_(pause) {}
  std::uint64_t length() const override { return bytes_.length(); }
  Result<std::size_t> read(char* buffer, std::size_t size) override {
    std::this_thread::sleep_for(pause_);
    return bytes_.read(buffer, std::min<std::size_t>(size, 1));
  }
  bool canRewind() const override { return true; }
  Status rewind() override { return bytes_.rewind(); }

 private:
  BytesPayload bytes_;
  milliseconds pause_;
};

// The answer limit counts from the request's last byte: an upload slower than the limit is not
// cut off while it is still being sent.
TEST(TransportTest, TheAnswerLimitStartsOnceTheRequestIsWritten) {
  FakeStore store;
  store.enqueue(respond(200, "OK"));
  TransportLimits limits = testLimits();
  limits.headerTimeout = kHeaderLimit;
  SlowPayload payload("hello", kHeaderLimit / 2);
  auto start = Clock::now();
  auto answer = answerOf(makeCurlTransport(limits, environmentOf({}))
                             ->send(request("PUT", store.endpoint(), "/crud-test/k", &payload)));
  EXPECT_EQ(answer.statusCode, 200);
  EXPECT_GT(Clock::now() - start, 2 * kHeaderLimit) << "the upload was not slower than the limit";
  EXPECT_EQ(store.requests().at(0).body, "hello");
}

// A kept-alive connection that the store closes on the next request, without a byte of answer:
// libcurl sends the request again on a fresh connection, and the body goes again from its start,
// the answer limit again counted from its last byte (the upload is slower than the limit).
TEST(TransportTest, AnUploadSentAgainOnAFreshConnectionIsRewound) {
  FakeStore store;
  Answer closeAtOnce;
  closeAtOnce.closeWithoutAnswer = true;
  store.enqueue(respond(200, "OK"));
  store.enqueue(closeAtOnce);
  store.enqueue(respond(200, "OK"));
  TransportLimits limits = testLimits();
  limits.headerTimeout = kHeaderLimit;
  auto transport = makeCurlTransport(limits, environmentOf({}));
  readAll(*answerOf(transport->send(request("GET", store.endpoint(), "/crud-test/k"))).body);
  SlowPayload payload("hello", kHeaderLimit / 2);
  auto answer =
      answerOf(transport->send(request("PUT", store.endpoint(), "/crud-test/k", &payload)));
  EXPECT_EQ(answer.statusCode, 200);
  auto received = store.requests();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[1].body, "hello");
  EXPECT_EQ(received[2].body, "hello");
  EXPECT_EQ(received[2].connection, 2);
}

// The run's deadline cuts every wait, whichever limit of the transport's own it is under, and
// the exchange or the body read fails with the deadline's error (no URL: the run, not this
// request, ran out of time). The deadline's length only names it here.
TEST(TransportTest, TheRunsDeadlineEndsEveryWait) {
  constexpr milliseconds kLeft{200};
  enum class Phase { connect, answerHeaders, body };
  for (Phase phase : {Phase::connect, Phase::answerHeaders, Phase::body}) {
    SCOPED_TRACE(static_cast<int>(phase));
    FakeStore store;
    // A listening socket whose accept queue is full leaves a connection attempt unanswered.
    smoketest::BoundSocket full = smoketest::bindLoopback(0);
    ASSERT_GE(full.fd, 0) << std::strerror(errno);
    sockaddr_in address = smoketest::loopbackAddress(full.port);
    int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::string endpoint = store.endpoint();
    if (phase == Phase::connect) {
      endpoint = "127.0.0.1:" + std::to_string(full.port);
    } else if (phase == Phase::answerHeaders) {
      Answer silent;
      silent.noAnswer = true;
      store.enqueue(silent);
    } else {
      Answer stalled = respond(200, "OK", {}, std::string(256, 'b'));
      stalled.dribbleBytes = stalled.raw.size() - 200;  // the headers and a part of the body
      stalled.dribblePause = milliseconds(20'000);
      store.enqueue(stalled);
    }

    TransportLimits limits = testLimits();  // 2 s to connect, 30 s for the answer and the body
    const auto start = Clock::now();
    limits.deadline = RunDeadline{start + kLeft, std::chrono::seconds(1)};
    auto transport = makeCurlTransport(limits, environmentOf({}));
    Result<Response> sent = transport->send(request("GET", endpoint, "/crud-test/k"));
    std::optional<Error> failure;
    if (!sent) {
      failure = sent.error();
    } else {
      char buffer[512];
      for (;;) {
        Result<std::size_t> n = sent->body->read(buffer, sizeof buffer);
        if (!n) failure = n.error();
        if (!n || *n == 0) break;
      }
    }
    const auto took = Clock::now() - start;
    close(filler);
    close(full.fd);
    EXPECT_EQ(sent.ok(), phase == Phase::body);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->text(), "the run's deadline of 1s passed");
    EXPECT_EQ(failure->kind(), ErrorKind::deadline);
    EXPECT_GE(took, kLeft);
    EXPECT_LT(took, milliseconds(900));
  }
}

TEST(TransportTest, LocalhostIsReachedAtOnce) {
  FakeStore store;  // listens on 127.0.0.1 only, so "localhost" may first be tried on ::1
  store.enqueue(respond(200, "OK"));
  store.enqueue(respond(200, "OK"));
  // A first request by address, on a transport of its own, so that the bound measures the name's
  // way alone: under an emulator the first run of the request code takes 126-582 ms.
  EXPECT_EQ(
      answerOf(directTransport()->send(request("GET", store.endpoint(), "/crud-test/"))).statusCode,
      200);
  std::string host = "localhost:" + std::to_string(store.port());
  auto start = Clock::now();
  auto answer = answerOf(directTransport()->send(request("GET", host, "/crud-test/")));
  EXPECT_EQ(answer.statusCode, 200);
  EXPECT_LT(Clock::now() - start, milliseconds(150));
  EXPECT_EQ(store.requests().at(1).header("Host"), host);
}

TEST(TransportTest, BodyShorterThanItsLengthIsUnexpectedEof) {
  FakeStore store;
  store.enqueue(raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true));
  auto transport = directTransport();
  auto answer = answerOf(transport->send(request("GET", store.endpoint(), "/crud-test/k")));
  auto [got, n] = readToFailure(*answer.body);
  EXPECT_EQ(got, "abc");
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().text(), "unexpected EOF");
}

TEST(TransportTest, DroppingABodyMidwayLeavesTheTransportUsable) {
  FakeStore store;
  store.enqueue(respond(200, "OK", {}, std::string(4 << 20, 'x')));
  store.enqueue(respond(200, "OK", {}, "next"));
  auto transport = directTransport();
  {
    auto answer = answerOf(transport->send(request("GET", store.endpoint(), "/crud-test/big")));
    char buffer[100];
    ASSERT_TRUE(answer.body->read(buffer, sizeof buffer).ok());
  }
  auto answer = answerOf(transport->send(request("GET", store.endpoint(), "/crud-test/k")));
  EXPECT_EQ(readAll(*answer.body), "next");
  EXPECT_EQ(store.requests().back().connection, 2);  // the abandoned connection was closed
}

TEST(TransportTest, ABodyLeftOpenIsClosedByTheNextSend) {
  FakeStore store;
  store.enqueue(respond(200, "OK", {}, std::string(1 << 20, 'x')));
  store.enqueue(respond(200, "OK", {}, "next"));
  auto transport = directTransport();
  auto first = answerOf(transport->send(request("GET", store.endpoint(), "/crud-test/big")));
  auto second = answerOf(transport->send(request("GET", store.endpoint(), "/crud-test/k")));
  char buffer[16];
  auto n = first.body->read(buffer, sizeof buffer);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().text(), "read of an answer body that is already closed");
  EXPECT_EQ(readAll(*second.body), "next");
}

long peakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(TransportTest, LargeBodyStreamsWithoutBeingHeld) {
  constexpr std::size_t kSize = 64u << 20, kChunk = 1u << 20;
  std::string bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  bytes.reserve(kSize + kSize / kChunk * 16 + 64);
  char hex[16];
  for (std::size_t at = 0; at < kSize; at += kChunk) {
    std::snprintf(hex, sizeof hex, "%zx\r\n", kChunk);
    bytes += hex;
    for (std::size_t i = 0; i < kChunk; ++i) bytes += static_cast<char>('a' + (at + i) % 26);
    bytes += "\r\n";
  }
  bytes += "0\r\n\r\n";
  FakeStore store;
  store.enqueue(raw(std::move(bytes)));
  // The store writes 64 MiB as fast as it is read; on a busy machine the short test limits could
  // run out between two of its writes, so this test waits as long as the client does.
  auto transport = makeCurlTransport(TransportLimits{}, environmentOf({}));
  auto sent = transport->send(request("GET", store.endpoint(), "/crud-test/big"));
  ASSERT_TRUE(sent.ok()) << sent.error().text();
  Response answer = std::move(sent).value();
  // The store has made its copy of the answer by now.
  [[maybe_unused]] long before = peakResidentKiB();
  std::vector<char> buffer(16 * 1024);
  std::size_t total = 0;
  bool inOrder = true;
  for (;;) {
    auto n = answer.body->read(buffer.data(), buffer.size());
    ASSERT_TRUE(n.ok()) << n.error().text();
    if (*n == 0) break;
    for (std::size_t i = 0; i < *n; ++i)
      inOrder &= buffer[i] == static_cast<char>('a' + (total + i) % 26);
    total += *n;
  }
  EXPECT_EQ(total, kSize);
  EXPECT_TRUE(inOrder);
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's quarantine keeps freed memory resident
  EXPECT_LT(peakResidentKiB() - before, 16 * 1024);  // far less than the 64 MiB that went through
#endif
}

TEST(TransportTest, ReadsTheEnvironmentOnceAtTheFirstRequest) {
  FakeStore store;
  int lookups = 0;
  auto transport =
      makeCurlTransport(testLimits(), [&](std::string_view) -> std::optional<std::string> {
        ++lookups;
        return std::nullopt;
      });
  EXPECT_EQ(lookups, 0);
  for (int i = 0; i < 2; ++i) {
    store.enqueue(respond(200, "OK"));
    answerOf(transport->send(request("GET", store.endpoint(), "/crud-test/k")));
  }
  EXPECT_GT(lookups, 0);
  int afterFirst = lookups;
  store.enqueue(respond(200, "OK"));
  answerOf(transport->send(request("GET", store.endpoint(), "/crud-test/k")));
  EXPECT_EQ(lookups, afterFirst);
}

TEST(TransportTest, ProxyGetsTheRequestInAbsoluteForm) {
  FakeStore proxy;
  proxy.enqueue(respond(200, "OK", {}, "via proxy"));
  auto transport =
      makeCurlTransport(testLimits(), environmentOf({{"HTTP_PROXY", proxy.endpoint()}}));
  auto answer =
      answerOf(transport->send(request("GET", "store.invalid:9000", "/crud-test/?location=")));
  EXPECT_EQ(readAll(*answer.body), "via proxy");
  auto received = proxy.requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].raw,
            headBytes("GET http://store.invalid:9000/crud-test/?location= HTTP/1.1",
                      "store.invalid:9000"));
}

TEST(TransportTest, UnreachableProxy) {
  auto proxy = std::make_unique<FakeStore>();
  std::string endpoint = proxy->endpoint();
  proxy->stop();
  auto transport = makeCurlTransport(testLimits(), environmentOf({{"HTTP_PROXY", endpoint}}));
  auto result = transport->send(request("GET", "store.invalid:9000", "/crud-test/"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(),
            "Get \"http://store.invalid:9000/crud-test/\": connecting to the proxy: dial tcp " +
                endpoint + ": connect: connection refused");
}

TEST(TransportTest, LoopbackAndNoProxyHostsGoDirect) {
  FakeStore proxy, store;
  store.enqueue(respond(200, "OK"));
  auto transport = makeCurlTransport(
      testLimits(),
      environmentOf({{"http_proxy", "http://" + proxy.endpoint()}, {"no_proxy", " .invalid "}}));
  answerOf(transport->send(request("GET", store.endpoint(), "/crud-test/k")));
  EXPECT_EQ(store.requests().size(), 1u);
  auto result = transport->send(request("GET", "store.invalid:9000", "/crud-test/k"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(),
            "Get \"http://store.invalid:9000/crud-test/k\": dial tcp: lookup store.invalid: no "
            "such host");
  EXPECT_TRUE(proxy.requests().empty());
}

TEST(TransportTest, ProxyRefusedInCgiEnvironment) {
  FakeStore proxy, store;
  auto transport = makeCurlTransport(
      testLimits(), environmentOf({{"HTTP_PROXY", proxy.endpoint()}, {"REQUEST_METHOD", "GET"}}));
  for (const std::string& host : {store.endpoint(), std::string("store.invalid:9000")}) {
    auto result = transport->send(request("HEAD", host, "/crud-test/"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), "Head \"http://" + host +
                                         "/crud-test/\": refusing the HTTP_PROXY value in a CGI "
                                         "environment, where a web request can set it with a "
                                         "Proxy header");
  }
  EXPECT_TRUE(proxy.requests().empty());
  EXPECT_TRUE(store.requests().empty());
}

}  // namespace
}  // namespace objectstore
