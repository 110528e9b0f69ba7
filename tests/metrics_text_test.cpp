// The metrics file's text: exact numbers, escaped labels, and the value carried over from the
// file of the run before.
#include "storage/test/metrics_text.h"

#include <gtest/gtest.h>

namespace smoke {
namespace {

using namespace std::chrono_literals;

// Checks the text of the metrics file from its smallest parts up to its use by the next run:
// numbers, label values, the complete output of metricsText and the value lastSuccessIn finds in
// it. failedRun supplies a record that most tests use or alter, so the expected numbers trace back
// to it. Several tests feed metricsText's output to lastSuccessIn, which ties the two together:
// the labels have to be looked up in the same form in which they were written.
TEST(SecondsText, IsTheExactDecimalOfTheNanoseconds) {
  struct Case {
    std::chrono::nanoseconds value;
    const char* text;
  };
  // Up to nine decimals with trailing zeros removed: 12,500,000 ns is 0.012500000 and prints as
  // 0.0125, while whole seconds have no point. The smallest value is included because its
  // magnitude does not fit the signed type, so simply negating it would overflow.
  const Case cases[] = {
      {0ns, "0"},
      {1ns, "0.000000001"},
      {999'999ns, "0.000999999"},
      {12'500'000ns, "0.0125"},
      {3s, "3"},
      {1797740000s + 250ms, "1797740000.25"},
      {-1500ms, "-1.5"},
      {std::chrono::nanoseconds::min(), "-9223372036.854775808"},
  };
  for (const Case& c : cases) EXPECT_EQ(secondsText(c.value), c.text) << c.value.count();
}

TEST(LabelValue, EscapesWhatTheFormatRequiresAndRepairsBrokenUtf8) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // Just the backslash, the double quote and the line feed are escaped; tab and carriage return
  // pass through. Valid UTF-8 stays as it is, and invalid bytes are replaced one by one with the
  // three bytes of U+FFFD: the two bytes of a cut sequence give two replacements, an encoded
  // surrogate three.
  const Case cases[] = {
      {"store.example:9000", "store.example:9000"},
      {"[::1]:9000", "[::1]:9000"},
      {R"(a\b"c)", R"(a\\b\"c)"},
      {"line\nfeed", "line\\nfeed"},
      {"tab\tand\rcr", "tab\tand\rcr"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"bad\xFFz", "bad\xEF\xBF\xBDz"},
      {"cut\xE2\x82", "cut\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong\xC0\xAF", "overlong\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate\xED\xA0\x80", "surrogate\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(labelValue(c.in), c.out) << c.in;
}

// Two steps completed and the third, "get", failed, so it appears as the failure and not among the
// steps. The times have odd fractions to show that none are rounded away.
RunRecord failedRun() {
  RunRecord record;
  record.endpoint = "store.example:9000";
  record.ended = std::chrono::system_clock::time_point(1797740100s + 5ms);
  record.duration = 1'500'000'001ns;
  record.steps = {{"ensure_bucket", 1'234'567ns}, {"put", 2ms}};
  record.failure = RunFailure{"get", reason::readBackMismatch};
  return record;
}

TEST(MetricsText, AFailedRunHasEveryFamilyWithItsHelpAndType) {
  // Comparing the whole text fixes the order of the families and of HELP, TYPE and samples. From
  // the record, 1797740100 s and 5 ms become 1797740100.005, and 1,234,567 ns become 0.001234567.
  // The last success is passed in as text and appears unchanged.
  EXPECT_EQ(
      metricsText(failedRun(), "1797740000.25"),
      R"(# HELP s3_smoke_last_run_success 1 when the last run completed the whole cycle, 0 when it failed.
# TYPE s3_smoke_last_run_success gauge
s3_smoke_last_run_success{endpoint="store.example:9000"} 0
# HELP s3_smoke_last_run_timestamp_seconds When the last run ended, in seconds since the Unix epoch.
# TYPE s3_smoke_last_run_timestamp_seconds gauge
s3_smoke_last_run_timestamp_seconds{endpoint="store.example:9000"} 1797740100.005
# HELP s3_smoke_last_run_duration_seconds How long the last run took, from start-up to its end.
# TYPE s3_smoke_last_run_duration_seconds gauge
s3_smoke_last_run_duration_seconds{endpoint="store.example:9000"} 1.500000001
# HELP s3_smoke_last_success_timestamp_seconds When the last run that completed the whole cycle ended, in Unix seconds.
# TYPE s3_smoke_last_success_timestamp_seconds gauge
s3_smoke_last_success_timestamp_seconds{endpoint="store.example:9000"} 1797740000.25
# HELP s3_smoke_step_duration_seconds How long each step of the last run took, for the steps that completed.
# TYPE s3_smoke_step_duration_seconds gauge
s3_smoke_step_duration_seconds{endpoint="store.example:9000",step="ensure_bucket"} 0.001234567
s3_smoke_step_duration_seconds{endpoint="store.example:9000",step="put"} 0.002
# HELP s3_smoke_last_run_failure 1 for the step at which the last run failed, with the reason; absent after a success.
# TYPE s3_smoke_last_run_failure gauge
s3_smoke_last_run_failure{endpoint="store.example:9000",step="get",reason="read_back_mismatch"} 1
)");
}

TEST(MetricsText, FamiliesWithoutSamplesAreLeftOut) {
  RunRecord record = failedRun();
  // A run that fails at its configuration has completed no step, so there is nothing to list.
  record.steps.clear();
  record.failure = RunFailure{"config", reason::config};
  // The empty text means that no success is known. The searches below look for the bare family
  // names, so HELP and TYPE lines must be gone along with the samples.
  std::string text = metricsText(record, "");
  EXPECT_EQ(text.find("s3_smoke_step_duration_seconds"), std::string::npos);
  EXPECT_EQ(text.find("s3_smoke_last_success_timestamp_seconds"), std::string::npos);
  EXPECT_NE(text.find("s3_smoke_last_run_failure{endpoint=\"store.example:9000\",step=\"config\","
                      "reason=\"config\"} 1\n"),
            std::string::npos);

  // Without a failure the same record counts as a success: the success gauge turns to 1 and the
  // failure family disappears.
  record.failure.reset();
  text = metricsText(record, "1797740100.005");
  EXPECT_NE(text.find("s3_smoke_last_run_success{endpoint=\"store.example:9000\"} 1\n"),
            std::string::npos);
  EXPECT_EQ(text.find("s3_smoke_last_run_failure"), std::string::npos);
}

TEST(MetricsText, TheEndpointLabelIsEscapedOnEverySeries) {
  RunRecord record = failedRun();
  // Contains the three characters that need escaping, so in the file it reads a\"b\\c\nd with a
  // written-out \n.
  record.endpoint = "a\"b\\c\nd";
  std::string text = metricsText(record, "1");
  std::size_t samples = 0;
  for (std::size_t at = text.find("{endpoint=\"a\\\"b\\\\c\\nd\""); at != std::string::npos;
       at = text.find("{endpoint=\"a\\\"b\\\\c\\nd\"", at + 1)) {
    ++samples;
  }
  // One sample each for success, end time, duration, last success and failure, and two for the
  // steps.
  EXPECT_EQ(samples, 7u) << text;
  // Every line is a comment or a sample: the line feed in the endpoint did not break one.
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    std::string_view line(text.data() + start, end - start);
    EXPECT_TRUE(line.starts_with("# ") || line.starts_with("s3_smoke_")) << line;
    start = end + 1;
  }
}

TEST(LastSuccessIn, FindsOnlyThisEndpointsWellFormedValue) {
  const std::string mine = metricsText(failedRun(), "1797740000.25");
  RunRecord other = failedRun();
  other.endpoint = "other.example:9000";
  const std::string theirs = metricsText(other, "1797730000");
  struct Case {
    std::string file;
    std::optional<std::string> value;
  };
  // Another endpoint's series is skipped even when it comes first. Exponents, a second number, a
  // point without digits after it, commented lines and an additional label are all refused, while
  // a negative value and a missing final line feed are accepted. The result is the text as found,
  // so carrying it over cannot change its digits.
  const Case cases[] = {
      {mine, "1797740000.25"},
      {theirs, std::nullopt},
      {theirs + mine, "1797740000.25"},
      {"", std::nullopt},
      {metricsText(failedRun(), ""), std::nullopt},
      {"s3_smoke_last_success_timestamp_seconds{endpoint=\"store.example:9000\"} 1e9\n",
       std::nullopt},
      {"s3_smoke_last_success_timestamp_seconds{endpoint=\"store.example:9000\"} 12 34\n",
       std::nullopt},
      {"s3_smoke_last_success_timestamp_seconds{endpoint=\"store.example:9000\"} 1.\n",
       std::nullopt},
      {"s3_smoke_last_success_timestamp_seconds{endpoint=\"store.example:9000\"} -5", "-5"},
      {"# s3_smoke_last_success_timestamp_seconds{endpoint=\"store.example:9000\"} 7\n",
       std::nullopt},
      {"s3_smoke_last_success_timestamp_seconds{endpoint=\"store.example:9000\",x=\"1\"} 7\n",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(lastSuccessIn(c.file, failedRun()), c.value);
  }
  // The endpoint is matched in its escaped form, as it was written.
  RunRecord odd = failedRun();
  // The quote and the line feed are escaped in the file, so searching for the raw endpoint would
  // find nothing.
  odd.endpoint = "we\"ird\n";
  EXPECT_EQ(lastSuccessIn(metricsText(odd, "42"), odd), "42");
}

// Canaries of several sites may share a file's directory and an endpoint: every series names the
// site right after the endpoint, and a run carries over only its own site's last success.
TEST(MetricsText, TheSiteLabelFollowsTheEndpointOnEverySeries) {
  RunRecord record = failedRun();
  record.site = "eu-west.1_b";
  const std::string text = metricsText(record, "1797740000.25");
  std::size_t samples = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    std::string_view line(text.data() + start, end - start);
    if (!line.starts_with("# ")) {
      ++samples;
      // The searched text stops after the site's value, because step and reason labels may follow
      // it before the closing brace.
      EXPECT_NE(line.find("{endpoint=\"store.example:9000\",site=\"eu-west.1_b\""),
                std::string_view::npos)
          << line;
    }
    start = end + 1;
  }
  EXPECT_EQ(samples, 7u) << text;

  // A lookup has to match the site exactly. A different site, a record without a site reading a
  // file with one, and a record with a site reading a file without one all find nothing, although
  // the endpoint is the same throughout.
  RunRecord otherSite = record;
  otherSite.site = "eu-west.2";
  RunRecord noSite = record;
  noSite.site.clear();
  EXPECT_EQ(lastSuccessIn(text, record), "1797740000.25");
  EXPECT_EQ(lastSuccessIn(text, otherSite), std::nullopt);
  EXPECT_EQ(lastSuccessIn(text, noSite), std::nullopt);
  EXPECT_EQ(lastSuccessIn(metricsText(noSite, "1797730000"), record), std::nullopt);
}

}  // namespace
}  // namespace smoke
