// What a /probe request carries: the query naming the target, the scrape timeout that sets the
// probe's deadline; and the listening address and the probe's object key.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <variant>

#include "storage/test/exporter/deadline.h"
#include "storage/test/exporter/listen_address.h"
#include "storage/test/exporter/probe.h"
#include "storage/test/exporter/query.h"

namespace {

using exporter::QueryProblem;
using namespace std::chrono_literals;

// parseProbeQuery gives back a variant, either the parsed query or a QueryProblem. In the second
// row %2E decodes to a point, so the target is "a.b", and module and debug are passed over. Empty
// pieces between ampersands are no error, and a plus sign reads as a space.
TEST(ProbeQuery, TheTargetIsDecodedAndOtherParametersIgnored) {
  const struct {
    const char* query;
    const char* target;
  } cases[] = {
      {"target=ceph-main", "ceph-main"},
      {"module=s3&target=a%2Eb&debug=true", "a.b"},
      {"&&target=a+b&", "a b"},
      {"target=%E2%9C%93", "\xE2\x9C\x93"},
      {"tar%67et=x", "x"},  // the name is decoded too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto parsed = exporter::parseProbeQuery(c.query);
    // The alternative is asserted first because std::get on the wrong one throws.
    ASSERT_TRUE(std::holds_alternative<exporter::ProbeQuery>(parsed));
    EXPECT_EQ(std::get<exporter::ProbeQuery>(parsed).target, c.target);
  }
}

// Parameter names are case-sensitive, so "Target=a" counts as no target. Repeating the target is
// refused even when both values agree, and a bad escape refuses the query even when it sits in
// another parameter's name. The overlong row exceeds kMaxQueryBytes by the seven bytes of
// "target=".
TEST(ProbeQuery, ABadQueryIsRefusedWithAFixedText) {
  const struct {
    std::string query;
    QueryProblem problem;
  } cases[] = {
      {"", QueryProblem::noTarget},
      {"target=", QueryProblem::noTarget},
      {"target", QueryProblem::noTarget},
      {"Target=a", QueryProblem::noTarget},
      {"target=a&target=a", QueryProblem::repeatedTarget},
      {"target=%zz", QueryProblem::badEncoding},
      {"target=a%", QueryProblem::badEncoding},
      {"target=a%4", QueryProblem::badEncoding},
      {"x%g1=1&target=a", QueryProblem::badEncoding},
      {"target=" + std::string(exporter::kMaxQueryBytes, 'a'), QueryProblem::tooLong},
      {[] {
         std::string many;
         // Seventeen fillers and the target make eighteen parameters, over the limit of sixteen
         // that the last check of this test just reaches.
         for (int i = 0; i < 17; ++i) many += "p" + std::to_string(i) + "=1&";
         return many + "target=a";
       }(),
       QueryProblem::tooManyParameters},
  };
  for (const auto& c : cases) {
    // Cut to 40 characters so that the overlong row does not flood the trace.
    SCOPED_TRACE(c.query.substr(0, 40));
    const auto parsed = exporter::parseProbeQuery(c.query);
    ASSERT_TRUE(std::holds_alternative<QueryProblem>(parsed));
    EXPECT_EQ(std::get<QueryProblem>(parsed), c.problem);
  }
  // Sixteen parameters are still within the limit.
  std::string sixteen;
  for (int i = 0; i < 15; ++i) sixteen += "p" + std::to_string(i) + "=1&";
  EXPECT_TRUE(std::holds_alternative<exporter::ProbeQuery>(
      exporter::parseProbeQuery(sixteen + "target=a")));
}

// The offset comes off before the cap: 60 s less 0.5 s is 59.5 s, cut to 20 s, where capping first
// would give 19.5 s. A timeout no longer than the offset yields half of itself, so 0.2 s gives 100
// ms and not a negative budget. Text that is refused, such as "1e1" or " 5", falls back to the
// target's 20 s.
TEST(ProbeDeadline, TheScrapeTimeoutLessTheOffsetCappedByTheTargetsTimeout) {
  const struct {
    const char* name;
    std::optional<std::string_view> header;
    std::chrono::nanoseconds budget;
  } cases[] = {
      {"NoHeader", std::nullopt, 20s},
      {"Whole", "10", 9500ms},
      {"Fraction", "2.5", 2s},
      {"NineDigits", "1.000000001", 500000001ns},
      {"CappedByTheTarget", "60", 20s},
      {"NoLongerThanTheOffset", "0.5", 250ms},
      {"ShorterThanTheOffset", "0.2", 100ms},
      {"Negative", "-1", 20s},
      {"Zero", "0", 20s},
      {"Exponent", "1e1", 20s},
      {"TenDigits", "1.0000000001", 20s},
      {"Empty", "", 20s},
      {"TrailingPoint", "5.", 20s},
      {"LeadingSpace", " 5", 20s},
      {"Huge", "99999999999", 20s},
      {"OverADay", "86401", 20s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exporter::probeBudget(c.header, exporter::kDefaultTimeoutOffset, 20s), c.budget);
  }
}

TEST(ListenAddress, AnAddressAndAPort) {
  auto parsed = exporter::parseListenAddress("127.0.0.1:9761");
  ASSERT_TRUE(parsed);
  EXPECT_FALSE(parsed->ipv6);
  EXPECT_EQ(parsed->port, 9761);
  // The socket address holds the port in network byte order, hence ntohs before comparing.
  EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in*>(&parsed->address)->sin_port), 9761);
  parsed = exporter::parseListenAddress("[::1]:0");
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->ipv6);
  EXPECT_EQ(parsed->port, 0);
  for (const char* bad : {"127.0.0.1", "127.0.0.1:", "127.0.0.1:65536", "localhost:9761",
                          "::1:9761", "[::1:9761", "127.0.0.1:-1", "127.0.0.1:9x"}) {
    EXPECT_FALSE(exporter::parseListenAddress(bad)) << bad;
  }
  EXPECT_EQ(exporter::parseListenAddress("1.2.3:80").error().text(),
            "--listen 1.2.3:80: not an IPv4 address (an IPv6 one goes in brackets)");
}

TEST(ProbeKey, SiteSecondsAndSequence) {
  // The 999 ms show that the key's seconds are cut, not rounded: rounding would end in 801.
  const auto now = std::chrono::system_clock::time_point(std::chrono::milliseconds(1797742800999));
  EXPECT_EQ(exporter::probeKey("edge-1", now, 7), "demo/edge-1/1797742800-7.txt");
}

}  // namespace
