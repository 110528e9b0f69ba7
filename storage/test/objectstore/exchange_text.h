// Why an exchange failed, as a kind that code acts on and a text that the failure line shows, and
// the text of a failed exchange as every failed request reports it.
#pragma once

#include <string>
#include <string_view>

#include "storage/test/objectstore/error.h"

namespace objectstore {

enum class CauseKind {
  closedBeforeAnswer,  // the connection closed before the answer's status line and headers
  closedInBody,        // the connection closed within the answer's body
  unresolved,          // the host name (the store's or the proxy's) does not resolve
  refused,             // the connection (to the store or the proxy) was refused
  reset,               // the peer reset the connection
  socketError,         // another failed read or write on the connection
  timedOut,            // one of the transport's limits ran out
  tlsUntrusted,        // the store's certificate failed verification
  tlsNotSpoken,        // the port answered the TLS handshake with bytes that are not TLS
  tlsHandshake,        // the TLS handshake failed otherwise (an alert, no version in common)
  tlsRecordRejected,   // a TLS record from the store failed its integrity check
  proxyRefused,        // the proxy refused the CONNECT tunnel
  badAnswer,           // the answer is not HTTP, or it broke one of the transport's limits
  requestFailed,       // the request could not go out: its body failed, the proxy rules refused it
  transport,           // a failure of libcurl's own, in its words
};

struct FailureCause {
  CauseKind kind;
  std::string text;
};

// What the run makes of a cause: a certificate that does not verify and a port that does not
// speak TLS are TLS failures no later attempt can mend; a limit that ran out is a time-out; every
// other cause is a failed exchange, retried like any other.
ErrorKind errorKindOf(CauseKind kind);

// The text of an exchange that failed without an answer: "Get \"URL\": cause", with the method
// capitalised ("GET" → "Get"); a connection closed before the answer reads "Connection closed by
// foreign host URL. Retry again." in place of the cause.
std::string exchangeFailureText(std::string_view method, std::string_view url,
                                const FailureCause& cause);

// The Error of such an exchange: that text, and the kind of its cause.
Error exchangeFailure(std::string_view method, std::string_view url, const FailureCause& cause);

}  // namespace objectstore
