// The checks of a target's configuration in the probe's answer against the fake store: each check
// is a step of its own between "list" and "delete", with every series a cycle step has, and a
// store that lacks a feature shows as the step's failure with reason not_implemented.
#include "storage/test/checks.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/exporter/served_exporter.h"
#include "tests/support/cycle_store.h"

namespace {

using namespace exportertest;
using fakestore::RecordedRequest;

exporter::TargetConfig withChecks(const std::string& endpoint, std::string_view checks) {
  exporter::TargetConfig target = targetAt("main", endpoint);
  target.checks = smoke::parseChecks(checks).value();
  return target;
}

// The samples of one family by their labels, in the answer's order, without their values.
std::vector<std::string> samplesOf(const std::string& body, const std::string& family) {
  std::vector<std::string> samples;
  std::istringstream lines(body);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(family + "{")) samples.push_back(line.substr(0, line.rfind(' ')));
  }
  return samples;
}

// The lines of one family's samples, values included.
std::vector<std::string> linesOf(const std::string& body, const std::string& family) {
  std::vector<std::string> found;
  std::istringstream lines(body);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(family + "{") || line.starts_with(family + " ")) found.push_back(line);
  }
  return found;
}

std::vector<std::string> stepLabels(const std::string& family,
                                    const std::vector<std::string>& steps) {
  std::vector<std::string> samples;
  for (const std::string& step : steps) samples.push_back(family + "{step=\"" + step + "\"}");
  return samples;
}

TEST(ExporterChecks, EachCheckIsAStepOfItsOwnWithTheSeriesOfEveryStep) {
  fakestore::CycleStore store;
  store.memory.addBucket("crud-test");
  Served served(configOf({withChecks(store.store.endpoint(),
                                     "presigned,consistency,checksums,"
                                     "multipart,trailer")}));
  const Answer answer = get(served.port(), "/probe?target=main");
  ASSERT_EQ(answer.status, 200);
  const std::string& body = answer.body;
  EXPECT_EQ(linesOf(body, "probe_success"), std::vector<std::string>{"probe_success 1"}) << body;
  const std::vector<std::string> steps = {"ensure_bucket", "put",       "get",     "update",
                                          "list",          "checksums", "trailer", "multipart",
                                          "presigned",     "delete"};
  EXPECT_EQ(samplesOf(body, "s3_smoke_step_duration_seconds"),
            stepLabels("s3_smoke_step_duration_seconds", steps));
  // Consistency reads the overwrite back in "update". The checksums: three uploads, three reads,
  // three removals. The trailer: two uploads, two reads, two removals. Multipart: create, two
  // parts, complete, the whole and a range read back, the removal, the list of uploads still open
  // under its key. Presigned: the presigned PUT, a plain GET, the presigned GET, the removal.
  EXPECT_EQ(linesOf(body, "s3_smoke_step_attempts"),
            (std::vector<std::string>{
                "s3_smoke_step_attempts{step=\"ensure_bucket\"} 2",
                "s3_smoke_step_attempts{step=\"put\"} 1",
                "s3_smoke_step_attempts{step=\"get\"} 1",
                "s3_smoke_step_attempts{step=\"update\"} 2",
                "s3_smoke_step_attempts{step=\"list\"} 1",
                "s3_smoke_step_attempts{step=\"checksums\"} 9",
                "s3_smoke_step_attempts{step=\"trailer\"} 6",
                "s3_smoke_step_attempts{step=\"multipart\"} 8",
                "s3_smoke_step_attempts{step=\"presigned\"} 4",
                "s3_smoke_step_attempts{step=\"delete\"} 2",
            }))
      << body;
  std::vector<std::string> phases;
  for (const std::string& step : steps) {
    for (const char* phase : {"resolve", "connect", "tls", "first_byte", "transfer"}) {
      phases.push_back("s3_smoke_phase_duration_seconds{step=\"" + step + "\",phase=\"" + phase +
                       "\"}");
    }
  }
  EXPECT_EQ(samplesOf(body, "s3_smoke_phase_duration_seconds"), phases);
  EXPECT_TRUE(linesOf(body, "s3_smoke_failure").empty()) << body;
  // Every check removed what it wrote, and the cycle its object.
  EXPECT_EQ(store.memory.keys("crud-test"), std::vector<std::string>{});
  EXPECT_EQ(store.memory.openUploads(), 0U);

  const Answer page = get(served.port(), "/metrics");
  EXPECT_TRUE(has(page.body,
                  "s3_smoke_exporter_step_duration_seconds_count{target=\"main\","
                  "step=\"multipart\"} 1\n"))
      << page.body;
}

TEST(ExporterChecks, AStoreWithoutTheFeatureFailsTheCheckWithReasonNotImplemented) {
  fakestore::CycleStore store;
  store.memory.addBucket("crud-test");
  store.fault = [](const RecordedRequest& request) -> std::optional<fakestore::Answer> {
    if (request.method != "PUT" || !request.hasHeader("x-amz-checksum-crc32c")) return std::nullopt;
    return fakestore::respond(
        501, "Not Implemented", {},
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>NotImplemented</Code>"
        "<Message>CRC32C is not supported</Message></Error>");
  };
  Served served(configOf({withChecks(store.store.endpoint(), "checksums,presigned")}));
  const Answer answer = get(served.port(), "/probe?target=main");
  ASSERT_EQ(answer.status, 200);
  const std::string& body = answer.body;
  EXPECT_EQ(linesOf(body, "probe_success"), std::vector<std::string>{"probe_success 0"}) << body;
  EXPECT_EQ(samplesOf(body, "s3_smoke_step_duration_seconds"),
            stepLabels("s3_smoke_step_duration_seconds",
                       {"ensure_bucket", "put", "get", "update", "list"}));
  // The crc32 upload, its read and its removal; the crc32c upload refused, and its removal all
  // the same (a store may keep what it refused).
  EXPECT_EQ(linesOf(body, "s3_smoke_step_attempts"),
            (std::vector<std::string>{
                "s3_smoke_step_attempts{step=\"ensure_bucket\"} 2",
                "s3_smoke_step_attempts{step=\"put\"} 1",
                "s3_smoke_step_attempts{step=\"get\"} 1",
                "s3_smoke_step_attempts{step=\"update\"} 1",
                "s3_smoke_step_attempts{step=\"list\"} 1",
                "s3_smoke_step_attempts{step=\"checksums\"} 5",
            }))
      << body;
  EXPECT_EQ(samplesOf(body, "s3_smoke_phase_duration_seconds").size(), 6U * 5U);
  EXPECT_EQ(linesOf(body, "s3_smoke_failure"),
            std::vector<std::string>{
                "s3_smoke_failure{step=\"checksums\",reason=\"not_implemented\"} 1"});
  const auto lines = served.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with(
      "probe target=main success=0 step=checksums reason=not_implemented duration_seconds="))
      << lines[0];
  // The run's object stays, as after any failed step; none of the check's.
  const auto keys = store.memory.keys("crud-test");
  ASSERT_EQ(keys.size(), 1U);
  EXPECT_TRUE(std::regex_match(keys[0], std::regex("demo/site-main/[0-9]+-1\\.txt"))) << keys[0];
}

}  // namespace
