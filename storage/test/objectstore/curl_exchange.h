// What libcurl's callbacks learn about one exchange of the libcurl transport: the answer's status
// line and headers (of the final answer, after any interim 1xx ones), its body bytes in a small
// buffer, and the request body handed over. Internal to transport_curl.cpp.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/test/objectstore/authority.h"
#include "storage/test/objectstore/curl_errors.h"
#include "storage/test/objectstore/http.h"

namespace objectstore::curltransport {

// The most body bytes held between reads (libcurl adds at most one write of 16 KiB past it); the
// transfer is paused while the buffer is full, so memory stays bounded whatever the store sends.
inline constexpr std::size_t kBodyBufferLimit = 64 * 1024;

// The most trailer bytes (header lines after a chunked body) taken before the body fails: libcurl
// keeps every trailer line it hands over, so a store that sends them without end would otherwise
// exhaust memory.
inline constexpr std::size_t kTrailerLimit = 1024 * 1024;

// One exchange: what the callbacks learn while libcurl runs it.
struct Exchange {
  Payload* payload = nullptr;
  std::uint64_t payloadSent = 0;
  std::optional<std::string> payloadFailure;
  std::optional<std::chrono::steady_clock::time_point> requestWritten;
  std::optional<std::chrono::steady_clock::time_point> handshakeStarted;  // TCP connected
  bool handshakeDone = false;

  bool expectStatus = true;  // the next header line is a status line (first, or after a 1xx)
  bool statusSeen = false;
  bool headersDone = false;
  int statusCode = 0;
  std::string statusText;
  Headers headers;
  std::string malformedLine;
  std::size_t trailerBytes = 0;

  std::string buffer;  // body bytes not yet read; buffer[offset..] unread
  std::size_t offset = 0;
  bool paused = false;

  bool finished = false;  // libcurl is done with it, or it was abandoned
  bool abandoned = false;
  CURLcode result = CURLE_OK;
  std::optional<FailureCause> failure;  // a failure of this transport's own (header time-out)
  bool deadlinePassed = false;          // the run's deadline passed while it waited
  ExchangeFacts facts;

  std::size_t buffered() const { return buffer.size() - offset; }
};

// The callbacks, each with the Exchange as its data pointer.
std::size_t onHeader(char* data, std::size_t size, std::size_t count,
                     void* exchange);  // HEADERFUNCTION
std::size_t onBody(char* data, std::size_t size, std::size_t count,
                   void* exchange);  // WRITEFUNCTION
std::size_t onUpload(char* buffer, std::size_t size, std::size_t count,
                     void* exchange);  // READFUNCTION
int onSeek(void* exchange, curl_off_t offset,
           int origin);  // SEEKFUNCTION: rewinds to the start only

}  // namespace objectstore::curltransport
