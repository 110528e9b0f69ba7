// The text of a failed exchange: the method capitalised, the URL quoted, the cause kept unless it
// speaks of the connection closing.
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
  std::string cause;
  std::string expected;
};

void PrintTo(const ExchangeCase& row, std::ostream* out) { *out << row.name; }

class ExchangeFailureTextTest : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(ExchangeFailureTextTest, Formats) {
  const ExchangeCase& row = GetParam();
  EXPECT_EQ(exchangeFailureText(row.method, row.url, row.cause), row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ExchangeFailureTextTest,
    ::testing::Values(
        ExchangeCase{"RefusedKeptAsIs", "GET", "http://127.0.0.1:9000/crud-test/?location=",
                     "dial tcp 127.0.0.1:9000: connect: connection refused",
                     "Get \"http://127.0.0.1:9000/crud-test/?location=\": dial tcp "
                     "127.0.0.1:9000: connect: connection refused"},
        ExchangeCase{"NoSuchHostKept", "PUT", "http://store.invalid:9000/crud-test/demo/obj",
                     "dial tcp: lookup store.invalid: no such host",
                     "Put \"http://store.invalid:9000/crud-test/demo/obj\": dial tcp: lookup "
                     "store.invalid: no such host"},
        ExchangeCase{"EofReplaced", "HEAD", "http://127.0.0.1:9000/crud-test/", "EOF",
                     "Head \"http://127.0.0.1:9000/crud-test/\": Connection closed by foreign "
                     "host http://127.0.0.1:9000/crud-test/. Retry again."},
        ExchangeCase{"EofAnywhereReplaced", "delete", "http://h:9000/crud-test/demo/obj",
                     "read tcp 1.2.3.4:5->6.7.8.9:10: unexpected EOF while reading",
                     "Delete \"http://h:9000/crud-test/demo/obj\": Connection closed by foreign "
                     "host http://h:9000/crud-test/demo/obj. Retry again."},
        ExchangeCase{"LowerCaseEofKept", "GeT", "http://h/b", "eof", "Get \"http://h/b\": eof"},
        ExchangeCase{"QuoteAndBackslashEscaped", "GET", "http://h/b/a\"q\\z", "connection refused",
                     "Get \"http://h/b/a\\\"q\\\\z\": connection refused"},
        ExchangeCase{"EofUrlUnquotedInCause", "GET", "http://h/b/a\"q\\z", "EOF",
                     "Get \"http://h/b/a\\\"q\\\\z\": Connection closed by foreign host "
                     "http://h/b/a\"q\\z. Retry again."}),
    [](const ::testing::TestParamInfo<ExchangeCase>& param) { return param.param.name; });

}  // namespace
}  // namespace objectstore
