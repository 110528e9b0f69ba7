/*
 * Runs steps through a Runner and checks the exact lines it writes, the exit status it reports and
 * what a listener hears. A fake clock, moved only by the steps themselves, supplies the latencies,
 * so no test sleeps. Output goes to a temporary file and is read back as text, while the exit
 * callback merely stores its status, which lets a test carry on after a failed step.
 */
#include "storage/test/runner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <new>
#include <optional>

#include "tests/support/fake_clock.h"

namespace smoke {
namespace {

using namespace std::chrono_literals;

// Captures what the runner writes through a real descriptor, as in production.
class CapturedOutput {
 public:
  CapturedOutput() : file_(std::tmpfile()), output_(fileno(file_)) {}
  ~CapturedOutput() { std::fclose(file_); }
  const Output& output() const { return output_; }
  std::string text() const {
    std::string all;
    char buffer[4096];
    for (off_t at = 0;;) {
      // pread takes its own offset and leaves the descriptor's position alone, so text() can be
      // called between two writes without moving where the next one lands.
      ssize_t n = pread(fileno(file_), buffer, sizeof buffer, at);
      // End of file and a read error both end the loop with whatever was collected so far.
      if (n <= 0) return all;
      all.append(buffer, static_cast<std::size_t>(n));
      at += n;
    }
  }

 private:
  // Must stay declared before output_, whose initializer takes the descriptor from it.
  std::FILE* file_;
  Output output_;
};

struct RunnerFixture : ::testing::Test {
  smoketest::FakeClock clock;
  CapturedOutput captured;
  std::optional<int> exitStatus;
  // Declared last because its initializer uses captured and clock, which must already be
  // constructed.
  Runner runner{captured.output(), clock, [this](int status) { exitStatus = status; }};

  // The clock moves when the returned step runs, not when takes() is called, so the time falls
  // inside the measured span.
  Step takes(std::chrono::nanoseconds d) {
    return [this, d] {
      clock.advance(d);
      return objectstore::ok();
    };
  }
};

TEST_F(RunnerFixture, LatencyIsTruncatedToWholeMilliseconds) {
  struct Case {
    std::chrono::nanoseconds took;
    const char* line;
  };
  // 1'999'900ns is 1.9999 ms: truncation gives 1, where rounding would give 2.
  const Case cases[] = {
      {0ns, "[SERVICE_METRIC] s3.put.latency_ms=0 ms\n"},
      {999'999ns, "[SERVICE_METRIC] s3.put.latency_ms=0 ms\n"},
      {1'999'900ns, "[SERVICE_METRIC] s3.put.latency_ms=1 ms\n"},
      {2s + 5ms, "[SERVICE_METRIC] s3.put.latency_ms=2005 ms\n"},
  };
  std::string expected;
  for (const Case& c : cases) {
    runner.timed("put", takes(c.took));
    expected += c.line;
  }
  EXPECT_EQ(captured.text(), expected);
  EXPECT_FALSE(exitStatus.has_value());
}

TEST_F(RunnerFixture, FailurePrintsOnlyTheFailureLineAndExitsWithOne) {
  runner.timed("ensure_bucket", takes(3ms));
  runner.timed("get", [this] {
    clock.advance(5ms);
    return objectstore::Status(
        objectstore::Error::plain("read-back mismatch: want 256 bytes, got 0"));
  });
  EXPECT_EQ(
      captured.text(),
      "[SERVICE_METRIC] s3.ensure_bucket.latency_ms=3 ms\n"
      "[APP_METRIC] ERROR s3.get failed bucket=crud-test | trace=read-back mismatch: want 256 "
      "bytes, got 0\n");
  EXPECT_EQ(exitStatus, 1);
}

TEST_F(RunnerFixture, ErrorTextIsInsertedUnchanged) {
  // The line breaks, quotes and percent signs would show any escaping, or use of the text as a
  // format string.
  const std::string page = "<html>\n  <b>502 | \"Bad\" %s %d</b>\n</html>";
  runner.timed("list", [&] { return objectstore::Status(objectstore::Error::plain(page)); });
  EXPECT_EQ(captured.text(),
            "[APP_METRIC] ERROR s3.list failed bucket=crud-test | trace=" + page + "\n");
}

TEST_F(RunnerFixture, AThrowingStepIsAFailureOfThatStep) {
  // The return type is spelled out because a body that only throws would be deduced as void.
  runner.timed("put", []() -> objectstore::Status { throw std::bad_alloc(); });
  EXPECT_EQ(captured.text(),
            "[APP_METRIC] ERROR s3.put failed bucket=crud-test | trace=std::bad_alloc\n");
  EXPECT_EQ(exitStatus, 1);
}

// The listener (the metrics file) hears the exact elapsed time, and of a failure before the exit.
TEST_F(RunnerFixture, TheListenerHearsEachStepAfterItsLineAndBeforeTheExit) {
  struct Heard : StepListener {
    RunnerFixture& fixture;
    std::vector<std::string> events;
    explicit Heard(RunnerFixture& f) : fixture(f) {}
    void stepSucceeded(std::string_view op, std::chrono::nanoseconds elapsed) override {
      events.push_back(std::string(op) + " " + std::to_string(elapsed.count()) + " after " +
                       std::to_string(fixture.captured.text().size()));
    }
    void stepFailed(std::string_view op, const objectstore::Error& error) override {
      events.push_back(std::string(op) + " failed " + error.text() + " exited " +
                       (fixture.exitStatus ? "yes" : "no"));
    }
  } heard(*this);
  // The fixture's own runner has no listener; this one shares its output, clock and exitStatus, so
  // the listener can inspect them mid-run.
  Runner listened(
      captured.output(), clock, [this](int status) { exitStatus = status; }, &heard);
  listened.timed("put", takes(1'999'900ns));
  listened.timed("get", [] {
    return objectstore::Status(
        objectstore::Error::plain("short read", objectstore::ErrorKind::check));
  });
  ASSERT_EQ(heard.events.size(), 2u);
  // The metric line "[SERVICE_METRIC] s3.put.latency_ms=1 ms\n" (40 bytes) is already written.
  EXPECT_EQ(heard.events[0], "put 1999900 after 40");
  EXPECT_EQ(heard.events[1], "get failed short read exited no");
  EXPECT_EQ(exitStatus, 1);
}

}  // namespace
}  // namespace smoke
