// The way out of a run that its deadline ended: the recorder hears first (the metrics file is
// written), then the run's object is removed, but only once it may exist.
#include "storage/test/deadline_cleanup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace smoke {
namespace {

using objectstore::Error;
using objectstore::ErrorKind;

struct Heard final : StepListener {
  std::vector<std::string>& events;
  explicit Heard(std::vector<std::string>& log) : events(log) {}
  void stepSucceeded(std::string_view op, std::chrono::nanoseconds) override {
    events.push_back("succeeded " + std::string(op));
  }
  void stepFailed(std::string_view op, const Error&) override {
    events.push_back("failed " + std::string(op));
  }
};

TEST(DeadlineCleanup, RemovesTheObjectAfterTheRecordWhenTheDeadlineEndedAStepFromPutOn) {
  const Error deadline = Error::plain("the run's deadline of 1s passed", ErrorKind::deadline);
  const Error timeout =
      Error::plain("no answer headers from the store within 60s", ErrorKind::timeout);
  struct Case {
    const char* step;
    bool objectMayExist;
    const Error* error;
    bool removes;
  };
  const Case cases[] = {
      {"ensure_bucket", false, &deadline, false},
      {"put", true, &deadline, true},
      {"get", true, &deadline, true},
      {"get", true, &timeout, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.step) + " " + c.error->text());
    std::vector<std::string> events;
    Heard recorder(events);
    DeadlineCleanup cleanup(recorder, [&] { events.push_back("removed"); });
    cleanup.stepSucceeded("earlier", std::chrono::milliseconds(1));
    if (c.objectMayExist) cleanup.objectMayExist();
    cleanup.stepFailed(c.step, *c.error);
    std::vector<std::string> expected = {"succeeded earlier", "failed " + std::string(c.step)};
    if (c.removes) expected.push_back("removed");
    EXPECT_EQ(events, expected);
  }
}

}  // namespace
}  // namespace smoke
