// The causes of failed exchanges and body reads, from what libcurl reports: for a socket failure
// the operation, the connection's ends and the system's reason; for TLS what the records showed.
#include "storage/test/objectstore/curl_errors.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <string>

namespace objectstore::curltransport {
namespace {

enum class When { exchange, bodyRead };

struct Case {
  const char* name;
  When when;
  CURLcode code;
  long osErrno;
  bool statusSeen;
  std::string local;
  std::string remote;
  CauseKind kind;
  std::string cause;  // empty for a close before the answer, whose text the line replaces
};

TEST(CurlErrors, SocketReadAndWriteFailures) {
  const std::string local = "127.0.0.1:50000";
  const std::string remote = "127.0.0.1:9000";
  const Case cases[] = {
      // A failed write names the write, never the end of data.
      {"write, broken pipe", When::exchange, CURLE_SEND_ERROR, EPIPE, false, local, remote,
       CauseKind::socketError, "writing to 127.0.0.1:9000 (local 127.0.0.1:50000): broken pipe"},
      {"write, reset", When::exchange, CURLE_SEND_ERROR, ECONNRESET, false, local, remote,
       CauseKind::reset,
       "writing to 127.0.0.1:9000 (local 127.0.0.1:50000): connection reset by peer"},
      {"write after the status line", When::exchange, CURLE_SEND_ERROR, ECONNRESET, true, local,
       remote, CauseKind::reset,
       "writing to 127.0.0.1:9000 (local 127.0.0.1:50000): connection reset by peer"},
      {"write over IPv6", When::exchange, CURLE_SEND_ERROR, EPIPE, false, "[::1]:50000",
       "[::1]:9000", CauseKind::socketError,
       "writing to [::1]:9000 (local [::1]:50000): broken pipe"},
      {"write, own end unknown", When::exchange, CURLE_SEND_ERROR, EPIPE, false, "", remote,
       CauseKind::socketError, "writing to 127.0.0.1:9000: broken pipe"},
      {"write, no ends known", When::exchange, CURLE_SEND_ERROR, EPIPE, false, "", "",
       CauseKind::socketError, "writing to the connection: broken pipe"},
      {"write, no reason", When::exchange, CURLE_SEND_ERROR, 0, false, local, remote,
       CauseKind::closedBeforeAnswer, ""},
      // A failed read before the status line is a close before any answer.
      {"read before the answer", When::exchange, CURLE_RECV_ERROR, ECONNRESET, false, local, remote,
       CauseKind::closedBeforeAnswer, ""},
      {"read in the headers", When::exchange, CURLE_RECV_ERROR, ECONNRESET, true, local, remote,
       CauseKind::reset,
       "reading from 127.0.0.1:9000 (local 127.0.0.1:50000): connection reset by peer"},
      {"read in the headers, no reason", When::exchange, CURLE_RECV_ERROR, 0, true, local, remote,
       CauseKind::closedBeforeAnswer, ""},
      {"headers cut short", When::exchange, CURLE_PARTIAL_FILE, 0, true, local, remote,
       CauseKind::closedBeforeAnswer, ""},
      {"nothing came", When::exchange, CURLE_GOT_NOTHING, 0, false, local, remote,
       CauseKind::closedBeforeAnswer, ""},
      {"read in the body", When::bodyRead, CURLE_RECV_ERROR, ECONNRESET, true, local, remote,
       CauseKind::reset,
       "reading from 127.0.0.1:9000 (local 127.0.0.1:50000): connection reset by peer"},
      // Over TLS the reset goes to the read and the close alert written after it meets EPIPE.
      {"read in the body, reset seen by the close alert", When::bodyRead, CURLE_RECV_ERROR, EPIPE,
       true, local, remote, CauseKind::reset,
       "reading from 127.0.0.1:9000 (local 127.0.0.1:50000): connection reset by peer"},
      {"read in the body over IPv6", When::bodyRead, CURLE_RECV_ERROR, ETIMEDOUT, true,
       "[::1]:50000", "[::1]:9000", CauseKind::socketError,
       "reading from [::1]:9000 (local [::1]:50000): connection timed out"},
      {"read in the body, no reason", When::bodyRead, CURLE_RECV_ERROR, 0, true, local, remote,
       CauseKind::closedInBody, "unexpected EOF"},
      {"body cut short", When::bodyRead, CURLE_PARTIAL_FILE, 0, true, local, remote,
       CauseKind::closedInBody, "unexpected EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExchangeFacts facts;
    facts.code = c.code;
    facts.osErrno = c.osErrno;
    facts.statusSeen = c.statusSeen;
    facts.dialHost = "127.0.0.1";
    facts.dialled = remote;
    facts.local = c.local;
    facts.remote = c.remote;
    FailureCause cause = c.when == When::exchange ? exchangeCause(facts) : bodyReadCause(facts);
    EXPECT_EQ(cause.kind, c.kind);
    if (c.kind != CauseKind::closedBeforeAnswer) {
      EXPECT_EQ(cause.text, c.cause);
    }
  }
}

TEST(CurlErrors, ConnectLimitNamesWhatDidNotAnswer) {
  ExchangeFacts facts;
  facts.code = CURLE_OPERATION_TIMEDOUT;
  facts.dialHost = "store.example";
  facts.connectLimit = std::chrono::seconds(30);
  EXPECT_EQ(exchangeCause(facts).text, "dial tcp: lookup store.example: no answer within 30s");
  facts.dialled = "192.0.2.7:9000";
  EXPECT_EQ(exchangeCause(facts).text, "dial tcp 192.0.2.7:9000: connect: no answer within 30s");
  EXPECT_EQ(exchangeCause(facts).kind, CauseKind::timedOut);
  facts.viaProxy = true;
  facts.connectLimit = std::chrono::milliseconds(1500);
  EXPECT_EQ(exchangeCause(facts).text,
            "connecting to the proxy: dial tcp 192.0.2.7:9000: connect: no answer within 1500ms");
}

// A record the client rejected names the alert it sent, before the headers and in the body; an
// alert that is not about integrity, or one the store sent, leaves the read's own cause.
TEST(CurlErrors, ARecordThatFailsItsIntegrityCheckIsNamed) {
  struct Row {
    When when;
    int alert;
    bool sent;
    CauseKind kind;
    std::string cause;
  };
  const Row rows[] = {
      {When::exchange, SSL3_AD_BAD_RECORD_MAC, true, CauseKind::tlsRecordRejected,
       "TLS: a record from the store failed its integrity check (bad record mac)"},
      {When::bodyRead, SSL3_AD_BAD_RECORD_MAC, true, CauseKind::tlsRecordRejected,
       "TLS: a record from the store failed its integrity check (bad record mac)"},
      {When::bodyRead, TLS1_AD_DECRYPTION_FAILED, true, CauseKind::tlsRecordRejected,
       "TLS: a record from the store failed its integrity check (decryption failed)"},
      {When::bodyRead, SSL3_AD_BAD_RECORD_MAC, false, CauseKind::closedInBody, "unexpected EOF"},
      {When::bodyRead, SSL3_AD_HANDSHAKE_FAILURE, true, CauseKind::closedInBody, "unexpected EOF"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cause);
    ExchangeFacts facts;
    facts.code = CURLE_RECV_ERROR;
    facts.statusSeen = row.when == When::bodyRead;
    facts.alert = row.alert;
    facts.alertSent = row.sent;
    FailureCause cause = row.when == When::exchange ? exchangeCause(facts) : bodyReadCause(facts);
    EXPECT_EQ(cause.kind, row.kind);
    EXPECT_EQ(cause.text, row.cause);
  }
}

TEST(CurlErrors, HostPortBracketsIpv6Addresses) {
  EXPECT_EQ(hostPort("127.0.0.1", 9000), "127.0.0.1:9000");
  EXPECT_EQ(hostPort("::1", 9000), "[::1]:9000");
  EXPECT_EQ(hostPort("2001:db8::7", 80), "[2001:db8::7]:80");
}

// An end libcurl never learnt (no address, or port 0 before a connection is made) is left out of
// the texts rather than shown as "127.0.0.1:0".
TEST(CurlErrors, AConnectionEndWithoutAnAddressOrPortIsUnknown) {
  EXPECT_EQ(connectionEnd("127.0.0.1", 50000), "127.0.0.1:50000");
  EXPECT_EQ(connectionEnd("::1", 1), "[::1]:1");
  EXPECT_EQ(connectionEnd("127.0.0.1", 0), "");
  EXPECT_EQ(connectionEnd("", 50000), "");
  EXPECT_EQ(connectionEnd(nullptr, 50000), "");
}

}  // namespace
}  // namespace objectstore::curltransport
