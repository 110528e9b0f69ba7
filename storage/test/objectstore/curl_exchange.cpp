#include "storage/test/objectstore/curl_exchange.h"

#include <cstdio>

#include "storage/test/objectstore/text.h"

namespace objectstore::curltransport {

namespace {

// A header value without the spaces and tabs around it, nor the line end after it.
std::string_view trimmed(std::string_view text) {
  return trimTrailing(trimLeading(text, " \t"), " \t\r\n");
}

}  // namespace

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* context) {
  auto& exchange = *static_cast<Exchange*>(context);
  std::size_t total = size * count;
  if (exchange.headersDone) {  // trailers of a chunked body: dropped, up to a limit
    exchange.trailerBytes += total;
    if (exchange.trailerBytes <= kTrailerLimit) return total;
    exchange.failure = {CauseKind::badAnswer, "read: trailers from the store exceed " +
                                                  std::to_string(kTrailerLimit) + " bytes"};
    return 0;  // libcurl ends the transfer
  }
  std::string_view line(data, total);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (exchange.expectStatus) {
    exchange.expectStatus = false;
    exchange.statusSeen = true;
    exchange.headers = Headers();
    auto space = line.find(' ');
    std::string_view rest = space == std::string_view::npos ? "" : line.substr(space + 1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    exchange.statusText = std::string(rest);
    exchange.statusCode = std::atoi(exchange.statusText.c_str());
  } else if (line.empty()) {
    // An interim answer (100 Continue, 103 Early Hints) is followed by another status line.
    if (exchange.statusCode >= 100 && exchange.statusCode < 200)
      exchange.expectStatus = true;
    else
      exchange.headersDone = true;
  } else if (line.front() == ' ' || line.front() == '\t') {
    if (!exchange.headers.fields().empty()) {  // an obsolete folded continuation line
      auto fields = exchange.headers.fields();
      fields.back().second += " " + std::string(trimmed(line));
      exchange.headers = Headers();
      for (auto& [name, value] : fields) exchange.headers.add(std::move(name), std::move(value));
    }
  } else {
    auto colon = line.find(':');
    std::string_view name = line.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? "" : trimmed(line.substr(colon + 1));
    exchange.headers.add(std::string(name), std::string(value));
  }
  return total;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* context) {
  auto& exchange = *static_cast<Exchange*>(context);
  std::size_t total = size * count;
  if (!exchange.statusSeen) {
    // libcurl takes an answer without an HTTP/1.x status line for HTTP/0.9; it is malformed here.
    std::string_view line(data, total);
    line = line.substr(0, line.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    exchange.malformedLine = std::string(line);
    return 0;
  }
  if (exchange.buffered() > 0 && exchange.buffered() + total > kBodyBufferLimit) {
    exchange.paused = true;
    return CURL_WRITEFUNC_PAUSE;  // libcurl hands the same bytes again once unpaused
  }
  if (exchange.offset == exchange.buffer.size()) {
    exchange.buffer.clear();
    exchange.offset = 0;
  }
  exchange.buffer.append(data, total);
  return total;
}

std::size_t onUpload(char* buffer, std::size_t size, std::size_t count, void* context) {
  auto& exchange = *static_cast<Exchange*>(context);
  if (exchange.payload == nullptr) return 0;
  auto n = exchange.payload->read(buffer, size * count);
  if (!n) {
    exchange.payloadFailure = n.error().text();
    return CURL_READFUNC_ABORT;
  }
  if (*n == 0 && exchange.payloadSent < exchange.payload->length()) {
    // libcurl would take the early end for the end of the upload and wait for an answer.
    exchange.payloadFailure = "request body ended after " + std::to_string(exchange.payloadSent) +
                              " of " + std::to_string(exchange.payload->length()) + " bytes";
    return CURL_READFUNC_ABORT;
  }
  exchange.payloadSent += *n;
  return *n;
}

// libcurl rewinds the body when it sends the request again on a fresh connection; the answer limit
// then counts from the end of that request.
int onSeek(void* context, curl_off_t offset, int origin) {
  auto& exchange = *static_cast<Exchange*>(context);
  if (exchange.payload == nullptr) return offset == 0 ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_CANTSEEK;
  if (offset != 0 || origin != SEEK_SET || !exchange.payload->canRewind())
    return CURL_SEEKFUNC_CANTSEEK;
  if (!exchange.payload->rewind()) return CURL_SEEKFUNC_FAIL;
  exchange.payloadSent = 0;
  exchange.requestWritten.reset();
  return CURL_SEEKFUNC_OK;
}

}  // namespace objectstore::curltransport
