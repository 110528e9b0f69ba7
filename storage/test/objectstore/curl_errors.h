// The causes of failed exchanges and failed body reads, formed from what libcurl reports: each a
// kind and a text ("dial tcp 127.0.0.1:9000: connect: connection refused", "unexpected EOF" for a
// close within the body). libcurl's own wording reaches them only for a failure that has no text
// of its own, after "http transport: ".
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <optional>
#include <string>

#include "storage/test/objectstore/exchange_text.h"

namespace objectstore::curltransport {

struct ExchangeFacts {
  CURLcode code = CURLE_OK;
  long osErrno = 0;      // CURLINFO_OS_ERRNO
  std::string dialHost;  // the host name resolved and dialled: the proxy's when there is one
  std::string dialled;   // "ADDR:PORT" of the last connect attempt; empty when none was made
  std::string local;     // "ADDR:PORT" of the connection's own end; empty when not connected
  std::string remote;    // "ADDR:PORT" of the connection's far end
  std::chrono::milliseconds connectLimit{0};  // name resolution and TCP connect
  bool viaProxy = false;
  bool statusSeen = false;    // a status line of the answer arrived
  std::string malformedLine;  // the first line of an answer that does not start like HTTP/1.x

  // TLS: what the handshake showed.
  long verifyResult = 0;     // CURLINFO_SSL_VERIFYRESULT: the chain's verdict, 0 when it held
  std::string verifiedName;  // the host name or address the certificate had to name
  std::string firstRecord;   // the first 5 bytes the peer answered the handshake with
  std::optional<int> alert;  // the fatal TLS alert that ended the connection, if one did
  bool alertSent = false;    // the alert was this client's, not the peer's
  long connectCode = 0;      // CURLINFO_HTTP_CONNECTCODE: the proxy's answer to CONNECT
};

// The cause of an exchange that ended before the answer's status line and headers.
FailureCause exchangeCause(const ExchangeFacts& facts);

// The cause of a failed body read after the answer's headers have arrived ("unexpected EOF", …).
FailureCause bodyReadCause(const ExchangeFacts& facts);

// The cause of an answer whose status line and headers did not arrive within limit of the end of
// the request: "no answer headers from the store within 60s".
FailureCause headerTimeoutCause(std::chrono::milliseconds limit);

// The cause of a TLS handshake that did not complete within limit of the TCP connection:
// "TLS handshake with the store not complete within 10s".
FailureCause handshakeTimeoutCause(std::chrono::milliseconds limit);

// The error of a body read that waited for limit without a byte arriving:
// "read: no data from the store for 60s".
FailureCause bodyStallCause(std::chrono::milliseconds limit);

// "ADDR:PORT", with an IPv6 address in square brackets.
std::string hostPort(const std::string& address, long port);

// One end of a connection as libcurl reports it: "ADDR:PORT", or empty when the address or the
// port is not known (libcurl reports port 0 for an end it never learnt).
std::string connectionEnd(const char* address, long port);

}  // namespace objectstore::curltransport
