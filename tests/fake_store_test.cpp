// The scripted store, driven by a raw socket client so that every byte on the wire is visible.
#include "tests/support/fake_store.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <thread>

#include "tests/support/loopback_socket.h"

namespace {

using fakestore::Answer;
using fakestore::FakeStore;
using fakestore::RecordedRequest;
using fakestore::respond;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A blocking client socket; every read is bounded by poll so that no test can hang.
class Client {
 public:
  explicit Client(std::uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = smoketest::loopbackAddress(port);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      // Saved before close, which may change errno. The descriptor then goes to -1, which
      // connected() and the destructor test.
      error_ = errno;
      close(fd_);
      fd_ = -1;
    }
  }
  ~Client() {
    if (fd_ >= 0) close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return fd_ >= 0; }
  int connectError() const { return error_; }

  // The assertion inside needs a function returning void. When it fails it leaves this function
  // and marks the test failed, but the caller carries on.
  void send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      ASSERT_GT(n, 0) << "send failed: errno " << errno;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Reads until n bytes have come, the peer closes, or the limit passes.
  std::string read(std::size_t n, std::chrono::milliseconds limit = 5s) {
    std::string got;
    auto deadline = Clock::now() + limit;
    // The deadline is fixed once for the whole read, so bytes that arrive slowly do not extend it.
    while (got.size() < n && waitReadable(deadline)) {
      char buffer[4096];
      // No more than the missing bytes are taken, so the start of a following answer stays in the
      // socket for the next read. The tests that keep a connection alive rely on this.
      ssize_t r = ::recv(fd_, buffer, std::min(sizeof buffer, n - got.size()), 0);
      // A reset gives -1 and an orderly close 0, and both mark the peer as gone. A timeout ends
      // the loop without the mark.
      if (r <= 0) {
        closed_ = true;
        break;
      }
      got.append(buffer, static_cast<std::size_t>(r));
    }
    return got;
  }

  // Reads until the peer closes (or resets) or the limit passes; closedByPeer() tells which.
  std::string readToEnd(std::chrono::milliseconds limit = 5s) {
    // npos is the largest size there is, so the byte count is not reached in practice, and a close
    // or the limit ends the read.
    return read(std::string::npos, limit);
  }
  bool closedByPeer() const { return closed_; }

  // True when nothing at all arrives (not even a close) within the period.
  bool silentFor(std::chrono::milliseconds period) {
    pollfd p{fd_, POLLIN, 0};
    // Poll returns 0 when the time runs out with no event. A close makes the socket readable, so
    // it breaks the silence just as data would.
    return poll(&p, 1, static_cast<int>(period.count())) == 0;
  }

 private:
  bool waitReadable(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // A remainder under one millisecond is cut to 0 and counts as past the deadline. The check
    // also keeps a negative timeout, which means wait without end, away from poll.
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(left.count())) > 0;
  }

  int fd_ = -1;
  int error_ = 0;
  bool closed_ = false;
};

std::string get(std::string_view target) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// A Content-Length is added unless the given headers already settle the length, by a
// Content-Length in whatever case or by a Transfer-Encoding. In the chunked case the body is
// passed on as it is, so the caller writes the chunk framing. An empty body still gets a length of
// 0, which lets a client on a kept-alive connection see where the answer ends.
TEST(FakeStoreTest, RespondFramesTheBodyUnlessTheHeadersDo) {
  EXPECT_EQ(respond(200, "OK", {{"ETag", "\"abc\""}}, "hello").raw,
            "HTTP/1.1 200 OK\r\nETag: \"abc\"\r\nContent-Length: 5\r\n\r\nhello");
  // An answer to HEAD: the length of the object, no body.
  EXPECT_EQ(respond(200, "OK", {{"content-length", "42"}}).raw,
            "HTTP/1.1 200 OK\r\ncontent-length: 42\r\n\r\n");
  EXPECT_EQ(respond(200, "OK", {{"Transfer-Encoding", "chunked"}}, "0\r\n\r\n").raw,
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n");
  EXPECT_EQ(respond(204, "No Content").raw, "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n");
}

TEST(FakeStoreTest, AnswersByteForByteAndRecordsTheRawRequest) {
  FakeStore store;
  EXPECT_EQ(store.endpoint(), "127.0.0.1:" + std::to_string(store.port()));
  Answer answer = respond(200, "OK", {{"ETag", "\"e1\""}, {"x-amz-request-id", "R1"}}, "done");
  // Without the close, readToEnd would sit out its five seconds and closedByPeer() would be false.
  answer.closeAfterAnswer = true;
  store.enqueue(answer);

  const std::string request =
      "PUT /crud-test/key%20one?x=1 HTTP/1.1\r\n"
      "Host: 127.0.0.1\r\n"
      "x-amz-content-sha256:   UNSIGNED-PAYLOAD  \r\n"
      "X-Amz-Meta-A: 1\r\n"
      "x-amz-meta-a: 2\r\n"
      "Content-Length: 11\r\n"
      "\r\n"
      "hello\r\nworld";  // 12 bytes: the last one is not part of this request
  Client client(store.port());
  ASSERT_TRUE(client.connected());
  // Forty bytes end just after the H of "Host", so the store has to join the pieces before it can
  // parse the header.
  client.send(request.substr(0, 40));
  std::this_thread::sleep_for(20ms);  // the request arrives in pieces
  client.send(request.substr(40));

  EXPECT_EQ(client.readToEnd(), answer.raw);
  EXPECT_TRUE(client.closedByPeer());
  auto requests = store.waitForRequests(1);
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& r = requests[0];
  // The final d lies beyond the stated 11 bytes and belongs to neither the raw request nor the
  // body. The CRLF within the body shows that the length, not a line end, decides where it stops.
  EXPECT_EQ(r.raw, request.substr(0, request.size() - 1));
  EXPECT_EQ(r.requestLine, "PUT /crud-test/key%20one?x=1 HTTP/1.1");
  EXPECT_EQ(r.method, "PUT");
  EXPECT_EQ(r.target, "/crud-test/key%20one?x=1");
  std::vector<std::pair<std::string, std::string>> headers = {
      {"Host", "127.0.0.1"},
      {"x-amz-content-sha256", "UNSIGNED-PAYLOAD"},
      {"X-Amz-Meta-A", "1"},
      {"x-amz-meta-a", "2"},
      {"Content-Length", "11"}};
  // Headers keep their order, spelling and repeats; just the blanks around a value are dropped.
  EXPECT_EQ(r.headers, headers);
  EXPECT_EQ(r.body, "hello\r\nworl");
  EXPECT_EQ(r.connection, 1);
  // Lookup ignores case and takes the first match: X-Amz-Meta-A with "1" wins over the later
  // header spelled exactly as asked.
  EXPECT_EQ(r.header("x-amz-meta-a"), "1");
  EXPECT_EQ(r.header("content-length"), "11");
  EXPECT_TRUE(r.hasHeader("HOST"));
  EXPECT_FALSE(r.hasHeader("Authorization"));
  // A missing header reads as empty text, so hasHeader is needed to tell it from one sent with an
  // empty value.
  EXPECT_EQ(r.header("Authorization"), "");
  EXPECT_EQ(store.connectionsAccepted(), 1);
}

// The connections share one script, and an answer goes to whichever request comes next, so the
// third goes to the second connection and the fourth back to the first. Reading each answer in
// full before the next request is sent fixes that order.
TEST(FakeStoreTest, KeepsConnectionsAliveAndNumbersThemInAcceptOrder) {
  FakeStore store;
  Answer first = respond(200, "OK", {}, "one");
  Answer second = respond(404, "Not Found", {{"Content-Type", "application/xml"}}, "<Error/>");
  Answer third = respond(200, "OK", {}, "three");
  Answer fourth = respond(200, "OK", {}, "four");
  store.enqueue(first);
  store.enqueue(second);
  store.enqueue(third);
  store.enqueue(fourth);

  Client a(store.port());
  ASSERT_TRUE(a.connected());
  a.send(get("/1"));
  // Read by exact length, because the connection stays open and no close marks the end.
  EXPECT_EQ(a.read(first.raw.size()), first.raw);
  a.send(get("/2"));
  EXPECT_EQ(a.read(second.raw.size()), second.raw);

  // A second connection is served while the first stays open and idle.
  Client b(store.port());
  ASSERT_TRUE(b.connected());
  b.send(get("/3"));
  EXPECT_EQ(b.read(third.raw.size()), third.raw);
  a.send(get("/4"));
  EXPECT_EQ(a.read(fourth.raw.size()), fourth.raw);

  auto requests = store.waitForRequests(4);
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].target, "/1");
  EXPECT_EQ(requests[0].connection, 1);
  EXPECT_EQ(requests[1].target, "/2");
  EXPECT_EQ(requests[1].connection, 1);
  EXPECT_EQ(requests[2].target, "/3");
  EXPECT_EQ(requests[2].connection, 2);
  EXPECT_EQ(requests[3].target, "/4");
  EXPECT_EQ(requests[3].connection, 1);
  EXPECT_EQ(store.connectionsAccepted(), 2);
  EXPECT_TRUE(a.silentFor(50ms));  // still open: no close after a kept-alive answer
}

// Both requests leave in one send, so the store has to keep the bytes after the first and parse
// the second from them. The raw text recorded for DELETE must hold nothing of the GET before it.
TEST(FakeStoreTest, AnswersPipelinedRequestsInOrder) {
  FakeStore store;
  Answer first = respond(200, "OK", {}, "a");
  Answer second = respond(200, "OK", {}, "bb");
  store.enqueue(first);
  store.enqueue(second);
  Client client(store.port());
  client.send(get("/a") + "DELETE /b HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(client.read(first.raw.size() + second.raw.size()), first.raw + second.raw);
  auto requests = store.waitForRequests(2);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "DELETE");
  EXPECT_EQ(requests[1].raw, "DELETE /b HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
}

// With neither a scripted answer nor a fallback, the client still gets a reply and does not wait,
// and the request is recorded.
TEST(FakeStoreTest, AnEmptyScriptAnswers500) {
  FakeStore store;
  Client client(store.port());
  client.send(get("/"));
  const std::string expected = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n";
  EXPECT_EQ(client.read(expected.size()), expected);
  EXPECT_EQ(store.waitForRequests(1).size(), 1u);
}

// The queued responder serves the first request and is used up; the fallback then takes the
// second. Echoing the body in one and the target in the other shows which of them answered.
TEST(FakeStoreTest, ResponderAndFallbackSeeTheRequest) {
  FakeStore store;
  store.enqueueResponder([](const RecordedRequest& r) { return respond(200, "OK", {}, r.body); });
  store.setFallback([](const RecordedRequest& r) { return respond(418, "Teapot", {}, r.target); });
  Client client(store.port());
  client.send("POST /echo HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc");
  std::string echo = respond(200, "OK", {}, "abc").raw;
  EXPECT_EQ(client.read(echo.size()), echo);
  client.send(get("/later"));
  std::string fallback = respond(418, "Teapot", {}, "/later").raw;
  EXPECT_EQ(client.read(fallback.size()), fallback);
}

// The request is still read and recorded before the close. Empty text alone would also come from a
// timeout, so closedByPeer() is what proves the hang-up.
TEST(FakeStoreTest, CloseWithoutAnswerClosesWithNoBytes) {
  FakeStore store;
  Answer hangUp;
  hangUp.closeWithoutAnswer = true;
  store.enqueue(hangUp);
  Client client(store.port());
  client.send(get("/"));
  EXPECT_EQ(client.readToEnd(), "");
  EXPECT_TRUE(client.closedByPeer());
  EXPECT_EQ(store.waitForRequests(1).size(), 1u);
}

TEST(FakeStoreTest, WaitsTheDelayBeforeAnswering) {
  FakeStore store;
  Answer late = respond(200, "OK", {}, "late");
  late.delay = 300ms;
  store.enqueue(late);
  Client client(store.port());
  // Taken before the send, so the measured time includes the whole delay. The bound below is 290
  // ms for a delay of 300, which leaves 10 ms of slack.
  auto sent = Clock::now();
  client.send(get("/"));
  EXPECT_EQ(client.read(late.raw.size()), late.raw);
  // The delay counts from the request's arrival, which is after the send: never earlier.
  EXPECT_GE(Clock::now() - sent, 290ms);
}

// The body alone makes 43 pieces of seven bytes, the last holding six. With a pause of 1 ms the
// whole answer stays well within the five-second limit of the read.
TEST(FakeStoreTest, DribblesTheSameBytes) {
  FakeStore store;
  std::string body;
  for (int i = 0; i < 300; ++i) body += static_cast<char>('a' + i % 26);
  Answer slow = respond(200, "OK", {{"x-amz-request-id", "D"}}, body);
  slow.dribbleBytes = 7;
  slow.dribblePause = 1ms;
  slow.closeAfterAnswer = true;
  store.enqueue(slow);
  Client client(store.port());
  client.send(get("/"));
  EXPECT_EQ(client.readToEnd(), slow.raw);
  EXPECT_TRUE(client.closedByPeer());
}

TEST(FakeStoreTest, NoAnswerStaysSilentAndTheDestructorReturnsPromptly) {
  // Held by pointer so that the test can destroy the store while the client is still connected.
  auto store = std::make_unique<FakeStore>();
  Answer never;
  never.noAnswer = true;
  store->enqueue(never);
  Client client(store->port());
  client.send(get("/"));
  // Waiting for the record makes sure that the request was taken in before the silence is measured
  // and the store destroyed.
  ASSERT_EQ(store->waitForRequests(1).size(), 1u);
  EXPECT_TRUE(client.silentFor(200ms));

  auto start = Clock::now();
  store.reset();
  // The destructor must not wait for the client to leave, which here it does not do until the test
  // ends. The reads after it show that the open connection was closed from the store's side.
  EXPECT_LT(Clock::now() - start, 1s);
  EXPECT_EQ(client.readToEnd(1s), "");
  EXPECT_TRUE(client.closedByPeer());
}

TEST(FakeStoreTest, StopRefusesLaterConnectionsAndClosesOpenOnes) {
  FakeStore store;
  Client open(store.port());
  ASSERT_TRUE(open.connected());
  store.stop();
  EXPECT_EQ(open.readToEnd(1s), "");
  EXPECT_TRUE(open.closedByPeer());
  Client late(store.port());
  EXPECT_FALSE(late.connected());
  // Refused, not merely closed after being accepted: nothing listens on the port any more.
  EXPECT_EQ(late.connectError(), ECONNREFUSED);
  store.stop();  // a second stop, and the destructor after it, are harmless
  // The wait asks for a request that cannot come after the stop, and its five seconds should not
  // be spent.
  EXPECT_TRUE(store.waitForRequests(1, 5s).empty());  // returns at once once stopped
}

// The two chunks, 5 and 6 bytes long, join to "hello world". The chunk extension and the trailer
// stay out of the body but remain in the raw text, which equals what was sent byte for byte.
TEST(FakeStoreTest, DecodesAChunkedBodyAndKeepsTheRawFraming) {
  FakeStore store;
  store.enqueue(respond(200, "OK"));
  const std::string request =
      "PUT /k HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\nx-trailer: t\r\n\r\n";
  Client client(store.port());
  client.send(request);
  auto requests = store.waitForRequests(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, "hello world");
  EXPECT_EQ(requests[0].raw, request);
}

// The body is held back until the interim answer arrives, so a store that waited for the body
// first would let the read run into its limit.
TEST(FakeStoreTest, AnswersExpectContinueBeforeTheBody) {
  FakeStore store;
  Answer ok = respond(200, "OK");
  store.enqueue(ok);
  store.enqueue(ok);
  const std::string head = "PUT /k HTTP/1.1\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n";
  Client client(store.port());
  client.send(head);
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
  EXPECT_EQ(client.read(interim.size()), interim);
  client.send("body");
  EXPECT_EQ(client.read(ok.raw.size()), ok.raw);

  // Switched off after the first exchange is complete, so it applies to the second request on the
  // same connection. The store then keeps silent but still accepts the body and answers.
  store.setAutoContinue(false);
  client.send(head);
  EXPECT_TRUE(client.silentFor(100ms));
  client.send("body");
  EXPECT_EQ(client.read(ok.raw.size()), ok.raw);
  auto requests = store.waitForRequests(2);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].raw, head + "body");
  EXPECT_EQ(requests[1].raw, head + "body");
}

TEST(FakeStoreTest, ServesManyConnectionsAtOnceAndIgnoresTruncatedRequests) {
  FakeStore store;
  // Nothing is queued, so the fallback answers these requests, and sending back the target lets
  // each client check that it got its own answer.
  store.setFallback([](const RecordedRequest& r) { return respond(200, "OK", {}, r.target); });
  {
    // Three of the ten promised bytes are sent, and the end of the scope closes the socket.
    Client truncated(store.port());
    truncated.send("GET /cut HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
  }
  std::vector<std::unique_ptr<Client>> clients;
  // The clients are all opened before the first one sends, so the store has twenty connections
  // open together. Client cannot be copied, hence the pointers.
  for (int i = 0; i < 20; ++i) clients.push_back(std::make_unique<Client>(store.port()));
  for (int i = 0; i < 20; ++i) clients[i]->send(get("/" + std::to_string(i)));
  for (int i = 0; i < 20; ++i) {
    std::string expected = respond(200, "OK", {}, "/" + std::to_string(i)).raw;
    EXPECT_EQ(clients[i]->read(expected.size()), expected);
  }
  EXPECT_EQ(store.waitForRequests(20).size(), 20u);
  // The cut-off client counts as a connection, which makes 21, but not among the twenty requests.
  EXPECT_EQ(store.connectionsAccepted(), 21);
}

}  // namespace
