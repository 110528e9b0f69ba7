// An in-process transport for operation and step tests: it answers each request from a script,
// in order, and keeps every request it was given, body included. No socket is opened, so what a
// test sees is the client's own doing.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/test/objectstore/transport.h"

namespace smoketest {

struct ScriptedAnswer {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, the exchange fails with this text instead of answering.
  std::optional<std::string> failure;
};

ScriptedAnswer answer(int status, std::string reason,
                      std::vector<std::pair<std::string, std::string>> headers = {},
                      std::string body = {});
ScriptedAnswer failedExchange(std::string text);

struct SentRequest {
  std::string method;
  std::string url;
  std::string target;  // the URL after its host: path and query
  objectstore::Headers headers;
  std::string body;  // read to its end at the send, as a transport would

  std::string line() const { return method + " " + target; }  // "GET /crud-test/?location="
};

// The script and the record, shared by the test and the transport it hands to the client.
class RecordingStore {
 public:
  void enqueue(ScriptedAnswer answer) { script_.push_back(std::move(answer)); }
  const std::vector<SentRequest>& requests() const { return requests_; }

  // A transport that answers from this store's script; the store must outlive it. A request
  // that finds the script empty fails as an exchange with a text that says so.
  std::unique_ptr<objectstore::Transport> transport();

 private:
  friend class RecordingTransport;
  objectstore::Result<objectstore::Response> answerNext(const objectstore::Request& request);

  std::deque<ScriptedAnswer> script_;
  std::vector<SentRequest> requests_;
};

}  // namespace smoketest
