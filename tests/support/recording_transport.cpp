/*
 * Plays a scripted store to a client within the process. Each send on the transport goes to its
 * RecordingStore, which reads the request's body to the end, records the request, then takes the
 * front answer off the script and turns it into a response or an error. The transport holds just a
 * reference, so the script and the record stay with the store when the client destroys the
 * transport. Nothing here locks, so one store must not be used from two threads at once.
 */
#include "tests/support/recording_transport.h"

namespace smoketest {

ScriptedAnswer answer(int status, std::string reason,
                      std::vector<std::pair<std::string, std::string>> headers, std::string body) {
  return {.status = status,
          .reason = std::move(reason),
          .headers = std::move(headers),
          .body = std::move(body)};
}

ScriptedAnswer failedExchange(std::string text) {
  ScriptedAnswer failed;
  failed.failure = std::move(text);
  return failed;
}

class RecordingTransport final : public objectstore::Transport {
 public:
  explicit RecordingTransport(RecordingStore& store) : store_(store) {}
  objectstore::Result<objectstore::Response> send(const objectstore::Request& request) override {
    return store_.answerNext(request);
  }

 private:
  RecordingStore& store_;
};

std::unique_ptr<objectstore::Transport> RecordingStore::transport() {
  return std::make_unique<RecordingTransport>(*this);
}

objectstore::Result<objectstore::Response> RecordingStore::answerNext(
    const objectstore::Request& request) {
  SentRequest sent{.method = request.method, .url = request.url, .headers = request.headers};
  const std::size_t scheme = request.url.find("://");
  const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const std::size_t path = request.url.find('/', start);
  sent.target = path == std::string::npos ? "/" : request.url.substr(path);
  if (request.body != nullptr) {
    char buffer[16 * 1024];
    for (;;) {
      objectstore::Result<std::size_t> n = request.body->read(buffer, sizeof buffer);
      // A body that fails to read ends the exchange before the request is recorded and before an
      // answer is taken from the script.
      if (!n) return objectstore::Error::plain(n.error().text(), objectstore::ErrorKind::exchange);
      if (*n == 0) break;
      sent.body.append(buffer, *n);
    }
  }
  // Recorded ahead of the script check, so requests that get a failure are kept too.
  requests_.push_back(std::move(sent));

  if (script_.empty()) {
    return objectstore::Error::plain("no answer scripted for " + requests_.back().line(),
                                     objectstore::ErrorKind::exchange);
  }
  ScriptedAnswer next = std::move(script_.front());
  script_.pop_front();
  if (next.failure)
    return objectstore::Error::plain(*next.failure, objectstore::ErrorKind::exchange);
  objectstore::Response response;
  response.statusCode = next.status;
  response.statusText = std::to_string(next.status) + " " + next.reason;
  for (auto& [name, value] : next.headers) response.headers.add(std::move(name), std::move(value));
  // A HEAD answer has no body, whatever its headers say.
  response.body = std::make_unique<objectstore::HeldBody>(
      request.method == "HEAD" ? std::string() : std::move(next.body));
  return response;
}

}  // namespace smoketest
