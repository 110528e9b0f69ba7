// S3SMOKE_DEADLINE through the binary, against the fake store's stalls: the run ends by its
// deadline (within half a second more), with the step's usual failure line and the deadline's
// trace, the metrics file written with the reason "deadline", and the run's object removed on the
// way out while the store still answers, in at most two seconds more.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/cycle_store.h"
#include "tests/support/fake_store.h"
#include "tests/support/run_binary.h"

namespace {

using fakestore::Answer;
using fakestore::CycleStore;
using fakestore::RecordedRequest;
using fakestore::respond;
using std::chrono::milliseconds;

constexpr const char* kDeadlineTrace = " | trace=the run's deadline of 1s passed\n";
constexpr milliseconds kDeadline{1000};
constexpr milliseconds kSlack{500};

Answer silent() {
  Answer answer;
  answer.noAnswer = true;
  return answer;
}

bool onTheObject(const RecordedRequest& request) {
  return request.target.starts_with("/crud-test/demo/");
}

struct DeadlineRun {
  smoketest::BinaryRun run;
  std::string metrics;  // the metrics file it left
  std::string key;      // from its "created" line; empty when it did not get that far
  std::vector<std::string> requestLines;
};

// One run with a deadline of 1 s against cycle, whose fault hook the test has set.
DeadlineRun runWithDeadline(CycleStore& cycle) {
  const std::string metrics = ::testing::TempDir() + "deadline-" +
                              ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                              ".prom";
  std::filesystem::remove(metrics);
  smoketest::EnvironmentVars environment = smoketest::environmentFor(cycle.store.endpoint());
  environment.insert(environment.end(),
                     {{"S3SMOKE_DEADLINE", "1"}, {"S3SMOKE_METRICS_FILE", metrics}});
  DeadlineRun result;
  result.run = smoketest::runSmoke(environment, std::chrono::seconds(10));
  std::ifstream in(metrics);
  std::stringstream text;
  text << in.rdbuf();
  result.metrics = text.str();
  std::smatch match;
  if (std::regex_search(result.run.out, match, std::regex(R"(created crud-test/(\S+) )"))) {
    result.key = match[1];
  }
  cycle.store.stop();  // every request has arrived
  for (const RecordedRequest& request : cycle.store.requests()) {
    result.requestLines.push_back(request.method + " " + request.target);
  }
  return result;
}

int count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

void expectEndedByTheDeadline(const DeadlineRun& result, const std::string& step,
                              milliseconds more = milliseconds(0)) {
  EXPECT_TRUE(result.run.out.ends_with("[APP_METRIC] ERROR s3." + step +
                                       " failed bucket=crud-test" + kDeadlineTrace))
      << result.run.out;
  EXPECT_EQ(result.run.err, "");
  EXPECT_EQ(result.run.exitStatus, 1);
  EXPECT_GE(result.run.elapsed, kDeadline + more);
  EXPECT_LT(result.run.elapsed, kDeadline + more + kSlack);
  EXPECT_NE(result.metrics.find(",step=\"" + step + "\",reason=\"deadline\"} 1\n"),
            std::string::npos)
      << result.metrics;
}

// The stalls of a step that has an object in the store: the answer's headers never come, or its
// body stops half-way. The step fails at the deadline, and the object is removed after it.
TEST(Deadline, AStallEndsTheStepAtTheDeadlineAndTheObjectIsRemoved) {
  for (bool headersCome : {false, true}) {
    SCOPED_TRACE(headersCome ? "a stalled body" : "no answer headers");
    CycleStore cycle;
    cycle.fault = [&](const RecordedRequest& request) -> std::optional<Answer> {
      if (request.method != "GET" || !onTheObject(request)) return std::nullopt;
      if (!headersCome) return silent();
      Answer stalled = cycle.memory.answer(request);  // the headers and a part of the body
      stalled.dribbleBytes = stalled.raw.size() - 100;
      stalled.dribblePause = milliseconds(20'000);
      return stalled;
    };
    DeadlineRun result = runWithDeadline(cycle);
    expectEndedByTheDeadline(result, "get");
    ASSERT_FALSE(result.key.empty()) << result.run.out;
    EXPECT_FALSE(cycle.memory.object("crud-test", result.key).has_value()) << "left behind";
    EXPECT_EQ(count(result.requestLines, "DELETE /crud-test/" + result.key), 1);
  }
}

// A store that refuses every upload after a while: the attempts and their pauses are cut to what
// is left, and the upload that may have reached the store is removed all the same.
TEST(Deadline, RetriesAndTheirPausesEndAtTheDeadline) {
  CycleStore cycle;
  cycle.fault = [](const RecordedRequest& request) -> std::optional<Answer> {
    if (request.method != "PUT" || !onTheObject(request)) return std::nullopt;
    Answer slowDown = respond(503, "Slow Down", {},
                              "<Error><Code>SlowDown</Code><Message>Reduce your request "
                              "rate.</Message></Error>");
    slowDown.delay = milliseconds(150);
    return slowDown;
  };
  DeadlineRun result = runWithDeadline(cycle);
  expectEndedByTheDeadline(result, "put");
  int puts = 0;
  std::string deleted;
  for (const std::string& line : result.requestLines) {
    puts += line.starts_with("PUT /crud-test/demo/");
    if (line.starts_with("DELETE /crud-test/demo/")) deleted = line;
  }
  EXPECT_GE(puts, 2);
  EXPECT_LT(puts, 10);
  EXPECT_FALSE(deleted.empty()) << "an upload may have reached the store";
}

// Before "put" there is no object, so nothing is removed.
TEST(Deadline, AStallBeforeThePutRemovesNothing) {
  CycleStore cycle;
  cycle.fault = [](const RecordedRequest& request) -> std::optional<Answer> {
    if (request.target == "/crud-test/?location=") return silent();
    return std::nullopt;
  };
  DeadlineRun result = runWithDeadline(cycle);
  EXPECT_EQ(result.run.out, "[APP_METRIC] ERROR s3.ensure_bucket failed bucket=crud-test" +
                                std::string(kDeadlineTrace));
  expectEndedByTheDeadline(result, "ensure_bucket");
  EXPECT_EQ(result.requestLines, std::vector<std::string>{"GET /crud-test/?location="});
}

// A store that does not answer the removal either keeps the object, for the next run to list:
// the removal is given up after its two seconds.
TEST(Deadline, ARemovalThatStallsIsGivenUpAfterTwoSeconds) {
  CycleStore cycle;
  cycle.fault = [](const RecordedRequest& request) -> std::optional<Answer> {
    if ((request.method == "GET" || request.method == "DELETE") && onTheObject(request)) {
      return silent();
    }
    return std::nullopt;
  };
  DeadlineRun result = runWithDeadline(cycle);
  expectEndedByTheDeadline(result, "get", std::chrono::seconds(2));
  ASSERT_FALSE(result.key.empty()) << result.run.out;
  EXPECT_TRUE(cycle.memory.object("crud-test", result.key).has_value());
  EXPECT_EQ(count(result.requestLines, "DELETE /crud-test/" + result.key), 1);
}

// A run that ends in time is the run without a deadline.
TEST(Deadline, ARunWithinItsDeadlineIsUnchanged) {
  CycleStore cycle;
  smoketest::EnvironmentVars environment = smoketest::environmentFor(cycle.store.endpoint());
  environment.emplace_back("S3SMOKE_DEADLINE", "3600");
  smoketest::BinaryRun run = smoketest::runSmoke(environment);
  EXPECT_TRUE(run.out.ends_with("CRUD cycle complete\n")) << run.out;
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 11) << run.out;
  EXPECT_EQ(run.exitStatus, 0);
}

}  // namespace
