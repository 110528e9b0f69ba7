// bench/fake-store: the tests' in-memory S3 (tests/support/memory_store) served on 127.0.0.1
// with no delay, recording for every request the server's own time: from the arrival of the
// request's last byte to the return of the write that sent the answer's last byte. Arrivals are
// the kernel's receive timestamps of the segments (SO_TIMESTAMPING), so the server's own wake-up
// and thread start count as the store's time, not as the client's.
//
//   fake-store [--port N] [--bucket NAME]... [--stdin-lifeline] [--tls CERT KEY]
//
// Prints the port on its first line of standard output once it listens, then serves until
// SIGTERM or SIGINT (or until its standard input closes, when --stdin-lifeline is given).
// With --tls (PEM files), it also serves TLS on a second port, printed on the second line, with
// TLS done in this process (libssl): each handshake flight the store answers is recorded as
// method "TLS", from the arrival of the client's flight to the return of the write of its own,
// so that the handshake's server side counts as the store's time, as a request's does.
// Control requests (never recorded):
//   GET /__bench/times   the records since the last fetch, one tab-separated line each:
//                        seq conn method target status first_ns last_in_ns done_ns
//                        (CLOCK_MONOTONIC nanoseconds), and forgets them
//   GET /__bench/ping    200, empty
//
// A plain (not aws-chunked) PutObject, as curl sends it, is stored as sent: the body is framed
// as one aws-chunked chunk before the memory store sees it. Everything else is the memory
// store's answer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/fake_store.h"
#include "tests/support/memory_store.h"

namespace {

std::atomic<bool> stopping{false};
int wakePipe[2] = {-1, -1};

void onSignal(int) {
  stopping.store(true);
  char byte = 'x';
  [[maybe_unused]] ssize_t ignored = write(wakePipe[1], &byte, 1);
}

std::int64_t monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::int64_t realtimeNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Kernel timestamps are CLOCK_REALTIME; the records are CLOCK_MONOTONIC, as the client's are.
std::int64_t toMonotonic(std::int64_t realtime) {
  const std::int64_t before = monotonicNs();
  const std::int64_t offset = realtimeNs() - (before + monotonicNs()) / 2;
  return realtime - offset;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

struct Record {
  int connection;
  std::string method;
  std::string target;
  int status;
  std::int64_t firstNs;   // the read that brought the request's first byte returned
  std::int64_t lastInNs;  // the read that brought its last byte returned
  std::int64_t doneNs;    // the write of the answer's last byte returned
};

std::mutex recordsMutex;
std::vector<Record> records;
std::uint64_t sequence = 0;

fakestore::MemoryStore memory;

// One connection's socket and the bytes read but not yet consumed, with the time of each read.
// Over TLS, the socket's bytes go through memory BIOs, so that every read from the socket is
// still one recvmsg with its kernel timestamp.
struct Connection {
  int fd;
  std::string buffer;
  std::int64_t lastReadNs = 0;
  std::int64_t firstByteNs = 0;  // when the first byte of the pending request arrived
  SSL* tls = nullptr;            // null over plain HTTP
};

// Reads what the socket has into chunk (waiting for it, or the stop signal) and stamps its
// arrival in c.lastReadNs; the byte count, or 0 when the connection ended or the server stops.
std::size_t receive(Connection& c, char* chunk, std::size_t capacity) {
  for (;;) {
    if (stopping.load()) return false;
    pollfd fds[2] = {{c.fd, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
    int n = poll(fds, 2, 1000);
    if (n < 0 && errno != EINTR) return false;
    if (n <= 0) continue;
    if (fds[1].revents != 0) return false;
    alignas(cmsghdr) char control[256];
    iovec io{chunk, capacity};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got = recvmsg(c.fd, &message, 0);
    if (got > 0) {
      // The arrival of the last segment read, else (no timestamp) the end of the read.
      c.lastReadNs = monotonicNs();
      for (cmsghdr* cm = CMSG_FIRSTHDR(&message); cm != nullptr; cm = CMSG_NXTHDR(&message, cm)) {
        if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_TIMESTAMPING) {
          scm_timestamping stamps{};
          std::memcpy(&stamps, CMSG_DATA(cm), sizeof stamps);
          if (stamps.ts[0].tv_sec != 0) {
            c.lastReadNs =
                toMonotonic(static_cast<std::int64_t>(stamps.ts[0].tv_sec) * 1'000'000'000 +
                            stamps.ts[0].tv_nsec);
          }
        }
      }
      return static_cast<std::size_t>(got);
    }
    if (got == 0) return 0;
    if (errno != EINTR && errno != EAGAIN) return 0;
  }
}

bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

// Sends what TLS has written into the connection's outgoing BIO.
bool flushTls(Connection& c) {
  BIO* out = SSL_get_wbio(c.tls);
  char* pending = nullptr;
  const long size = BIO_get_mem_data(out, &pending);
  const bool sent = size <= 0 || sendAll(c.fd, std::string_view(pending, size));
  (void)BIO_reset(out);
  return sent;
}

// Feeds the socket's next bytes to TLS; false when the connection ended.
bool receiveTls(Connection& c) {
  char chunk[65536];
  const std::size_t got = receive(c, chunk, sizeof chunk);
  return got > 0 && BIO_write(SSL_get_rbio(c.tls), chunk, static_cast<int>(got)) > 0;
}

void record(Record r) {
  std::lock_guard lock(recordsMutex);
  records.push_back(std::move(r));
}

// The server's side of the handshake; each flight it answers is a "TLS" record.
bool handshake(Connection& c, int connection) {
  for (;;) {
    const int done = SSL_do_handshake(c.tls);
    if (BIO_ctrl_pending(SSL_get_wbio(c.tls)) > 0) {
      if (!flushTls(c)) return false;
      record({connection, "TLS", "handshake", 0, c.lastReadNs, c.lastReadNs, monotonicNs()});
    }
    if (done == 1) return true;
    if (SSL_get_error(c.tls, done) != SSL_ERROR_WANT_READ || !receiveTls(c)) return false;
  }
}

// Waits for input (or the stop signal); false when the connection ended or the server stops.
bool fill(Connection& c) {
  char chunk[65536];
  for (;;) {
    std::size_t got = 0;
    if (c.tls == nullptr) {
      got = receive(c, chunk, sizeof chunk);
      if (got == 0) return false;
    } else {
      const int read = SSL_read(c.tls, chunk, sizeof chunk);
      if (read <= 0) {
        if (SSL_get_error(c.tls, read) != SSL_ERROR_WANT_READ || !flushTls(c) || !receiveTls(c)) {
          return false;
        }
        continue;
      }
      got = static_cast<std::size_t>(read);
    }
    if (c.buffer.empty()) c.firstByteNs = c.lastReadNs;
    c.buffer.append(chunk, got);
    return true;
  }
}

bool writeAll(Connection& c, std::string_view data) {
  if (c.tls == nullptr) return sendAll(c.fd, data);
  return SSL_write(c.tls, data.data(), static_cast<int>(data.size())) > 0 && flushTls(c);
}

int statusOf(std::string_view raw) {
  int status = 0;
  if (raw.size() > 12) std::from_chars(raw.data() + 9, raw.data() + 12, status);
  return status;
}

std::string controlAnswer(std::string_view target) {
  if (target == "/__bench/times") {
    std::vector<Record> taken;
    {
      std::lock_guard lock(recordsMutex);
      taken.swap(records);
    }
    std::string body;
    for (const Record& r : taken) {
      body += std::to_string(++sequence) + "\t" + std::to_string(r.connection) + "\t" + r.method +
              "\t" + r.target + "\t" + std::to_string(r.status) + "\t" + std::to_string(r.firstNs) +
              "\t" + std::to_string(r.lastInNs) + "\t" + std::to_string(r.doneNs) + "\n";
    }
    return fakestore::respond(200, "OK", {{"Content-Type", "text/plain"}}, body).raw;
  }
  if (target == "/__bench/ping") return fakestore::respond(200, "OK").raw;
  return fakestore::respond(404, "Not Found").raw;
}

// Reads the next whole request into request; false when the connection is done.
bool readRequest(Connection& c, fakestore::RecordedRequest& request, bool& expectContinue) {
  std::size_t headEnd;
  while ((headEnd = c.buffer.find("\r\n\r\n")) == std::string::npos) {
    if (c.buffer.size() > (1u << 20) || !fill(c)) return false;
  }
  fakestore::parseRequestHead(std::string_view(c.buffer.data(), headEnd + 2), request);
  // No client of this benchmark sends a chunked request.
  if (request.hasHeader("Transfer-Encoding")) return false;
  std::size_t length = 0;
  const std::string declared = request.header("Content-Length");
  std::from_chars(declared.data(), declared.data() + declared.size(), length);
  expectContinue = equalsIgnoringCase(request.header("Expect"), "100-continue");
  const std::size_t bodyStart = headEnd + 4;
  if (expectContinue && c.buffer.size() < bodyStart + length &&
      !writeAll(c, "HTTP/1.1 100 Continue\r\n\r\n")) {
    return false;
  }
  while (c.buffer.size() < bodyStart + length) {
    if (!fill(c)) return false;
  }
  request.body = c.buffer.substr(bodyStart, length);
  request.raw = c.buffer.substr(0, bodyStart + length);
  c.buffer.erase(0, bodyStart + length);
  return true;
}

void serve(int fd, int connection, SSL_CTX* tls) {
  Connection c{fd, {}};
  if (tls != nullptr) {
    c.tls = SSL_new(tls);
    SSL_set_bio(c.tls, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
    SSL_set_accept_state(c.tls);
  }
  for (bool open = c.tls == nullptr || handshake(c, connection); open;) {
    fakestore::RecordedRequest request;
    bool expectContinue = false;
    if (!readRequest(c, request, expectContinue)) break;
    const std::int64_t firstNs = c.firstByteNs;
    const std::int64_t lastInNs = c.lastReadNs;
    // Bytes of the next request may already be here: they arrived with this read.
    if (!c.buffer.empty()) c.firstByteNs = c.lastReadNs;
    request.connection = connection;

    if (request.target.starts_with("/__bench/")) {
      if (!writeAll(c, controlAnswer(request.target))) break;
      continue;
    }
    if (request.method == "PUT" &&
        !request.header("X-Amz-Content-Sha256").starts_with("STREAMING-")) {
      // A plain upload: framed as one aws-chunked chunk, which is what the memory store reads.
      char size[32];
      std::snprintf(size, sizeof size, "%zx", request.body.size());
      std::string framed = std::string(size) + ";chunk-signature=0\r\n" + request.body +
                           "\r\n0;chunk-signature=0\r\n\r\n";
      if (request.body.empty()) framed = "0;chunk-signature=0\r\n\r\n";
      request.body = std::move(framed);
    }
    fakestore::Answer answer = memory.answer(request);
    bool written = writeAll(c, answer.raw);
    record({connection, request.method, request.target, statusOf(answer.raw), firstNs, lastInNs,
            monotonicNs()});
    if (!written) break;
  }
  SSL_free(c.tls);
  close(fd);
}

// A listening socket on 127.0.0.1 (port 0: one the kernel picks) and its port; -1 on failure.
int listenOn(int port, int& bound) {
  int listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  socklen_t size = sizeof address;
  auto* generic = reinterpret_cast<sockaddr*>(&address);
  if (listenFd < 0 || bind(listenFd, generic, size) != 0 || listen(listenFd, 64) != 0 ||
      getsockname(listenFd, generic, &size) != 0) {
    std::fprintf(stderr, "fake-store: cannot listen on 127.0.0.1:%d: %s\n", port,
                 std::strerror(errno));
    if (listenFd >= 0) close(listenFd);
    return -1;
  }
  bound = ntohs(address.sin_port);
  return listenFd;
}

// The TLS context of the second port: the certificate and key given, TLS 1.2 or newer.
SSL_CTX* tlsContext(const char* certificate, const char* key) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr || SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
      SSL_CTX_use_certificate_chain_file(context, certificate) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, key, SSL_FILETYPE_PEM) != 1) {
    ERR_print_errors_fp(stderr);
    SSL_CTX_free(context);
    return nullptr;
  }
  return context;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  bool stdinLifeline = false;
  const char* certificate = nullptr;
  const char* key = nullptr;
  std::vector<std::string> buckets;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (arg == "--bucket" && i + 1 < argc) {
      buckets.emplace_back(argv[++i]);
    } else if (arg == "--stdin-lifeline") {
      stdinLifeline = true;
    } else if (arg == "--tls" && i + 2 < argc) {
      certificate = argv[++i];
      key = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: fake-store [--port N] [--bucket NAME]... [--stdin-lifeline] "
                   "[--tls CERT KEY]\n");
      return 2;
    }
  }
  for (const auto& bucket : buckets) memory.addBucket(bucket);

  if (pipe2(wakePipe, O_CLOEXEC) != 0) return 1;
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  SSL_CTX* tls = certificate != nullptr ? tlsContext(certificate, key) : nullptr;
  if (certificate != nullptr && tls == nullptr) return 1;
  int bound = 0;
  int tlsBound = 0;
  const int listenFd = listenOn(port, bound);
  const int tlsListenFd = tls != nullptr ? listenOn(0, tlsBound) : -1;
  if (listenFd < 0 || (tls != nullptr && tlsListenFd < 0)) return 1;
  std::printf("%d\n", bound);
  if (tls != nullptr) std::printf("%d\n", tlsBound);
  std::fflush(stdout);

  std::vector<std::thread> workers;
  int connections = 0;
  while (!stopping.load()) {
    // A negative descriptor is left out by poll: the TLS port when there is none, standard
    // input without --stdin-lifeline.
    pollfd fds[4] = {{wakePipe[0], POLLIN, 0},
                     {stdinLifeline ? 0 : -1, POLLIN, 0},
                     {listenFd, POLLIN, 0},
                     {tlsListenFd, POLLIN, 0}};
    int n = poll(fds, 4, 1000);
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    if (fds[0].revents != 0) break;
    if (fds[1].revents != 0) {
      char sink[256];
      if (read(0, sink, sizeof sink) <= 0) break;
    }
    for (int i : {2, 3}) {
      if (fds[i].revents == 0) continue;
      int fd = accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      int stamping = SOF_TIMESTAMPING_RX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE;
      setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPING, &stamping, sizeof stamping);
      workers.emplace_back(serve, fd, ++connections, i == 3 ? tls : nullptr);
    }
  }
  onSignal(0);
  close(listenFd);
  if (tlsListenFd >= 0) close(tlsListenFd);
  for (auto& worker : workers) worker.join();
  SSL_CTX_free(tls);
  return 0;
}
