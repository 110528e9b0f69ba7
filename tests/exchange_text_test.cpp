// The text of a failed exchange: the method capitalised, the URL quoted, the cause kept unless the
// connection closed before the answer; and the kind of failure each cause is.
#include "storage/test/objectstore/exchange_text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace objectstore {
namespace {

struct ExchangeCase {
  std::string name;
  std::string method;
  std::string url;
  FailureCause cause;
  std::string expected;
};

void PrintTo(const ExchangeCase& row, std::ostream* out) { *out << row.name; }

class ExchangeFailureTextTest : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(ExchangeFailureTextTest, Formats) {
  const ExchangeCase& row = GetParam();
  EXPECT_EQ(exchangeFailureText(row.method, row.url, row.cause), row.expected);
}

const FailureCause kClosed{CauseKind::closedBeforeAnswer, "the connection closed"};

INSTANTIATE_TEST_SUITE_P(
    Rows, ExchangeFailureTextTest,
    ::testing::Values(
        ExchangeCase{"RefusedKeptAsIs",
                     "GET",
                     "http://127.0.0.1:9000/crud-test/?location=",
                     {CauseKind::refused, "dial tcp 127.0.0.1:9000: connect: connection refused"},
                     "Get \"http://127.0.0.1:9000/crud-test/?location=\": dial tcp "
                     "127.0.0.1:9000: connect: connection refused"},
        ExchangeCase{"NoSuchHostKept",
                     "PUT",
                     "http://store.invalid:9000/crud-test/demo/obj",
                     {CauseKind::unresolved, "dial tcp: lookup store.invalid: no such host"},
                     "Put \"http://store.invalid:9000/crud-test/demo/obj\": dial tcp: lookup "
                     "store.invalid: no such host"},
        ExchangeCase{"ClosedReplaced", "HEAD", "http://127.0.0.1:9000/crud-test/", kClosed,
                     "Head \"http://127.0.0.1:9000/crud-test/\": Connection closed by foreign "
                     "host http://127.0.0.1:9000/crud-test/. Retry again."},
        // The kind decides, not the words: a host named EOF that does not resolve stays so.
        ExchangeCase{"EofInAnotherCauseKept",
                     "delete",
                     "http://EOF.invalid:9000/crud-test/o",
                     {CauseKind::unresolved, "dial tcp: lookup EOF.invalid: no such host"},
                     "Delete \"http://EOF.invalid:9000/crud-test/o\": dial tcp: lookup "
                     "EOF.invalid: no such host"},
        ExchangeCase{"ResetKept",
                     "GeT",
                     "http://h/b",
                     {CauseKind::reset, "reading from 1.2.3.4:80: connection reset by peer"},
                     "Get \"http://h/b\": reading from 1.2.3.4:80: connection reset by peer"},
        ExchangeCase{"QuoteAndBackslashEscaped",
                     "GET",
                     "http://h/b/a\"q\\z",
                     {CauseKind::refused, "connection refused"},
                     "Get \"http://h/b/a\\\"q\\\\z\": connection refused"},
        ExchangeCase{"ClosedUrlUnquotedInCause", "GET", "http://h/b/a\"q\\z", kClosed,
                     "Get \"http://h/b/a\\\"q\\\\z\": Connection closed by foreign host "
                     "http://h/b/a\"q\\z. Retry again."}),
    [](const ::testing::TestParamInfo<ExchangeCase>& param) { return param.param.name; });

// Only a certificate that does not verify and a port without TLS are final; a limit that ran
// out is a time-out; everything else is a failed exchange that is retried.
TEST(ExchangeFailureKind, FollowsTheCause) {
  const std::pair<CauseKind, ErrorKind> rows[] = {
      {CauseKind::tlsUntrusted, ErrorKind::tls},
      {CauseKind::tlsNotSpoken, ErrorKind::tls},
      {CauseKind::timedOut, ErrorKind::timeout},
      {CauseKind::tlsHandshake, ErrorKind::exchange},
      {CauseKind::tlsRecordRejected, ErrorKind::exchange},
      {CauseKind::closedBeforeAnswer, ErrorKind::exchange},
      {CauseKind::reset, ErrorKind::exchange},
      {CauseKind::refused, ErrorKind::exchange},
  };
  for (const auto& [cause, kind] : rows) {
    SCOPED_TRACE(static_cast<int>(cause));
    EXPECT_EQ(errorKindOf(cause), kind);
    EXPECT_EQ(exchangeFailure("GET", "http://h/b", {cause, "why"}).kind(), kind);
  }
}

}  // namespace
}  // namespace objectstore
