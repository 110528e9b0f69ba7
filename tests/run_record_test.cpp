// The failure reasons and the record of a run, with a fake monotonic clock and a fixed wall clock.
#include "storage/test/run_record.h"

#include <gtest/gtest.h>

#include <optional>

#include "storage/test/objectstore/error.h"
#include "storage/test/objectstore/error_response.h"
#include "tests/support/fake_clock.h"

namespace smoke {
namespace {

using namespace std::chrono_literals;
using objectstore::Error;
using objectstore::ErrorKind;

Error storeAnswer(std::string code, int status = 403) {
  objectstore::ErrorResponse response;
  response.code = std::move(code);
  response.statusCode = status;
  return Error::fromResponse(std::move(response));
}

TEST(FailureReason, ComesFromTheKindAndTheStoresCodeNeverFromTheText) {
  struct Case {
    Error error;
    std::string_view reason;
  };
  const Case cases[] = {
      // The text says one thing, the kind another: the kind wins.
      {Error::plain("dial tcp: connection refused timeout", ErrorKind::exchange), "connection"},
      {Error::plain("read-back mismatch", ErrorKind::timeout), "timeout"},
      {Error::plain("no answer headers from the store within 60s", ErrorKind::deadline),
       "deadline"},
      {Error::plain("EOF", ErrorKind::check), "invalid_answer"},
      {Error::plain("still exists", ErrorKind::readBackMismatch), "read_back_mismatch"},
      {Error::plain("x", ErrorKind::stillExists), "still_exists"},
      {Error::plain("no checksum", ErrorKind::notImplemented), "not_implemented"},
      {Error::plain("TLS: certificate verification failed: certificate has expired",
                    ErrorKind::tls),
       "tls"},
      {storeAnswer("AccessDenied"), "auth"},
      {storeAnswer("InvalidAccessKeyId"), "auth"},
      {storeAnswer("SignatureDoesNotMatch"), "auth"},
      {storeAnswer("AuthorizationHeaderMalformed", 400), "auth"},
      {storeAnswer("InvalidRegion", 400), "auth"},
      {storeAnswer("RequestTimeTooSkewed"), "clock_skew"},
      {storeAnswer("NoSuchBucket", 404), "store_error"},
      {storeAnswer("SlowDown", 503), "store_error"},
      {storeAnswer("502 Bad Gateway", 502), "store_error"},
      // A feature the store lacks, by its code or by the status alone.
      {storeAnswer("NotImplemented", 501), "not_implemented"},
      {storeAnswer("NotImplemented", 400), "not_implemented"},
      {storeAnswer("501 Not Implemented", 501), "not_implemented"},
      // The client's own verdict on a truncated listing without a token carries the code, but
      // no status: the store did not say it lacks anything.
      {storeAnswer("NotImplemented", 0), "store_error"},
      // Codes are compared exactly: a look-alike is just another store error.
      {storeAnswer("accessdenied"), "store_error"},
      // A store answer that is not an S3 error response has no code to look at.
      {Error::plain("Access Denied.", ErrorKind::storeAnswer), "store_error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.text());
    EXPECT_EQ(failureReason(c.error), c.reason);
  }
}

// The reason of an answer as the client forms it: only a code says that the credentials or the
// region were refused; an error document without one is just a store error.
TEST(FailureReason, AnErrorDocumentWithoutACodeIsAStoreError) {
  struct Case {
    const char* name;
    int status;
    std::string_view statusText;
    std::string_view body;
    std::string_view reason;
  };
  const Case cases[] = {
      {"no Code element", 403, "403 Forbidden", "<Error><Message>Access Denied.</Message></Error>",
       "store_error"},
      {"an empty Code element", 403, "403 Forbidden",
       "<Error><Code></Code><Message>Access Denied.</Message></Error>", "store_error"},
      {"a bare 400", 400, "400 Bad Request", "", "store_error"},
      // Without a body, the status stands for the code.
      {"a bare 403", 403, "403 Forbidden", "", "auth"},
      {"a code", 403, "403 Forbidden", "<Error><Code>AccessDenied</Code></Error>", "auth"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const objectstore::ErrorAnswer answer{
        .statusCode = c.status, .statusText = c.statusText, .body = c.body, .bucket = "crud-test"};
    EXPECT_EQ(failureReason(Error::fromResponse(objectstore::formErrorResponse(answer))), c.reason);
  }
}

struct RecorderFixture : ::testing::Test {
  smoketest::FakeClock clock;
  const std::chrono::system_clock::time_point wallEnd =
      std::chrono::system_clock::time_point(1797740000s + 250ms);
  int wallReads = 0;
  std::optional<RunRecord> finished;
  int calls = 0;
  RunRecorder recorder{"store.example:9000", "", clock,
                       [this] {
                         ++wallReads;
                         return wallEnd;
                       },
                       [this](const RunRecord& record) {
                         ++calls;
                         finished = record;
                       }};
};

TEST_F(RecorderFixture, ACompleteCycleKeepsEveryStepAndEndsOnce) {
  clock.advance(2ms);  // start-up before the first step
  recorder.stepSucceeded("ensure_bucket", 1'234'567ns);
  recorder.stepSucceeded("put", 3ms);
  clock.advance(10ms);
  EXPECT_EQ(calls, 0) << "nothing is written while the run goes on";
  recorder.cycleCompleted();
  ASSERT_EQ(calls, 1);
  EXPECT_EQ(wallReads, 1);
  EXPECT_TRUE(finished->succeeded());
  EXPECT_EQ(finished->endpoint, "store.example:9000");
  EXPECT_EQ(finished->ended, wallEnd);
  EXPECT_EQ(finished->duration, 12ms);
  ASSERT_EQ(finished->steps.size(), 2u);
  EXPECT_EQ(finished->steps[0].step, "ensure_bucket");
  EXPECT_EQ(finished->steps[0].took, 1'234'567ns);
  EXPECT_EQ(finished->steps[1].step, "put");
}

TEST_F(RecorderFixture, AFailedStepEndsTheRunWithItsReason) {
  recorder.stepSucceeded("ensure_bucket", 1ms);
  clock.advance(7ms);
  recorder.stepFailed("get", Error::plain("read-back mismatch: want 256 bytes, got 430",
                                          ErrorKind::readBackMismatch));
  ASSERT_EQ(calls, 1);
  EXPECT_EQ(finished->duration, 7ms);
  ASSERT_TRUE(finished->failure.has_value());
  EXPECT_EQ(finished->failure->step, "get");
  EXPECT_EQ(finished->failure->reason, "read_back_mismatch");
  EXPECT_EQ(finished->steps.size(), 1u) << "the failed step has no duration";
}

TEST_F(RecorderFixture, AStartUpFailureNamesItsOwnStep) {
  recorder.startupFailed(kConnectStep, reason::endpoint);
  ASSERT_EQ(calls, 1);
  EXPECT_EQ(finished->failure->step, "connect");
  EXPECT_EQ(finished->failure->reason, "endpoint");
  EXPECT_TRUE(finished->steps.empty());
}

}  // namespace
}  // namespace smoke
