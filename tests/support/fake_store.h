// A scripted S3 store for tests: a loopback HTTP server that records every raw request and
// answers each one from a script, in order.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fakestore {

struct Answer {
  // The bytes sent back verbatim: status line, headers, empty line, body. Build it with
  // respond() or write it by hand for malformed answers.
  std::string raw;
  std::chrono::milliseconds delay{0};  // waited after the request has arrived, before answering
  bool closeWithoutAnswer = false;     // close the connection instead of answering
  bool closeAfterAnswer = false;       // close the connection once the answer is written
  bool noAnswer = false;               // keep the connection open and never answer
  std::size_t dribbleBytes = 0;        // when > 0, write the answer in pieces this large
  std::chrono::milliseconds dribblePause{0};
};

// A well-formed answer with "Content-Length" set from the body (unless headers set it).
Answer respond(int status, std::string_view reason,
               std::vector<std::pair<std::string, std::string>> headers = {},
               std::string body = {});

struct RecordedRequest {
  std::string raw;          // the request exactly as received, body included
  std::string requestLine;  // "GET /crud-test/?location= HTTP/1.1"
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;
  int connection = 0;  // 1 for the first connection accepted, 2 for the next, …

  // The first value of a header, compared without regard to case; empty when absent.
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
};

class FakeStore {
 public:
  // Binds 127.0.0.1 on a port the kernel picks and starts serving at once.
  FakeStore();
  ~FakeStore();
  FakeStore(const FakeStore&) = delete;
  FakeStore& operator=(const FakeStore&) = delete;

  std::uint16_t port() const;
  std::string endpoint() const;  // "127.0.0.1:PORT"

  // Appends answers to the script. A request that finds the script empty gets a 500 answer.
  void enqueue(Answer answer);

  // Stops accepting: later connections are refused. Open ones are closed.
  void stop();

  // Waits (bounded) until n requests have arrived; returns what has arrived by then.
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> waitForRequests(std::size_t n,
                                               std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  int connectionsAccepted() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace fakestore
