#include "storage/test/objectstore/curl_errors.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cctype>
#include <cerrno>

#include "storage/test/objectstore/quote.h"
#include "storage/test/objectstore/text.h"

namespace objectstore::curltransport {
namespace {

// libcurl's short description for codes without a fixed text of their own, in lower case.
std::string plainText(CURLcode code) {
  std::string text = curl_easy_strerror(code);
  if (!text.empty()) text[0] = asciiLower(text[0]);
  return "http transport: " + text;
}

std::string dialFailure(const ExchangeFacts& facts, const std::string& cause) {
  return facts.viaProxy ? "connecting to the proxy: " + cause : cause;
}

// "read tcp LOCAL->REMOTE: read: reason", or without the addresses when they are unknown
// ("read tcp: read: reason").
std::string socketFailure(const ExchangeFacts& facts, const char* op, long error) {
  std::string text = std::string(op) + " tcp";
  if (!facts.local.empty() && !facts.remote.empty())
    text += " " + facts.local + "->" + facts.remote;
  else if (!facts.remote.empty())
    text += " " + facts.remote;
  return text + ": " + op + ": " + errnoReason(static_cast<int>(error));
}

// "60s", or "200ms" for a limit that is no whole number of seconds.
std::string limitText(std::chrono::milliseconds limit) {
  return limit.count() % 1000 == 0 ? std::to_string(limit.count() / 1000) + "s"
                                   : std::to_string(limit.count()) + "ms";
}

bool plainHttpAnswer(const ExchangeFacts& facts) { return facts.firstRecord.starts_with("HTTP/"); }

// A TLS record starts with its type (ChangeCipherSpec, alert, handshake, data, heartbeat) and
// the major version 3.
bool looksLikeTls(std::string_view record) {
  return record.size() >= 2 && record[0] >= 20 && record[0] <= 24 && record[1] == 3;
}

std::string verificationFailure(const ExchangeFacts& facts) {
  std::string text = "TLS: certificate verification failed: ";
  // libcurl checks the name after the chain and leaves the chain's verdict unset (unspecified)
  // when the name is the one that failed.
  switch (facts.verifyResult) {
    case X509_V_OK:
    case X509_V_ERR_UNSPECIFIED:
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return text + "certificate is not valid for " + facts.verifiedName;
    default:
      return text + X509_verify_cert_error_string(facts.verifyResult);
  }
}

std::string handshakeFailure(const ExchangeFacts& facts) {
  if (plainHttpAnswer(facts)) {
    return "TLS: the store answered the TLS handshake in plain HTTP: this port speaks HTTP, not "
           "HTTPS; leave S3SMOKE_TLS unset, or use the store's HTTPS port";
  }
  if (facts.alert) {
    return std::string("TLS: handshake failed: ") +
           (facts.alertSent ? "alert to the store: " : "alert from the store: ") +
           SSL_alert_desc_string_long(*facts.alert);
  }
  if (facts.osErrno != 0) return socketFailure(facts, "read", facts.osErrno);
  if (!facts.firstRecord.empty() && !looksLikeTls(facts.firstRecord)) {
    return "TLS: handshake failed: the store's answer is not TLS";
  }
  return "EOF";  // closed during the handshake
}

}  // namespace

bool isFinalTlsFailure(const ExchangeFacts& facts) {
  return facts.code == CURLE_PEER_FAILED_VERIFICATION ||
         (facts.code == CURLE_SSL_CONNECT_ERROR && plainHttpAnswer(facts));
}

std::string hostPort(const std::string& address, long port) {
  if (address.find(':') != std::string::npos) return "[" + address + "]:" + std::to_string(port);
  return address + ":" + std::to_string(port);
}

std::string exchangeCause(const ExchangeFacts& facts) {
  if (facts.connectCode != 0 && facts.connectCode != 200) {
    return "the proxy refused the CONNECT tunnel with status " + std::to_string(facts.connectCode);
  }
  switch (facts.code) {
    case CURLE_PEER_FAILED_VERIFICATION:
      return verificationFailure(facts);
    case CURLE_SSL_CONNECT_ERROR:
      return handshakeFailure(facts);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return dialFailure(facts, "dial tcp: lookup " + facts.dialHost + ": no such host");
    case CURLE_COULDNT_CONNECT: {
      long error = facts.osErrno != 0 ? facts.osErrno : ECONNREFUSED;
      std::string address = facts.dialled.empty() ? "" : " " + facts.dialled;
      return dialFailure(
          facts, "dial tcp" + address + ": connect: " + errnoReason(static_cast<int>(error)));
    }
    case CURLE_OPERATION_TIMEDOUT:
      // No overall limit is set, so only the connect limit (resolution included) gives this.
      if (facts.dialled.empty()) {
        return dialFailure(facts, "dial tcp: lookup " + facts.dialHost + ": i/o timeout");
      }
      return dialFailure(facts, "dial tcp " + facts.dialled + ": i/o timeout");
    case CURLE_GOT_NOTHING:
      return "EOF";
    case CURLE_PARTIAL_FILE:
      return facts.statusSeen ? "unexpected EOF" : "EOF";
    case CURLE_RECV_ERROR:
      // A connection reset or closed before the status line reads as a close before an answer.
      if (!facts.statusSeen) return "EOF";
      if (facts.osErrno != 0) return socketFailure(facts, "read", facts.osErrno);
      return "unexpected EOF";
    case CURLE_SEND_ERROR:
      if (facts.osErrno != 0) return socketFailure(facts, "write", facts.osErrno);
      return "EOF";
    case CURLE_WRITE_ERROR:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
      if (!facts.malformedLine.empty())
        return "answer is not HTTP, its first line is " + quoted(facts.malformedLine);
      if (!facts.statusSeen) return "answer has an unreadable status line";
      return plainText(facts.code);
    default:
      return plainText(facts.code);
  }
}

std::string headerTimeoutCause(std::chrono::milliseconds limit) {
  return "no answer headers from the store within " + limitText(limit);
}

std::string handshakeTimeoutCause(std::chrono::milliseconds limit) {
  return "TLS handshake with the store not complete within " + limitText(limit);
}

std::string bodyStallCause(std::chrono::milliseconds limit) {
  return "read: no data from the store for " + limitText(limit);
}

std::string bodyReadCause(const ExchangeFacts& facts) {
  switch (facts.code) {
    case CURLE_PARTIAL_FILE:
      return "unexpected EOF";
    case CURLE_RECV_ERROR:
      if (facts.osErrno != 0) return socketFailure(facts, "read", facts.osErrno);
      return "unexpected EOF";
    default:
      return plainText(facts.code);
  }
}

}  // namespace objectstore::curltransport
