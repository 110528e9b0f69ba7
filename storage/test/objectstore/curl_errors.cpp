#include "storage/test/objectstore/curl_errors.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>

#include "storage/test/objectstore/quote.h"
#include "storage/test/objectstore/text.h"

namespace objectstore::curltransport {
namespace {

// libcurl's short description for codes without a fixed text of their own, in lower case.
FailureCause plainText(CURLcode code) {
  std::string text = curl_easy_strerror(code);
  if (!text.empty()) text[0] = asciiLower(text[0]);
  return {CauseKind::transport, "http transport: " + text};
}

FailureCause dialFailure(const ExchangeFacts& facts, CauseKind kind, const std::string& cause) {
  return {kind, facts.viaProxy ? "connecting to the proxy: " + cause : cause};
}

// "60s", or "200ms" for a limit that is no whole number of seconds.
std::string limitText(std::chrono::milliseconds limit) {
  return limit.count() % 1000 == 0 ? std::to_string(limit.count() / 1000) + "s"
                                   : std::to_string(limit.count()) + "ms";
}

enum class Direction { read, write };

// "reading from REMOTE (local LOCAL): reason", without the ends that are not known ("writing to
// the connection: reason"). Over TLS, a read of an answer that a reset ended reports EPIPE: the
// reset went to the read, and the close alert written after it found the connection gone. It
// reads as the reset it was, as over plain HTTP.
FailureCause socketFailure(const ExchangeFacts& facts, Direction direction, long error) {
  if (direction == Direction::read && error == EPIPE) error = ECONNRESET;
  std::string text = direction == Direction::read ? "reading from " : "writing to ";
  text += facts.remote.empty() ? "the connection" : facts.remote;
  if (!facts.remote.empty() && !facts.local.empty()) text += " (local " + facts.local + ")";
  const CauseKind kind = error == ECONNRESET ? CauseKind::reset : CauseKind::socketError;
  return {kind, text + ": " + errnoReason(static_cast<int>(error))};
}

// A TLS record starts with its type (ChangeCipherSpec, alert, handshake, data, heartbeat) and
// the major version 3.
bool looksLikeTls(std::string_view record) {
  return record.size() >= 2 && record[0] >= 20 && record[0] <= 24 && record[1] == 3;
}

// The alert this client sent because a record failed TLS's integrity check, if it sent one.
std::optional<FailureCause> rejectedRecord(const ExchangeFacts& facts) {
  if (!facts.alert || !facts.alertSent) return std::nullopt;
  if (*facts.alert != SSL3_AD_BAD_RECORD_MAC && *facts.alert != TLS1_AD_DECRYPTION_FAILED)
    return std::nullopt;
  return FailureCause{CauseKind::tlsRecordRejected,
                      std::string("TLS: a record from the store failed its integrity check (") +
                          SSL_alert_desc_string_long(*facts.alert) + ")"};
}

const FailureCause kClosedBeforeAnswer{CauseKind::closedBeforeAnswer,
                                       "the connection closed before the answer"};
const FailureCause kClosedInBody{CauseKind::closedInBody, "unexpected EOF"};

FailureCause verificationFailure(const ExchangeFacts& facts) {
  std::string text = "TLS: certificate verification failed: ";
  // libcurl checks the name after the chain and leaves the chain's verdict unset (unspecified)
  // when the name is the one that failed.
  switch (facts.verifyResult) {
    case X509_V_OK:
    case X509_V_ERR_UNSPECIFIED:
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return {CauseKind::tlsUntrusted, text + "certificate is not valid for " + facts.verifiedName};
    default:
      return {CauseKind::tlsUntrusted, text + X509_verify_cert_error_string(facts.verifyResult)};
  }
}

FailureCause handshakeFailure(const ExchangeFacts& facts) {
  // A port that answers the handshake with anything but a TLS record does not speak TLS. An HTTP
  // status line, or a plain-HTTP server's bare error page, says that it speaks plain HTTP.
  if (!facts.firstRecord.empty() && !looksLikeTls(facts.firstRecord)) {
    if (facts.firstRecord.starts_with("HTTP/") || facts.firstRecord.starts_with('<')) {
      return {CauseKind::tlsNotSpoken,
              "TLS: the store answered the TLS handshake in plain HTTP: this port speaks HTTP, not "
              "HTTPS; leave S3SMOKE_TLS unset, or use the store's HTTPS port"};
    }
    return {CauseKind::tlsNotSpoken,
            "TLS: the store answered the TLS handshake with something that is not TLS: this port "
            "does not speak HTTPS; use the store's HTTPS port"};
  }
  if (facts.alert) {
    return {CauseKind::tlsHandshake,
            std::string("TLS: handshake failed: ") +
                (facts.alertSent ? "alert to the store: " : "alert from the store: ") +
                SSL_alert_desc_string_long(*facts.alert)};
  }
  // libcurl leaves the system's error of a read that saw the close as it was: EPIPE there comes
  // from the close alert written to a connection that an earlier exchange left, not from this one.
  if (facts.osErrno != 0 && facts.osErrno != EPIPE) {
    return socketFailure(facts, Direction::read, facts.osErrno);
  }
  return kClosedBeforeAnswer;
}

}  // namespace

std::string hostPort(const std::string& address, long port) {
  if (address.find(':') != std::string::npos) return "[" + address + "]:" + std::to_string(port);
  return address + ":" + std::to_string(port);
}

std::string connectionEnd(const char* address, long port) {
  if (address == nullptr || *address == '\0' || port <= 0) return "";
  return hostPort(address, port);
}

FailureCause exchangeCause(const ExchangeFacts& facts) {
  if (facts.connectCode != 0 && facts.connectCode != 200) {
    return {CauseKind::proxyRefused, "the proxy refused the CONNECT tunnel with status " +
                                         std::to_string(facts.connectCode)};
  }
  switch (facts.code) {
    case CURLE_PEER_FAILED_VERIFICATION:
      return verificationFailure(facts);
    case CURLE_SSL_CONNECT_ERROR:
      return handshakeFailure(facts);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return dialFailure(facts, CauseKind::unresolved,
                         "dial tcp: lookup " + facts.dialHost + ": no such host");
    case CURLE_COULDNT_CONNECT: {
      long error = facts.osErrno != 0 ? facts.osErrno : ECONNREFUSED;
      std::string address = facts.dialled.empty() ? "" : " " + facts.dialled;
      return dialFailure(
          facts, error == ECONNREFUSED ? CauseKind::refused : CauseKind::socketError,
          "dial tcp" + address + ": connect: " + errnoReason(static_cast<int>(error)));
    }
    case CURLE_OPERATION_TIMEDOUT: {
      // No overall limit is set, so only the connect limit (resolution included) gives this.
      const std::string late = ": no answer within " + limitText(facts.connectLimit);
      if (facts.dialled.empty()) {
        return dialFailure(facts, CauseKind::timedOut, "dial tcp: lookup " + facts.dialHost + late);
      }
      return dialFailure(facts, CauseKind::timedOut,
                         "dial tcp " + facts.dialled + ": connect" + late);
    }
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return kClosedBeforeAnswer;
    case CURLE_RECV_ERROR:
      if (auto rejected = rejectedRecord(facts)) return *rejected;
      // A connection reset or closed before the status line reads as a close before an answer.
      if (!facts.statusSeen) return kClosedBeforeAnswer;
      if (facts.osErrno != 0) return socketFailure(facts, Direction::read, facts.osErrno);
      return kClosedBeforeAnswer;
    case CURLE_SEND_ERROR:
      if (facts.osErrno != 0) return socketFailure(facts, Direction::write, facts.osErrno);
      return kClosedBeforeAnswer;
    case CURLE_WRITE_ERROR:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
      if (!facts.malformedLine.empty())
        return {CauseKind::badAnswer,
                "answer is not HTTP, its first line is " + quoted(facts.malformedLine)};
      if (!facts.statusSeen) return {CauseKind::badAnswer, "answer has an unreadable status line"};
      return plainText(facts.code);
    default:
      return plainText(facts.code);
  }
}

FailureCause headerTimeoutCause(std::chrono::milliseconds limit) {
  return {CauseKind::timedOut, "no answer headers from the store within " + limitText(limit)};
}

FailureCause handshakeTimeoutCause(std::chrono::milliseconds limit) {
  return {CauseKind::timedOut,
          "TLS handshake with the store not complete within " + limitText(limit)};
}

FailureCause bodyStallCause(std::chrono::milliseconds limit) {
  return {CauseKind::timedOut, "read: no data from the store for " + limitText(limit)};
}

FailureCause bodyReadCause(const ExchangeFacts& facts) {
  switch (facts.code) {
    case CURLE_PARTIAL_FILE:
      return kClosedInBody;
    case CURLE_RECV_ERROR:
      if (auto rejected = rejectedRecord(facts)) return *rejected;
      if (facts.osErrno != 0) return socketFailure(facts, Direction::read, facts.osErrno);
      return kClosedInBody;
    default:
      return plainText(facts.code);
  }
}

}  // namespace objectstore::curltransport
