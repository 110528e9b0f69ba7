// The causes of failed exchanges and failed body reads, written in the networking texts of the Go
// HTTP client ("dial tcp 127.0.0.1:9000: connect: connection refused", "EOF", "unexpected EOF"),
// formed from what libcurl reports. libcurl's own wording never reaches these texts.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <string>

namespace objectstore::curltransport {

struct ExchangeFacts {
  CURLcode code = CURLE_OK;
  long osErrno = 0;      // CURLINFO_OS_ERRNO
  std::string dialHost;  // the host name resolved and dialled: the proxy's when there is one
  std::string dialled;   // "ADDR:PORT" of the last connect attempt; empty when none was made
  std::string local;     // "ADDR:PORT" of the connection's own end; empty when not connected
  std::string remote;    // "ADDR:PORT" of the connection's far end
  bool viaProxy = false;
  bool statusSeen = false;    // a status line of the answer arrived
  std::string malformedLine;  // the first line of an answer that does not start like HTTP/1.x
};

// The cause of an exchange that ended before the answer's status line and headers.
std::string exchangeCause(const ExchangeFacts& facts);

// The error of a body read after the answer's headers have arrived ("unexpected EOF", …).
std::string bodyReadCause(const ExchangeFacts& facts);

// The error of a body read that waited for limit without a byte arriving:
// "read: no data from the store for 60s" ("200ms" for a limit that is no whole number of seconds).
std::string bodyStallCause(std::chrono::milliseconds limit);

// "ADDR:PORT", with an IPv6 address in square brackets.
std::string hostPort(const std::string& address, long port);

}  // namespace objectstore::curltransport
