/*
 * Runs a scripted HTTP/1.1 server on the loopback address, inside TLS if an identity is given, and
 * records what clients send. An acceptor thread starts a worker thread per connection; the worker
 * reads a request, records it, takes the next script entry or the fallback, writes the answer and
 * goes on with the same connection. Script and records are shared by the connections under one
 * mutex. The threads wait through a poll that also watches a wake pipe, which is how stop() gets
 * them to finish before it joins them.
 */
#include "tests/support/fake_store.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "tests/support/loopback_socket.h"

namespace fakestore {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxConnections = 32;     // live connection threads; more wait in the backlog
constexpr std::size_t kMaxHeadBytes = 1 << 20;  // a request head larger than this is dropped
constexpr std::chrono::milliseconds kPollSlice{100};  // re-check the stop flag at least this often
constexpr std::chrono::milliseconds kLingerLimit{500};  // wait for the client's FIN after ours
// Bounds the TLS handshake as a whole; waiting for a request has no such limit.
constexpr std::chrono::milliseconds kHandshakeLimit{5000};
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// Sent when the script has run out and no fallback is set. The zero length frames the answer, so
// the connection stays usable.
constexpr std::string_view kEmptyScriptAnswer =
    "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n";
constexpr Clock::time_point kNever = Clock::time_point::max();

// Folds ASCII letters only, by adding 32 ('A' is 65, 'a' is 97), so the locale has no say. The
// size check comes first because std::equal reads as many characters from b as a has.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) {
             return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
           };
           return lower(x) == lower(y);
         });
}

// The bound is written as a sum so that a needle longer than the haystack gives false instead of
// an unsigned underflow.
bool containsIgnoringCase(std::string_view haystack, std::string_view needle) {
  for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    if (equalsIgnoringCase(haystack.substr(i, needle.size()), needle)) return true;
  }
  return false;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Returns the first match when a name is repeated. The pointer leads into the vector and is valid
// until the headers change.
const std::string* findHeader(const std::vector<std::pair<std::string, std::string>>& headers,
                              std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) return &value;
  }
  return nullptr;
}

// Callers treat stopping as the end of the connection; it also stands for a poll that failed
// outright.
enum class Wait { ready, timedOut, stopping };

// What every blocking call waits on besides its socket: the stop flag and the wake pipe.
struct Stopper {
  int wakeRead = -1;  // becomes readable, for good, when stop() begins
  std::atomic<bool> stopping{false};

  // Waits until fd (ignored when negative) is ready for events, the deadline passes, or stop().
  Wait waitFor(int fd, short events, Clock::time_point deadline) const {
    while (!stopping.load()) {
      auto now = Clock::now();
      if (now >= deadline) return Wait::timedOut;
      // Rounding up keeps a remainder below one millisecond from becoming a zero timeout, which
      // would make the loop spin.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
      // The slice is applied before the narrowing to int: with kNever the remainder is far beyond
      // int, and the minimum brings it down to 100.
      int timeout = static_cast<int>(std::min(left, kPollSlice).count());
      // poll() skips a negative descriptor and reports no events for it, so pause() can wait on
      // the wake pipe alone.
      pollfd fds[2] = {{fd, events, 0}, {wakeRead, POLLIN, 0}};
      int n = poll(fds, 2, timeout);
      if (n < 0 && errno != EINTR) return Wait::stopping;  // cannot wait: treat as the end
      // Looked at before the socket, so that stopping wins when both are ready.
      if (n > 0 && fds[1].revents != 0) return Wait::stopping;
      // Errors and hang-ups count as ready too; the read or write that follows finds out which it
      // was.
      if (n > 0 && fds[0].revents != 0) return Wait::ready;
    }
    return Wait::stopping;
  }

  // Sleeps for length; false when stop() cut it short.
  bool pause(std::chrono::milliseconds length) const {
    return waitFor(-1, 0, Clock::now() + length) == Wait::timedOut;
  }
};

// One accepted connection's socket (inside TLS when ssl is set) and the bytes read from it but
// not yet consumed.
struct Connection {
  const Stopper& stopper;
  int fd;
  std::string buffer;
  SSL* ssl = nullptr;
};

// Waits for what a TLS call asked for; false when the connection cannot go on.
bool waitForTls(Connection& c, int result, Clock::time_point deadline) {
  // The library decides the direction: a TLS read may have to write first, and the reverse. A
  // close by the peer and real errors both end up in the default case.
  switch (SSL_get_error(c.ssl, result)) {
    case SSL_ERROR_WANT_READ:
      return c.stopper.waitFor(c.fd, POLLIN, deadline) == Wait::ready;
    case SSL_ERROR_WANT_WRITE:
      return c.stopper.waitFor(c.fd, POLLOUT, deadline) == Wait::ready;
    default:
      return false;
  }
}

// A context that presents identity; null (with the reason thrown) when the identity is unusable.
SSL_CTX* serverContext(const TlsIdentity& identity) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  // A memory BIO reads the identity's bytes in place, so identity must stay alive until the BIOs
  // are freed below.
  BIO* certificates = BIO_new_mem_buf(identity.certificatePem.data(),
                                      static_cast<int>(identity.certificatePem.size()));
  BIO* key = BIO_new_mem_buf(identity.keyPem.data(), static_cast<int>(identity.keyPem.size()));
  X509* leaf = PEM_read_bio_X509(certificates, nullptr, nullptr, nullptr);
  EVP_PKEY* privateKey = PEM_read_bio_PrivateKey(key, nullptr, nullptr, nullptr);
  // The order matters: the null checks stop the chain before a call could be given a null context,
  // certificate or key.
  bool ready = context != nullptr && leaf != nullptr && privateKey != nullptr &&
               SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1 &&
               SSL_CTX_use_certificate(context, leaf) == 1 &&
               SSL_CTX_use_PrivateKey(context, privateKey) == 1;
  if (ready && identity.maxVersion != 0) {
    // An outdated store: old versions need the lowest security level to be offered at all.
    SSL_CTX_set_security_level(context, 0);
    // A minimum of 0 means the lowest version the library supports, which lifts the TLS 1.2 floor
    // set above.
    ready = SSL_CTX_set_min_proto_version(context, 0) == 1 &&
            SSL_CTX_set_max_proto_version(context, identity.maxVersion) == 1;
  }
  while (ready) {  // the chain after the leaf
    // Reading goes on where the leaf ended, so the PEM text must hold the leaf first and its
    // issuers after it.
    X509* next = PEM_read_bio_X509(certificates, nullptr, nullptr, nullptr);
    if (next == nullptr) break;
    // On success the context owns the certificate, so it is not freed here.
    ready = SSL_CTX_add_extra_chain_cert(context, next) == 1;
  }
  // The loop above ends by failing to read one more certificate, which leaves an error on this
  // thread's queue that could confuse a later TLS call.
  ERR_clear_error();
  // The context keeps its own references to the leaf and the key, so these can go whether or not
  // the setup worked.
  X509_free(leaf);
  EVP_PKEY_free(privateKey);
  BIO_free(certificates);
  BIO_free(key);
  if (!ready) {
    SSL_CTX_free(context);
    throw std::runtime_error("fake store: unusable TLS identity");
  }
  return context;
}

}  // namespace

// Adds a Content-Length unless the caller supplied that header or Transfer-Encoding, so a test can
// send a wrong length or a body it has chunked itself. With no framing header, a three-byte body
// gets "Content-Length: 3" and an empty one gets 0.
Answer respond(int status, std::string_view reason,
               std::vector<std::pair<std::string, std::string>> headers, std::string body) {
  Answer answer;
  std::string& raw = answer.raw;
  raw = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  bool framed = false;
  for (const auto& [name, value] : headers) {
    raw += name + ": " + value + "\r\n";
    framed = framed || equalsIgnoringCase(name, "Content-Length") ||
             equalsIgnoringCase(name, "Transfer-Encoding");
  }
  if (!framed) raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  raw += "\r\n";
  raw += body;
  return answer;
}

// An absent header and an empty one look alike here; hasHeader() tells them apart.
std::string RecordedRequest::header(std::string_view name) const {
  const std::string* value = findHeader(headers, name);
  return value ? *value : std::string();
}

bool RecordedRequest::hasHeader(std::string_view name) const {
  return findHeader(headers, name) != nullptr;
}

// The acceptor and the workers use this object by address, so it must outlive them; stop() joins
// them before the destructor releases what they use.
struct FakeStore::State {
  int listenFd = -1;
  Stopper stopper;
  std::atomic<bool> autoContinue{true};  // read as each request's head is complete
  std::mutex tlsMutex;
  SSL_CTX* tls = nullptr;  // set: every connection speaks TLS; guarded by tlsMutex once serving
  std::atomic<int> handshakes{0};
  int wakeWrite = -1;
  std::uint16_t port = 0;

  mutable std::mutex mutex;  // guards the script, the fallback, the records and the counter
  mutable std::condition_variable arrived;
  std::deque<Responder> script;
  Responder fallback;
  std::vector<RecordedRequest> recorded;
  // Doubles as the source of connection numbers, which therefore start at 1.
  int accepted = 0;

  struct Worker {
    std::thread thread;
    // Shared with the thread itself, which sets it as its last act; the acceptor can then join
    // without a long wait.
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex stopMutex;
  bool stopped = false;
  std::thread acceptor;
  std::list<Worker> workers;  // only the acceptor touches it until stop() has joined the acceptor

  void acceptLoop();
  void serve(int fd, int connection);
  void serveConnection(Connection& c, int connection, bool& graceful);
  bool handshake(Connection& c);
};

namespace {

// Adds at least one byte to the buffer or returns false. There is no deadline, so an idle
// connection waits here until the client closes it or stop() begins.
bool fill(Connection& c) {
  char chunk[65536];
  if (c.ssl != nullptr) {
    for (;;) {
      // Tried before waiting, because the library may already hold decrypted bytes that a poll on
      // the socket would not reveal.
      int n = SSL_read(c.ssl, chunk, sizeof chunk);
      if (n > 0) {
        c.buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
      }
      if (!waitForTls(c, n, kNever)) return false;
    }
  }
  while (c.stopper.waitFor(c.fd, POLLIN, kNever) == Wait::ready) {
    ssize_t n = read(c.fd, chunk, sizeof chunk);
    if (n > 0) {
      c.buffer.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    // Zero is the client's FIN. The listed errors mean that there is nothing to read yet, so the
    // loop waits again.
    if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) return false;
  }
  return false;
}

bool writeAll(Connection& c, std::string_view data) {
  while (c.ssl != nullptr && !data.empty()) {
    // After a wait the same data and length are offered again, as the library requires for a
    // repeated write. Under TLS this loop leaves data empty, so the plain one below is passed
    // over.
    int n = SSL_write(c.ssl, data.data(), static_cast<int>(data.size()));
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
    } else if (!waitForTls(c, n, kNever)) {
      return false;
    }
  }
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a client that has gone into an error instead of a SIGPIPE.
    ssize_t n = send(c.fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (c.stopper.waitFor(c.fd, POLLOUT, kNever) != Wait::ready) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Reads up to and including the next CRLF at or after `at`; npos when the connection ended.
std::size_t lineEnd(Connection& c, std::size_t at) {
  std::size_t end;
  while ((end = c.buffer.find("\r\n", at)) == std::string::npos) {
    // The limit counts from `at`, so body bytes already buffered before this line do not use it
    // up.
    if (c.buffer.size() > at + kMaxHeadBytes || !fill(c)) return std::string::npos;
  }
  return end;
}

// These helpers pass offsets rather than pointers, because fill() may move the buffer when it
// grows.
bool need(Connection& c, std::size_t size) {
  while (c.buffer.size() < size) {
    if (!fill(c)) return false;
  }
  return true;
}

// Decodes a chunked body that starts at `at`; returns the offset just past it, or npos.
std::size_t readChunked(Connection& c, std::size_t at, std::string& body) {
  for (;;) {
    std::size_t end = lineEnd(c, at);
    if (end == std::string::npos) return end;
    std::size_t size = 0;
    auto first = c.buffer.data() + at;
    // Parsing stops at the first character that is not a hex digit, so a chunk extension after the
    // size is ignored; a line with no digit at all is refused.
    auto [ptr, ec] = std::from_chars(first, c.buffer.data() + end, size, 16);
    if (ec != std::errc() || ptr == first) return std::string::npos;
    at = end + 2;
    if (size == 0) break;
    // Waits for the chunk and the CRLF behind it, which is skipped without being compared. For
    // "5\r\nhello\r\n0\r\n\r\n" read from 0, the data starts at 3, the next size line at 10, and
    // the result is 15.
    if (!need(c, at + size + 2)) return std::string::npos;
    body.append(c.buffer, at, size);
    at += size + 2;
  }
  for (;;) {  // trailers, up to the empty line
    std::size_t end = lineEnd(c, at);
    if (end == std::string::npos) return end;
    bool empty = end == at;
    at = end + 2;
    if (empty) return at;
  }
}

// Reads one whole request; false when the connection ended (or stop() began) before it did.
bool readRequest(Connection& c, const std::atomic<bool>& autoContinue, RecordedRequest& request) {
  std::size_t headEnd;
  // The buffer may already hold the next head, left over from the previous read, so it is searched
  // before more is read.
  while ((headEnd = c.buffer.find("\r\n\r\n")) == std::string::npos) {
    if (c.buffer.size() > kMaxHeadBytes || !fill(c)) return false;
  }
  // The two extra bytes keep the CRLF of the last header line, on which the parser's loop relies.
  parseRequestHead(std::string_view(c.buffer.data(), headEnd + 2), request);

  std::size_t bodyStart = headEnd + 4;
  const std::string* encoding = findHeader(request.headers, "Transfer-Encoding");
  const std::string* length = findHeader(request.headers, "Content-Length");
  // Chunked coding takes precedence: Content-Length is then not parsed and size stays 0.
  bool chunked = encoding && containsIgnoringCase(*encoding, "chunked");
  std::size_t size = 0;
  if (!chunked && length) {
    // The whole value must be a number that fits: "12x" or an overflowing length ends the
    // connection, with the request neither recorded nor answered.
    auto [ptr, ec] = std::from_chars(length->data(), length->data() + length->size(), size);
    if (ec != std::errc() || ptr != length->data() + length->size()) return false;
  }
  const std::string* expect = findHeader(request.headers, "Expect");
  // A client that has already sent its full body needs no go-ahead. A chunked body counts as
  // missing, since its end is not known yet.
  bool bodyMissing = chunked || c.buffer.size() < bodyStart + size;
  if (autoContinue.load() && expect && equalsIgnoringCase(*expect, "100-continue") && bodyMissing &&
      !writeAll(c, kContinue)) {
    return false;
  }

  std::size_t end = bodyStart + size;
  if (chunked) {
    end = readChunked(c, bodyStart, request.body);
    if (end == std::string::npos) return false;
  } else {
    if (!need(c, end)) return false;
    request.body = c.buffer.substr(bodyStart, size);
  }
  // raw keeps the chunk framing as it was sent, while body holds the decoded bytes.
  request.raw = c.buffer.substr(0, end);
  // Bytes past the end belong to the next request and stay in the buffer for the next call.
  c.buffer.erase(0, end);
  return true;
}

}  // namespace

// Expects the lines of head, the last included, to end in CRLF, without the empty line that closes
// a head. "GET /a HTTP/1.1" gives the method GET and the target /a. Headers keep their order and
// their duplicates.
void parseRequestHead(std::string_view head, RecordedRequest& request) {
  std::size_t eol = head.find("\r\n");
  request.requestLine = std::string(head.substr(0, eol));
  std::string_view line = request.requestLine;
  std::size_t space = line.find(' ');
  request.method = std::string(line.substr(0, space));
  if (space != std::string_view::npos) {
    std::string_view rest = line.substr(space + 1);
    request.target = std::string(rest.substr(0, rest.find(' ')));
  }
  for (std::size_t at = eol + 2; at < head.size();) {
    std::size_t end = head.find("\r\n", at);
    std::string_view field = head.substr(at, end - at);
    std::size_t colon = field.find(':');
    // A line without a colon is kept as a name with an empty value, so a test can still see it.
    if (colon == std::string_view::npos) {
      request.headers.emplace_back(std::string(field), std::string());
    } else {
      request.headers.emplace_back(std::string(field.substr(0, colon)),
                                   std::string(trim(field.substr(colon + 1))));
    }
    at = end + 2;
  }
}

bool FakeStore::State::handshake(Connection& c) {
  {
    // Keeps setTlsIdentity() from freeing the context between the read of the pointer and
    // SSL_new().
    std::lock_guard lock(tlsMutex);
    c.ssl = SSL_new(tls);  // holds its own reference to the context
  }
  if (c.ssl == nullptr || SSL_set_fd(c.ssl, c.fd) != 1) return false;
  // Fixed once, so that several short waits cannot add up to more than the limit.
  const auto deadline = Clock::now() + kHandshakeLimit;
  for (;;) {
    int result = SSL_accept(c.ssl);
    if (result == 1) {
      handshakes.fetch_add(1);
      return true;
    }
    if (!waitForTls(c, result, deadline)) {
      ERR_clear_error();  // a client that refused the certificate says so with an alert
      return false;
    }
  }
}

// Runs on the connection's own thread and owns fd, which it closes at the end however the exchange
// went.
void FakeStore::State::serve(int fd, int connectionNumber) {
  Connection c{stopper, fd, {}};
  // Cleared by serveConnection() when an answer was withheld or cut short; the socket is then
  // closed at once, with no TLS goodbye and no draining.
  bool graceful = true;
  if (tls != nullptr) {
    // The TLS library writes with write(), not send(MSG_NOSIGNAL): a client gone away must not
    // end the test with SIGPIPE, so this thread takes EPIPE instead.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  }
  if (tls == nullptr || handshake(c)) serveConnection(c, connectionNumber, graceful);
  if (c.ssl != nullptr) {
    if (graceful && !stopper.stopping.load()) SSL_shutdown(c.ssl);  // close_notify, then the FIN
    SSL_free(c.ssl);
  }

  // Close with our FIN first and drain what the client still sends, so that unread input
  // does not turn the close into a reset that could destroy the answer in flight.
  if (graceful && !stopper.stopping.load() && shutdown(fd, SHUT_WR) == 0) {
    // One deadline for the whole drain, so a client that keeps sending cannot hold the thread.
    auto deadline = Clock::now() + kLingerLimit;
    char sink[4096];
    while (stopper.waitFor(fd, POLLIN, deadline) == Wait::ready) {
      ssize_t n = read(fd, sink, sizeof sink);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
    }
  }
  close(fd);
}

void FakeStore::State::serveConnection(Connection& c, int connectionNumber, bool& graceful) {
  const int fd = c.fd;
  for (;;) {
    RecordedRequest request;
    if (!readRequest(c, autoContinue, request)) break;
    request.connection = connectionNumber;
    Responder responder;
    {
      // Taking the script entry and recording the request under one lock keeps the two in the same
      // order, even when several connections send at once.
      std::lock_guard lock(mutex);
      if (!script.empty()) {
        responder = std::move(script.front());
        script.pop_front();
      } else {
        // Copied, not moved, because later requests need it too and setFallback() may replace it
        // meanwhile.
        responder = fallback;
      }
      // Recorded before the answer is made, so a waiting test sees the request even while its
      // answer is delayed.
      recorded.push_back(request);
    }
    arrived.notify_all();

    // Called without the lock, so a responder may use the store's own methods. Responders of
    // different connections can run at the same time and must guard what they share.
    Answer answer = responder ? responder(request) : Answer{std::string(kEmptyScriptAnswer)};
    if (answer.delay.count() > 0 && !stopper.pause(answer.delay)) break;
    // graceful stays true here, so the client sees an orderly end of the connection rather than a
    // reset.
    if (answer.closeWithoutAnswer) break;
    if (answer.noAnswer) {
      // Silent until stop() or until the client gives up; whatever it sends is dropped.
      char sink[4096];
      while (stopper.waitFor(fd, POLLIN, kNever) == Wait::ready) {
        // Reads the socket directly even under TLS, since the bytes are thrown away undecoded.
        ssize_t n = read(fd, sink, sizeof sink);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
      }
      graceful = false;
      break;
    }
    std::string_view raw = answer.raw;
    // Zero dribbleBytes means one piece. With 4, a ten-byte answer goes out as 4, 4 and 2, with a
    // pause after the first two pieces and none after the last.
    std::size_t piece = answer.dribbleBytes > 0 ? answer.dribbleBytes : raw.size();
    bool written = true;
    while (written && !raw.empty()) {
      std::size_t n = std::min(piece, raw.size());
      written = writeAll(c, raw.substr(0, n));
      raw.remove_prefix(n);
      if (written && !raw.empty() && answer.dribblePause.count() > 0) {
        written = stopper.pause(answer.dribblePause);
      }
    }
    // Either the client has gone or stop() began in the middle of the answer.
    if (!written) {
      graceful = false;
      break;
    }
    if (answer.closeAfterAnswer) break;
  }
}

void FakeStore::State::acceptLoop() {
  while (!stopper.stopping.load()) {
    // Finished threads are joined on each pass, which frees their places under kMaxConnections.
    workers.remove_if([](Worker& w) {
      if (!w.done->load()) return false;
      w.thread.join();
      return true;
    });
    if (workers.size() >= kMaxConnections) {
      stopper.pause(std::chrono::milliseconds(10));
      continue;
    }
    // Waits one slice at a time, so finished workers are collected even when nobody connects.
    if (stopper.waitFor(listenFd, POLLIN, Clock::now() + kPollSlice) != Wait::ready) continue;
    // The socket is non-blocking because the code waits in poll(), where stop() can reach it, and
    // not in read() or send().
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      // The connection is still pending in these cases, so the next poll would return at once; the
      // pause keeps the loop from spinning.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        stopper.pause(std::chrono::milliseconds(10));
      }
      continue;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // dribbled pieces go out alone
    int number;
    {
      std::lock_guard lock(mutex);
      number = ++accepted;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
      workers.push_back({std::thread([this, fd, number, done] {
                           serve(fd, number);
                           done->store(true);
                         }),
                         done});
    } catch (const std::system_error&) {
      // No thread took over the socket, so it is closed here. The connection has been counted all
      // the same.
      close(fd);
    }
  }
}

FakeStore::FakeStore() : FakeStore(std::nullopt) {}

FakeStore::FakeStore(std::optional<TlsIdentity> tls) : state_(std::make_unique<State>()) {
  State& s = *state_;
  if (tls) s.tls = serverContext(*tls);
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error(std::string("fake store: pipe: ") + std::strerror(errno));
  }
  s.stopper.wakeRead = wake[0];
  s.wakeWrite = wake[1];
  smoketest::BoundSocket listening = smoketest::bindLoopback(64, SOCK_NONBLOCK);
  if (listening.fd < 0) {
    // Saved first, because the close() calls below may change errno.
    std::string reason = std::strerror(errno);
    close(s.stopper.wakeRead);
    close(s.wakeWrite);
    SSL_CTX_free(s.tls);
    throw std::runtime_error("fake store: cannot listen on 127.0.0.1: " + reason);
  }
  s.listenFd = listening.fd;
  s.port = listening.port;
  // Started last, when the fields it reads are set. s refers to the State on the heap, so the
  // capture outlives the constructor.
  s.acceptor = std::thread([&s] { s.acceptLoop(); });
}

FakeStore::~FakeStore() {
  // Comes first, because the threads still use the pipe and the TLS context until they are joined.
  stop();
  close(state_->stopper.wakeRead);
  close(state_->wakeWrite);
  SSL_CTX_free(state_->tls);
}

int FakeStore::handshakesCompleted() const { return state_->handshakes.load(); }

// The new context is built before the lock is taken, so an unusable identity throws and leaves the
// old one in place. Connections already open keep theirs.
void FakeStore::setTlsIdentity(const TlsIdentity& identity) {
  SSL_CTX* next = serverContext(identity);
  std::lock_guard lock(state_->tlsMutex);
  SSL_CTX_free(state_->tls);
  state_->tls = next;
}

std::uint16_t FakeStore::port() const { return state_->port; }

std::string FakeStore::endpoint() const { return "127.0.0.1:" + std::to_string(state_->port); }

void FakeStore::enqueue(Answer answer) {
  enqueueResponder([answer = std::move(answer)](const RecordedRequest&) { return answer; });
}

void FakeStore::enqueueResponder(Responder responder) {
  std::lock_guard lock(state_->mutex);
  state_->script.push_back(std::move(responder));
}

void FakeStore::setFallback(Responder responder) {
  std::lock_guard lock(state_->mutex);
  state_->fallback = std::move(responder);
}

void FakeStore::setAutoContinue(bool on) { state_->autoContinue.store(on); }

// May be called repeatedly; a second caller waits on stopMutex until the first has finished. The
// acceptor is joined before the workers because it alone adds to their list.
void FakeStore::stop() {
  State& s = *state_;
  std::lock_guard guard(s.stopMutex);
  if (s.stopped) return;
  s.stopped = true;
  {
    std::lock_guard lock(s.mutex);  // so that a waiter cannot miss the flag
    s.stopper.stopping.store(true);
  }
  s.arrived.notify_all();
  char byte = 'x';
  // The byte is not read by anyone, so one write keeps the pipe readable for all the waiting
  // threads.
  [[maybe_unused]] ssize_t ignored = write(s.wakeWrite, &byte, 1);
  if (s.acceptor.joinable()) s.acceptor.join();
  close(s.listenFd);  // the port is closed from here on: connects are refused
  s.listenFd = -1;
  for (auto& worker : s.workers) worker.thread.join();
  s.workers.clear();
}

std::vector<RecordedRequest> FakeStore::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->recorded;
}

// Returns what has been recorded when n is reached, the limit passes or stop() begins, so the
// result may hold fewer than n requests and the caller must check its size.
std::vector<RecordedRequest> FakeStore::waitForRequests(std::size_t n,
                                                        std::chrono::milliseconds limit) const {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  s.arrived.wait_for(lock, limit,
                     [&] { return s.recorded.size() >= n || s.stopper.stopping.load(); });
  return s.recorded;
}

int FakeStore::connectionsAccepted() const {
  std::lock_guard lock(state_->mutex);
  return state_->accepted;
}

}  // namespace fakestore
