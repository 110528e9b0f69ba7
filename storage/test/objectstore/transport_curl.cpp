// The libcurl transport: one multi handle and one reused easy handle for the run, so that the
// connection cache and the in-memory cookie store live as long as the client. libcurl has no
// limit from the end of the request to the answer's headers, so the transfer is driven here with
// curl_multi_poll against that deadline; the body then streams through a small buffer, the
// transfer paused whenever the buffer is full, and a body read that waits as long as that limit
// without a byte fails. Over TLS the same loop bounds the handshake, which libcurl counts as part
// of connecting.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "storage/test/objectstore/curl_errors.h"
#include "storage/test/objectstore/curl_exchange.h"
#include "storage/test/objectstore/curl_tls.h"
#include "storage/test/objectstore/exchange_text.h"
#include "storage/test/objectstore/proxy.h"
#include "storage/test/objectstore/transport.h"

namespace objectstore {
namespace {

using namespace curltransport;
using Clock = std::chrono::steady_clock;

// The cause of an exchange that ended before the answer's headers.
FailureCause failureCause(const Exchange& exchange) {
  if (exchange.failure) return *exchange.failure;
  if (exchange.payloadFailure) return {CauseKind::requestFailed, *exchange.payloadFailure};
  // libcurl counts headers cut off by the close as a complete answer.
  if (exchange.result == CURLE_OK) return {CauseKind::closedBeforeAnswer, "headers cut off"};
  return exchangeCause(exchange.facts);
}

// A poll's wait of waitMs, cut short so that the poll returns by deadline.
int shortenedWait(int waitMs, Clock::time_point deadline, Clock::time_point now) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return static_cast<int>(std::min<long long>(waitMs, left));
}

// libcurl's first transfer in a process runs much of its code for the first time: the multi
// handle's state machine, the URL parser, the connection set-up and the transfer's clean-up. One
// transfer of the empty file /dev/null through the run's multi handle runs that code here, at
// creation, rather than inside the first step. It opens no socket: nothing is sent.
void prepareTransfers(CURLM* multi) {
  CURL* warmUp = curl_easy_init();
  if (warmUp == nullptr) return;
  curl_easy_setopt(warmUp, CURLOPT_URL, "file:///dev/null");
  curl_easy_setopt(warmUp, CURLOPT_PROTOCOLS_STR, "file");
  curl_easy_setopt(warmUp, CURLOPT_NOSIGNAL, 1L);
  if (curl_multi_add_handle(multi, warmUp) == CURLM_OK) {
    int running = 1;
    // A file transfer ends within a call or two; the bound only guards against a surprise.
    for (int calls = 0; running > 0 && calls < 8; ++calls) {
      if (curl_multi_perform(multi, &running) != CURLM_OK) break;
    }
    int queued = 0;
    while (curl_multi_info_read(multi, &queued) != nullptr) {
    }
    curl_multi_remove_handle(multi, warmUp);
  }
  curl_easy_cleanup(warmUp);
}

// The Error of a body read that failed with cause.
Error bodyFailure(const FailureCause& cause) {
  return Error::plain(cause.text, errorKindOf(cause.kind));
}

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(TransportLimits limits, EnvironmentLookup environment, std::optional<TrustAnchors> tls);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Result<Response> send(const Request& request);
  void observe(TransferObserver observer);
  Result<std::size_t> read(Exchange& exchange, char* buffer, std::size_t size);
  void release(Exchange& exchange);

 private:
  static curl_socket_t onOpenSocket(void* context, curlsocktype, curl_sockaddr* address);
  void configure(const std::optional<TrustAnchors>& anchors);
  bool handshakeTimedOut(Exchange& exchange, Clock::time_point now, int& waitMs);
  bool runDeadlinePassed(Exchange& exchange, int& waitMs);
  void prepare(const Request& request, Exchange& exchange, const ProxyChoice& proxy);
  template <typename Done>
  void drive(Exchange& exchange, Done done);
  void collectFinished();
  void detach(CURLcode result);
  void fillFacts(Exchange& exchange);
  TransferTimes transferTimes();

  TransportLimits limits_;
  EnvironmentLookup environment_;
  std::optional<ProxyRules> proxyRules_;  // read at the first request
  std::mutex mutex_;
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  std::unique_ptr<CurlTls> tls_;  // set: HTTPS requests only
  curl_slist* headerList_ = nullptr;
  std::shared_ptr<Exchange> active_;  // the exchange attached to the multi handle
  std::string dialled_;               // the address of the last connect attempt
  std::vector<int> opened_;           // the sockets opened for the exchange in flight
  TransferObserver observer_;         // none: no times are read
};

class CurlBody final : public Body {
 public:
  CurlBody(std::shared_ptr<Session> session, std::shared_ptr<Exchange> exchange)
      : session_(std::move(session)), exchange_(std::move(exchange)) {}
  ~CurlBody() override { session_->release(*exchange_); }
  Result<std::size_t> read(char* buffer, std::size_t size) override {
    return session_->read(*exchange_, buffer, size);
  }

 private:
  std::shared_ptr<Session> session_;
  std::shared_ptr<Exchange> exchange_;
};

class CurlTransport final : public Transport {
 public:
  explicit CurlTransport(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  Result<Response> send(const Request& request) override { return session_->send(request); }
  void observeTransfers(TransferObserver observer) override {
    session_->observe(std::move(observer));
  }

 private:
  std::shared_ptr<Session> session_;
};

Session::Session(TransportLimits limits, EnvironmentLookup environment,
                 std::optional<TrustAnchors> tls)
    : limits_(limits), environment_(std::move(environment)) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  multi_ = curl_multi_init();
  easy_ = curl_easy_init();
  configure(tls);
  prepareTransfers(multi_);
}

Session::~Session() {
  if (active_) curl_multi_remove_handle(multi_, easy_);
  curl_easy_cleanup(easy_);
  curl_multi_cleanup(multi_);
  curl_slist_free_all(headerList_);
}

curl_socket_t Session::onOpenSocket(void* context, curlsocktype, curl_sockaddr* address) {
  auto& session = *static_cast<Session*>(context);
  char text[INET6_ADDRSTRLEN] = {};
  long port = 0;
  if (address->family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address->addr);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else if (address->family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address->addr);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    port = ntohs(in6->sin6_port);
  }
  session.dialled_ = hostPort(text, port);
  int fd = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd >= 0) session.opened_.push_back(fd);
  return fd;
}

// The settings that hold for every request of the run.
void Session::configure(const std::optional<TrustAnchors>& anchors) {
  using std::chrono::duration_cast;
  using std::chrono::seconds;
  // The multi handle's connection cache serves the easy handle. libcurl keeps idle connections
  // over all hosts up to CURLMOPT_MAXCONNECTS; with one easy handle there is at most one
  // connection in use.
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, limits_.maxIdleConnections);
  curl_easy_setopt(easy_, CURLOPT_MAXCONNECTS, limits_.maxIdleConnections);
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, anchors ? "https" : "http");
  curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy_, CURLOPT_PATH_AS_IS, 1L);      // the path is sent as it was signed
  curl_easy_setopt(easy_, CURLOPT_HTTP09_ALLOWED, 1L);  // seen, and refused, in onBody
  curl_easy_setopt(easy_, CURLOPT_COOKIEFILE, "");      // the in-memory cookie engine
  curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(limits_.connectTimeout.count()));
  curl_easy_setopt(easy_, CURLOPT_TCP_KEEPALIVE, 1L);
  long keepAlive = std::max<long>(1, duration_cast<seconds>(limits_.keepAliveInterval).count());
  curl_easy_setopt(easy_, CURLOPT_TCP_KEEPIDLE, keepAlive);
  curl_easy_setopt(easy_, CURLOPT_TCP_KEEPINTVL, keepAlive);
  curl_easy_setopt(easy_, CURLOPT_MAXAGE_CONN,
                   std::max<long>(1, duration_cast<seconds>(limits_.idleTimeout).count()));
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(easy_, CURLOPT_READFUNCTION, onUpload);
  curl_easy_setopt(easy_, CURLOPT_SEEKFUNCTION, onSeek);
  curl_easy_setopt(easy_, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
  curl_easy_setopt(easy_, CURLOPT_OPENSOCKETDATA, this);
  if (anchors) {
    tls_ = std::make_unique<CurlTls>(easy_, *anchors,
                                     [this] { return active_ ? &active_->facts : nullptr; });
  }
}

void Session::prepare(const Request& request, Exchange& exchange, const ProxyChoice& proxy) {
  curl_easy_setopt(easy_, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(easy_, CURLOPT_READDATA, &exchange);
  curl_easy_setopt(easy_, CURLOPT_SEEKDATA, &exchange);

  curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);  // resets the method options of the last request
  curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, nullptr);
  // An answer to HEAD has no body, so its "Content-Length" only describes the object: libcurl
  // leaves the value alone and the client's header check judges it. Read as a body length, a
  // value that is no number would fail the exchange, and a retry could then pass a store that
  // said the object is there.
  curl_easy_setopt(easy_, CURLOPT_IGNORE_CONTENT_LENGTH, request.method == "HEAD" ? 1L : 0L);
  if (request.method == "HEAD") {
    curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
  } else if (request.method == "PUT" || request.body != nullptr) {
    // An upload with its length known: "Content-Length" (0 without a body), never chunked.
    curl_easy_setopt(easy_, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy_, CURLOPT_INFILESIZE_LARGE,
                     static_cast<curl_off_t>(request.body ? request.body->length() : 0));
    if (request.method != "PUT")
      curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method != "GET") {
    curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  // The request's headers in its order; libcurl's own "Host" gives way to the request's, and its
  // "Accept", "Expect" (100-continue) and "Proxy-Connection" are suppressed by empty entries.
  curl_slist_free_all(headerList_);
  headerList_ = nullptr;
  for (const auto& [name, value] : request.headers.fields()) {
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    headerList_ = curl_slist_append(headerList_, line.c_str());
  }
  for (const char* name : {"Accept", "Expect", "Proxy-Connection"}) {
    if (!request.headers.find(name))
      headerList_ = curl_slist_append(headerList_, (std::string(name) + ":").c_str());
  }
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headerList_);

  // The proxy choice is made here, so libcurl's own reading of the environment never applies.
  curl_easy_setopt(easy_, CURLOPT_PROXY, proxy.proxyUrl.c_str());
  curl_easy_setopt(easy_, CURLOPT_NOPROXY, proxy.direct() ? "*" : "");
}

Result<Response> Session::send(const Request& request) {
  std::lock_guard lock(mutex_);
  if (active_) {  // a body of the last answer still unread: abandon it
    active_->abandoned = true;
    detach(CURLE_OK);
  }
  if (!proxyRules_) {
    proxyRules_ = ProxyRules::fromEnvironment(environment_, tls_ ? Scheme::https : Scheme::http);
  }
  HostAndPort target = splitUrl(request.url);
  auto proxy = proxyRules_->choose(target.host, target.port);
  if (!proxy)
    return exchangeFailure(request.method, request.url,
                           {CauseKind::requestFailed, proxy.error().text()});

  auto exchange = std::make_shared<Exchange>();
  exchange->payload = request.body;
  exchange->facts.viaProxy = !proxy->direct();
  exchange->facts.dialHost = proxy->direct() ? target.host : splitUrl(proxy->proxyUrl).host;
  exchange->facts.verifiedName = target.host;
  exchange->facts.connectLimit = limits_.connectTimeout;
  dialled_.clear();
  opened_.clear();
  prepare(request, *exchange, *proxy);
  if (CURLMcode added = curl_multi_add_handle(multi_, easy_); added != CURLM_OK) {
    return exchangeFailure(request.method, request.url,
                           {CauseKind::transport, curl_multi_strerror(added)});
  }
  active_ = exchange;
  drive(*exchange, [&] { return exchange->headersDone; });

  if (!exchange->headersDone) {
    if (active_ == exchange) detach(CURLE_OK);
    if (exchange->deadlinePassed) return deadlinePassed(*limits_.deadline);
    return exchangeFailure(request.method, request.url, failureCause(*exchange));
  }
  Response response;
  response.statusCode = exchange->statusCode;
  response.statusText = std::move(exchange->statusText);
  response.headers = std::move(exchange->headers);
  response.body = std::make_unique<CurlBody>(shared_from_this(), exchange);
  return response;
}

// Runs the transfer until done() holds or it has finished. Before the answer's headers, the header
// limit is counted from the moment the request is written: the request line and headers have gone
// out (CURLINFO_REQUEST_SIZE) and every byte of the body has been handed to libcurl. Once the
// headers are in, a wait for body bytes that sees none for as long as the same limit fails the
// body: a store that stalls mid-body would otherwise hold the run for ever.
template <typename Done>
void Session::drive(Exchange& exchange, Done done) {
  std::optional<Clock::time_point> bodyDeadline;
  if (exchange.headersDone) bodyDeadline = Clock::now() + limits_.headerTimeout;
  while (!done() && !exchange.finished) {
    int running = 0;
    CURLMcode performed = curl_multi_perform(multi_, &running);
    collectFinished();
    if (done() || exchange.finished) return;
    if (performed != CURLM_OK) {
      exchange.failure = {CauseKind::transport,
                          std::string("http transport: ") + curl_multi_strerror(performed)};
      detach(CURLE_OK);
      return;
    }
    int waitMs = 1000;
    if (!exchange.headersDone) {
      auto now = Clock::now();
      if (tls_ && handshakeTimedOut(exchange, now, waitMs)) return;
      long requestSize = 0;
      curl_easy_getinfo(easy_, CURLINFO_REQUEST_SIZE, &requestSize);
      if (!exchange.requestWritten && requestSize > 0 &&
          (exchange.payload == nullptr || exchange.payloadSent >= exchange.payload->length())) {
        exchange.requestWritten = now;
      }
      if (exchange.requestWritten) {
        auto deadline = *exchange.requestWritten + limits_.headerTimeout;
        if (now >= deadline) {
          exchange.failure = headerTimeoutCause(limits_.headerTimeout);
          detach(CURLE_OK);
          return;
        }
        waitMs = shortenedWait(waitMs, deadline, now);
      }
    } else if (bodyDeadline) {
      auto now = Clock::now();
      if (now >= *bodyDeadline) {
        exchange.failure = bodyStallCause(limits_.headerTimeout);
        detach(CURLE_OK);  // the stalled connection is closed
        return;
      }
      waitMs = shortenedWait(waitMs, *bodyDeadline, now);
    }
    if (runDeadlinePassed(exchange, waitMs)) return;
    curl_multi_poll(multi_, nullptr, 0, waitMs, nullptr);
  }
}

// The run's deadline cuts every wait of an exchange, whichever phase it is in (resolving,
// connecting, the handshake, the answer, a body), so no limit of the transport's own outlasts it.
bool Session::runDeadlinePassed(Exchange& exchange, int& waitMs) {
  if (!limits_.deadline) return false;
  const Clock::time_point now = Clock::now();
  if (limits_.deadline->passed(now)) {
    exchange.deadlinePassed = true;
    detach(CURLE_OK);  // the connection is closed: the store may still be answering
    return true;
  }
  waitMs = shortenedWait(waitMs, limits_.deadline->at, now);
  return false;
}

// The handshake limit runs from the moment the TCP connection (to the store, or to the proxy) is
// made until the TLS handshake is done; a reused connection has no handshake to wait for.
// libcurl counts the handshake as part of connecting, so a socket of the exchange that has a peer
// tells when TCP is through.
bool Session::handshakeTimedOut(Exchange& exchange, Clock::time_point now, int& waitMs) {
  if (opened_.empty() || exchange.handshakeDone) return false;
  curl_off_t handshaken = 0;
  curl_easy_getinfo(easy_, CURLINFO_APPCONNECT_TIME_T, &handshaken);
  if (handshaken > 0) {
    exchange.handshakeDone = true;
    return false;
  }
  if (!exchange.handshakeStarted) {
    bool connected = std::any_of(opened_.begin(), opened_.end(), [](int fd) {
      sockaddr_storage peer{};
      socklen_t size = sizeof peer;
      return getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0;
    });
    if (!connected) return false;
  }
  if (!exchange.handshakeStarted) exchange.handshakeStarted = now;
  auto deadline = *exchange.handshakeStarted + limits_.tlsHandshakeTimeout;
  if (now >= deadline) {
    exchange.failure = handshakeTimeoutCause(limits_.tlsHandshakeTimeout);
    detach(CURLE_OK);
    return true;
  }
  waitMs = shortenedWait(waitMs, deadline, now);
  return false;
}

void Session::collectFinished() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy_ && active_) {
      fillFacts(*active_);
      detach(message->data.result);
    }
  }
}

void Session::fillFacts(Exchange& exchange) {
  ExchangeFacts& facts = exchange.facts;
  curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &facts.osErrno);
  facts.dialled = dialled_;
  facts.statusSeen = exchange.statusSeen;
  facts.malformedLine = exchange.malformedLine;
  if (tls_) {
    curl_easy_getinfo(easy_, CURLINFO_SSL_VERIFYRESULT, &facts.verifyResult);
    curl_easy_getinfo(easy_, CURLINFO_HTTP_CONNECTCODE, &facts.connectCode);
  }
  auto end = [&](CURLINFO addressInfo, CURLINFO portInfo) {
    char* address = nullptr;
    long port = 0;
    curl_easy_getinfo(easy_, addressInfo, &address);
    curl_easy_getinfo(easy_, portInfo, &port);
    return connectionEnd(address, port);
  };
  facts.remote = end(CURLINFO_PRIMARY_IP, CURLINFO_PRIMARY_PORT);
  facts.local = end(CURLINFO_LOCAL_IP, CURLINFO_LOCAL_PORT);
}

void Session::observe(TransferObserver observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

TransferTimes Session::transferTimes() {
  auto mark = [&](CURLINFO info) {
    curl_off_t microseconds = 0;
    curl_easy_getinfo(easy_, info, &microseconds);
    return std::chrono::microseconds(microseconds);
  };
  return {mark(CURLINFO_NAMELOOKUP_TIME_T),    mark(CURLINFO_CONNECT_TIME_T),
          mark(CURLINFO_APPCONNECT_TIME_T),    mark(CURLINFO_PRETRANSFER_TIME_T),
          mark(CURLINFO_STARTTRANSFER_TIME_T), mark(CURLINFO_TOTAL_TIME_T)};
}

// Takes the easy handle out of the multi handle: a finished transfer leaves its connection in the
// cache; an unfinished one is abandoned and libcurl closes its connection. Every end of a
// transfer comes through here, so its times are read here.
void Session::detach(CURLcode result) {
  if (observer_) observer_(transferTimes());
  curl_multi_remove_handle(multi_, easy_);
  active_->finished = true;
  active_->result = result;
  active_->facts.code = result;
  active_.reset();
}

Result<std::size_t> Session::read(Exchange& exchange, char* buffer, std::size_t size) {
  std::lock_guard lock(mutex_);
  for (;;) {
    if (exchange.abandoned) return Error::plain("read of an answer body that is already closed");
    if (exchange.deadlinePassed) return deadlinePassed(*limits_.deadline);
    if (exchange.failure) return bodyFailure(*exchange.failure);
    if (exchange.buffered() > 0) {
      std::size_t n = std::min(size, exchange.buffered());
      std::memcpy(buffer, exchange.buffer.data() + exchange.offset, n);
      exchange.offset += n;
      return n;
    }
    if (exchange.finished) {
      if (exchange.result == CURLE_OK) return std::size_t{0};
      return bodyFailure(bodyReadCause(exchange.facts));
    }
    if (size == 0) return std::size_t{0};
    if (exchange.paused) {
      exchange.paused = false;
      curl_easy_pause(easy_, CURLPAUSE_CONT);  // may hand the held bytes over at once
      continue;
    }
    drive(exchange, [&] { return exchange.buffered() > 0; });
  }
}

void Session::release(Exchange& exchange) {
  std::lock_guard lock(mutex_);
  if (active_.get() != &exchange) return;
  if (exchange.buffered() == 0 && !exchange.paused) {  // the end may have come with the last bytes
    int running = 0;
    curl_multi_perform(multi_, &running);
    collectFinished();
    if (exchange.finished) return;
  }
  exchange.abandoned = true;
  detach(CURLE_OK);
}

}  // namespace

std::unique_ptr<Transport> makeCurlTransport(TransportLimits limits, EnvironmentLookup environment,
                                             std::optional<TrustAnchors> tls) {
  return std::make_unique<CurlTransport>(
      std::make_shared<Session>(limits, std::move(environment), std::move(tls)));
}

}  // namespace objectstore
