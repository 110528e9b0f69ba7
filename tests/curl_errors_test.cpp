// The causes of failed socket reads and writes, from what libcurl reports: the operation that
// failed, the connection's two ends in order, and the system's reason.
#include "storage/test/objectstore/curl_errors.h"

#include <gtest/gtest.h>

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
  std::string cause;
};

TEST(CurlErrors, SocketReadAndWriteFailures) {
  const std::string local = "127.0.0.1:50000";
  const std::string remote = "127.0.0.1:9000";
  const Case cases[] = {
      // A failed write names the write, never the end of data.
      {"write, broken pipe", When::exchange, CURLE_SEND_ERROR, EPIPE, false, local, remote,
       "write tcp 127.0.0.1:50000->127.0.0.1:9000: write: broken pipe"},
      {"write, reset", When::exchange, CURLE_SEND_ERROR, ECONNRESET, false, local, remote,
       "write tcp 127.0.0.1:50000->127.0.0.1:9000: write: connection reset by peer"},
      {"write after the status line", When::exchange, CURLE_SEND_ERROR, ECONNRESET, true, local,
       remote, "write tcp 127.0.0.1:50000->127.0.0.1:9000: write: connection reset by peer"},
      {"write over IPv6", When::exchange, CURLE_SEND_ERROR, EPIPE, false, "[::1]:50000",
       "[::1]:9000", "write tcp [::1]:50000->[::1]:9000: write: broken pipe"},
      {"write, own end unknown", When::exchange, CURLE_SEND_ERROR, EPIPE, false, "", remote,
       "write tcp 127.0.0.1:9000: write: broken pipe"},
      {"write, no ends known", When::exchange, CURLE_SEND_ERROR, EPIPE, false, "", "",
       "write tcp: write: broken pipe"},
      // A failed read before the status line is a close before any answer.
      {"read before the answer", When::exchange, CURLE_RECV_ERROR, ECONNRESET, false, local, remote,
       "EOF"},
      {"read in the headers", When::exchange, CURLE_RECV_ERROR, ECONNRESET, true, local, remote,
       "read tcp 127.0.0.1:50000->127.0.0.1:9000: read: connection reset by peer"},
      {"read in the headers, no reason", When::exchange, CURLE_RECV_ERROR, 0, true, local, remote,
       "unexpected EOF"},
      {"read in the body", When::bodyRead, CURLE_RECV_ERROR, ECONNRESET, true, local, remote,
       "read tcp 127.0.0.1:50000->127.0.0.1:9000: read: connection reset by peer"},
      {"read in the body over IPv6", When::bodyRead, CURLE_RECV_ERROR, ETIMEDOUT, true,
       "[::1]:50000", "[::1]:9000", "read tcp [::1]:50000->[::1]:9000: read: connection timed out"},
      {"read in the body, no reason", When::bodyRead, CURLE_RECV_ERROR, 0, true, local, remote,
       "unexpected EOF"},
      {"body cut short", When::bodyRead, CURLE_PARTIAL_FILE, 0, true, local, remote,
       "unexpected EOF"},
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
    EXPECT_EQ(c.when == When::exchange ? exchangeCause(facts) : bodyReadCause(facts), c.cause);
  }
}

TEST(CurlErrors, HostPortBracketsIpv6Addresses) {
  EXPECT_EQ(hostPort("127.0.0.1", 9000), "127.0.0.1:9000");
  EXPECT_EQ(hostPort("::1", 9000), "[::1]:9000");
  EXPECT_EQ(hostPort("2001:db8::7", 80), "[2001:db8::7]:80");
}

}  // namespace
}  // namespace objectstore::curltransport
