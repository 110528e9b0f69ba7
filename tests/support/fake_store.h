// A scripted S3 store for tests: a loopback HTTP server (or HTTPS server, with a TLS identity)
// that records every raw request and answers each one from a script, in order.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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

// Fills the request line, method, target and headers of request from head: the bytes of a
// request up to and including the CR LF of its last header line.
void parseRequestHead(std::string_view head, RecordedRequest& request);

// What an HTTPS fake store presents: its certificate (followed by any intermediate ones) and its
// private key, PEM.
struct TlsIdentity {
  std::string certificatePem;
  std::string keyPem;
  // When set, the newest protocol version the store speaks (TLS1_1_VERSION: an outdated store).
  int maxVersion = 0;
};

// Computes an answer from the request it answers, for scripts that echo or count.
using Responder = std::function<Answer(const RecordedRequest&)>;

// All blocking is bounded: every wait polls a stop signal, so stop() and the destructor return
// promptly whatever the script or the client is doing. Sockets are close-on-exec, so a child
// process cannot keep the port open.
class FakeStore {
 public:
  // Binds 127.0.0.1 on a port the kernel picks and starts serving at once: plain HTTP, or TLS
  // (1.2 or newer) with the identity given. Every request is recorded as it arrived inside TLS.
  FakeStore();
  explicit FakeStore(std::optional<TlsIdentity> tls);
  ~FakeStore();
  FakeStore(const FakeStore&) = delete;
  FakeStore& operator=(const FakeStore&) = delete;

  std::uint16_t port() const;
  std::string endpoint() const;  // "127.0.0.1:PORT"

  // Appends answers to the script. A request that finds the script empty gets a 500 answer.
  void enqueue(Answer answer);
  // Appends a script entry computed from its request when that request arrives.
  void enqueueResponder(Responder responder);
  // Answers requests that find the script empty, instead of the 500 answer. It runs on the
  // server's connection threads, possibly several at once.
  void setFallback(Responder responder);
  // When on (the default), a request carrying "Expect: 100-continue" gets "HTTP/1.1 100
  // Continue" before its body is read, as a real store does; the scripted answer follows.
  void setAutoContinue(bool on);

  // Connections accepted from now on present this identity (a TLS store only): a test can turn a
  // store's certificate bad between two connections of one run. Safe from a Responder.
  void setTlsIdentity(const TlsIdentity& identity);

  // Stops accepting: later connections are refused (the port is closed when this returns).
  // Open ones are closed and every server thread is joined. Idempotent; not from a Responder.
  void stop();

  // Waits (bounded) until n requests have arrived; returns what has arrived by then.
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> waitForRequests(
      std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  int connectionsAccepted() const;
  // TLS handshakes that completed; a client that refused the certificate completes none.
  int handshakesCompleted() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace fakestore
