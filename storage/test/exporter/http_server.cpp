/*
 * Wraps a libmicrohttpd daemon and passes each request to one handler. For a request the library
 * calls keepRawTarget first, then answerRequest, then dropRawTarget; the raw target travels
 * between them in the per-request context pointer. The first and last also keep the in-flight
 * count, so a shutdown can call stopAccepting and then wait for the count to reach zero.
 * Connections have their own threads, so the handler may run several times at once.
 */
#include "storage/test/exporter/http_server.h"

#include <microhttpd.h>
#include <unistd.h>

#include <cstring>

namespace exporter {

namespace {

// The request target as the client sent it, saved before libmicrohttpd decodes it: the query is
// parsed by the exporter's own strict rules. From here until the request is complete (its answer
// sent, or the connection given up), the request counts as in flight.
void* keepRawTarget(void* inFlight, const char* uri, MHD_Connection*) {
  static_cast<RequestsInFlight*>(inFlight)->begin();
  // Owned by the request's context pointer until dropRawTarget deletes it.
  return new std::string(uri);
}

void dropRawTarget(void* inFlight, MHD_Connection*, void** context, MHD_RequestTerminationCode) {
  // Without a saved target there was no begin, so there must be no end either.
  if (*context == nullptr) return;
  delete static_cast<std::string*>(*context);
  *context = nullptr;
  static_cast<RequestsInFlight*>(inFlight)->end();
}

// The body is copied because answer is gone once the callback returns. Queueing takes the
// library's own reference, so the one held here is released whether or not it worked.
MHD_Result queue(MHD_Connection* connection, const HttpResponse& answer) {
  MHD_Response* response = MHD_create_response_from_buffer(
      answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.contentType.c_str());
  if (answer.status == MHD_HTTP_METHOD_NOT_ALLOWED) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
  }
  const MHD_Result queued = MHD_queue_response(connection, answer.status, response);
  MHD_destroy_response(response);
  return queued;
}

MHD_Result answerRequest(void* handlerPointer, MHD_Connection* connection, const char*,
                         const char* method, const char*, const char*, size_t* uploadSize,
                         void** context) {
  const Handler& handler = *static_cast<const Handler*>(handlerPointer);
  const std::string* rawTarget = static_cast<const std::string*>(*context);
  // A body is never read: it is dropped, and the answer goes out at once.
  *uploadSize = 0;
  HttpRequest request;
  request.method = method;
  const std::string target = rawTarget != nullptr ? *rawTarget : "/";
  // Split at the first '?': "/probe?target=a?b" gives the path "/probe" and the query
  // "target=a?b".
  const std::size_t question = target.find('?');
  request.path = target.substr(0, question);
  if (question != std::string::npos) request.rawQuery = target.substr(question + 1);
  // Borrows the connection, so it must not be called after the handler has returned.
  request.header = [connection](std::string_view name) -> std::optional<std::string> {
    const char* value =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  HttpResponse answer;
  // An exception must not unwind into the library's C code, so it becomes a 500.
  try {
    answer = handler(request);
  } catch (const std::exception&) {
    answer = {500, "text/plain; charset=utf-8", "internal error\n"};
  }
  return queue(connection, answer);
}

}  // namespace

void RequestsInFlight::begin() {
  std::lock_guard lock(mutex_);
  ++count_;
}

void RequestsInFlight::end() {
  std::lock_guard lock(mutex_);
  --count_;
  changed_.notify_all();
}

bool RequestsInFlight::waitForNone(std::chrono::steady_clock::time_point limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_until(lock, limit, [this] { return count_ == 0; });
}

struct HttpServer::Daemon {
  MHD_Daemon* daemon = nullptr;
  ~Daemon() {
    if (daemon != nullptr) MHD_stop_daemon(daemon);
  }
};

objectstore::Result<std::unique_ptr<HttpServer>> HttpServer::start(const ListenAddress& address,
                                                                   const ServerLimits& limits,
                                                                   Handler handler) {
  // The library gets pointers to handler_ and inFlight_, so the object needs its final address,
  // and its handler set, before the daemon starts: a request may come before MHD_start_daemon
  // returns.
  std::unique_ptr<HttpServer> server(new HttpServer());
  server->handler_ = std::move(handler);
  server->daemon_ = std::make_unique<Daemon>();
  // MHD_USE_ITC is what lets stopAccepting quiesce a daemon that runs its own threads.
  unsigned flags =
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_POLL | MHD_USE_ITC;
  if (address.ipv6) flags |= MHD_USE_IPv6;
  server->daemon_->daemon = MHD_start_daemon(
      flags, address.port, nullptr, nullptr, &answerRequest, &server->handler_,
      MHD_OPTION_SOCK_ADDR, reinterpret_cast<const sockaddr*>(&address.address),
      MHD_OPTION_CONNECTION_LIMIT, limits.connections, MHD_OPTION_CONNECTION_TIMEOUT,
      static_cast<unsigned>(limits.idleTimeout.count()), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
      limits.requestHeadBytes, MHD_OPTION_URI_LOG_CALLBACK, &keepRawTarget, &server->inFlight_,
      MHD_OPTION_NOTIFY_COMPLETED, &dropRawTarget, &server->inFlight_, MHD_OPTION_END);
  if (server->daemon_->daemon == nullptr) {
    return objectstore::Error::plain("cannot listen on the address given");
  }
  // With port 0 the system picks the port, so the daemon is asked for the one really bound.
  const MHD_DaemonInfo* info =
      MHD_get_daemon_info(server->daemon_->daemon, MHD_DAEMON_INFO_BIND_PORT);
  server->port_ = info != nullptr ? info->port : address.port;
  return server;
}

HttpServer::~HttpServer() = default;

// Quiescing hands the listening socket to the caller, who has to close it.
void HttpServer::stopAccepting() {
  const MHD_socket listening = MHD_quiesce_daemon(daemon_->daemon);
  if (listening != MHD_INVALID_SOCKET) ::close(listening);
}

std::string oneLine(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative, so below
    // 0x20, and turn into spaces.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return line;
}

}  // namespace exporter
