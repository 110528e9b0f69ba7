// The retry loop of the object-store client: its pauses, its classification of
// statuses and codes, and how runWithRetries treats each outcome of an attempt. Time is virtual:
// a fake monotonic clock only moves when an attempt "takes time" or when the loop sleeps.
#include "storage/test/objectstore/retry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "storage/test/objectstore/error.h"
#include "storage/test/objectstore/error_response.h"
#include "storage/test/objectstore/http.h"
#include "storage/test/objectstore/seams.h"
#include "tests/support/fake_clock.h"

namespace objectstore {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// One past the largest 63-bit value, and the divisor of drawFraction: a draw of 2^62 gives 0.5 and
// one of 2^61 gives 0.25.
constexpr std::uint64_t kTwoTo63 = std::uint64_t{1} << 63;
constexpr std::uint64_t kHalf = std::uint64_t{1} << 62;     // r = 0.5
constexpr std::uint64_t kQuarter = std::uint64_t{1} << 61;  // r = 0.25

// ---------------------------------------------------------------------------------------------
// Fakes

using smoketest::FakeClock;

// Hands the loop its random draws in scripted order, then fallback_ for good. Default-constructed
// it yields 0 on every draw, a fraction of 0, so tests that leave it alone get each pause at its
// whole cap.
class ScriptedRandom final : public RandomSource {
 public:
  ScriptedRandom() = default;
  explicit ScriptedRandom(std::vector<std::uint64_t> values)
      : values_(values.begin(), values.end()) {}
  // The same value for every draw.
  static ScriptedRandom constant(std::uint64_t value) {
    // values_ stays empty, so next63 goes straight to fallback_ from the first draw on.
    ScriptedRandom random;
    random.fallback_ = value;
    return random;
  }
  std::uint64_t next63() override {
    // Counted before the script is looked at, so fallback draws count too and a test can tell a
    // redraw from a first draw.
    ++draws;
    // A script that has run out doesn't fail the test: later draws are 0, unless constant() set
    // another value.
    if (values_.empty()) return fallback_;
    const std::uint64_t v = values_.front();
    values_.pop_front();
    return v;
  }
  int draws = 0;

 private:
  std::deque<std::uint64_t> values_;
  std::uint64_t fallback_ = 0;
};

// A body whose reads fail after handing out some bytes.
class FailingBody final : public Body {
 public:
  FailingBody(std::string prefix, std::string failure)
      : prefix_(std::move(prefix)), failure_(std::move(failure)) {}
  // Gives out the prefix in pieces of at most size bytes, then fails on each later call. It never
  // reports an ordinary end of body, so a reader that goes on past the prefix must meet the
  // failure.
  Result<std::size_t> read(char* buffer, std::size_t size) override {
    if (!prefix_.empty()) {
      const std::size_t n = std::min(size, prefix_.size());
      prefix_.copy(buffer, n);
      // Dropping what was copied moves the next read on: "<Error>" read 4 bytes at a time gives
      // "<Err", then "or>", then the failure.
      prefix_.erase(0, n);
      return n;
    }
    return Error::plain(failure_);
  }

 private:
  std::string prefix_;
  std::string failure_;
};

// Builds an answer as the transport would hand it over. The body is a HeldBody even when it is
// empty, so a test that needs an answer with no body object has to build its Response by hand.
Response answer(int status, std::string statusText, std::string body = "",
                std::vector<std::pair<std::string, std::string>> headers = {}) {
  Response response;
  response.statusCode = status;
  response.statusText = std::move(statusText);
  for (auto& [name, value] : headers) response.headers.add(name, value);
  response.body = std::make_unique<HeldBody>(std::move(body));
  return response;
}

// Writes the values in unescaped, so they must hold no markup characters. An empty message or
// region leaves its element out altogether, while the request id is fixed at R1 for tests to
// compare with.
std::string xmlError(std::string_view code, std::string_view message = "",
                     std::string_view region = "") {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>";
  xml += code;
  xml += "</Code>";
  if (!message.empty()) xml += "<Message>" + std::string(message) + "</Message>";
  if (!region.empty()) xml += "<Region>" + std::string(region) + "</Region>";
  xml += "<RequestId>R1</RequestId></Error>";
  return xml;
}

// An error that carries an error response, as a failed bucket-region lookup gives. Only code and
// message are set, so the code is all that the loop can judge it by.
Error s3Error(std::string code) {
  ErrorResponse response;
  response.code = std::move(code);
  // Reads response.code and not the parameter, which was moved from on the line above.
  response.message = "lookup failed: " + response.code;
  return Error::fromResponse(std::move(response));
}

// The error response the loop ended with; an empty one (and a failed test) when it ended otherwise.
ErrorResponse formedOf(const Result<Response>& result) {
  if (result.ok() || result.error().s3Response() == nullptr) {
    // ADD_FAILURE marks the test and goes on. The ASSERT macros can't be used here, since they
    // return without a value and this function has to return one.
    ADD_FAILURE() << "the loop did not end with an error response";
    return {};
  }
  EXPECT_EQ(result.error().kind(), ErrorKind::storeAnswer);
  return *result.error().s3Response();
}

std::string readAll(Body& body) {
  // The 64 MiB limit is far above any body in these tests. A failed read marks the test and comes
  // back as an empty string, so the caller's own comparison still runs.
  auto bytes = readUpTo(body, 64 * 1024 * 1024);
  EXPECT_TRUE(bytes.ok());
  return bytes.ok() ? bytes.value() : std::string();
}

// A scripted request: each attempt takes the next scripted send outcome; every callback is
// recorded in order.
struct Script {
  // Shared by the loop and the script: send moves it by attemptTime and the loop moves it by
  // sleeping, so sendTimes and the recorded sleeps lie on one time line.
  FakeClock clock;
  ScriptedRandom random;
  // Each callback adds its name before it asks count() for its own number, which is what makes the
  // numbers given to the scripted functions start at 1.
  std::vector<std::string> events;            // "rewind", "resolve", "prepare", "send", "region"
  std::vector<nanoseconds> sendTimes;         // virtual time at each send
  std::vector<ErrorResponse> regionCalls;     // what regionRetry was given
  std::function<Result<Response>(int)> send;  // by 1-based send number
  std::function<Result<std::string>(int)> resolve;  // by 1-based number; empty → "us-east-1"
  std::vector<std::string> preparedFor;             // the region each prepare was given
  std::function<Status(int)> rewind;                // by 1-based rewind number; empty → no body
  std::function<RegionVerdict(const ErrorResponse&, int)> region;  // empty → no region retry
  bool rewindable = true;              // false: a body that cannot rewind
  std::function<Status(int)> prepare;  // by 1-based number; empty → prepared
  // The statuses that this request takes as its success. Tests narrow the list to turn a 2xx
  // answer into one that the operation refuses.
  std::vector<int> accepted = {200, 204, 206};
  nanoseconds attemptTime{0};  // how long each send takes
  // Left empty, the run has no deadline, and then only the attempt limit and the outcomes end the
  // loop.
  std::optional<RunDeadline> deadline;
  std::string bucket = "crud-test";
  std::string key;

  // The number of times a callback has run so far, or in all once run() has returned. The
  // comparison's bool is added as 0 or 1.
  int count(std::string_view event) const {
    int n = 0;
    for (const auto& e : events) n += e == event;
    return n;
  }

  // The request's body: its rewinds are the script's.
  class Body final : public Payload {
   public:
    // Keeps a reference to the script, and lives on the stack of run() for the length of one
    // runWithRetries call.
    explicit Body(Script& script) : script_(script) {}
    // No bytes are needed: the scripted send never reads the body, and only its rewinds matter
    // here.
    std::uint64_t length() const override { return 0; }
    Result<std::size_t> read(char*, std::size_t) override { return std::size_t{0}; }
    bool canRewind() const override { return script_.rewindable; }
    Status rewind() override {
      script_.events.push_back("rewind");
      // The event is already in the list, so the first rewind gets number 1. Without a scripted
      // function the rewind succeeds.
      return script_.rewind ? script_.rewind(script_.count("rewind")) : ok();
    }

   private:
    Script& script_;
  };

  // Turns the script's settings into a RetryableRequest and runs the loop on it. All settings must
  // be in place before the call. The callbacks capture this, so the script must stay where it is
  // until the call returns.
  Result<Response> run() {
    Body body(*this);
    RetryableRequest request;
    request.bucket = bucket;
    request.key = key;
    request.accepted = accepted;
    // A body is attached only when a test scripts its rewinds or forbids them. Other tests run
    // without one, which is why their expected events begin with "resolve" and hold no "rewind".
    if (rewind || !rewindable) request.body = &body;
    request.resolveRegion = [this]() -> Result<std::string> {
      events.push_back("resolve");
      return resolve ? resolve(count("resolve")) : std::string("us-east-1");
    };
    request.prepare = [this](std::string_view resolved) -> Status {
      events.push_back("prepare");
      // Keeps a copy, because the view is only sure to be valid during this call.
      preparedFor.emplace_back(resolved);
      return prepare ? prepare(count("prepare")) : ok();
    };
    request.send = [this] {
      events.push_back("send");
      // Noted before the clock moves, so sendTimes holds the start of each attempt. With an
      // attemptTime of 300 ms the first send is noted at 0 and returns at 300 ms.
      sendTimes.push_back(clock.elapsed());
      clock.advance(attemptTime);
      return send(count("send"));
    };
    // regionRetry is set only when the test scripts it. Wrapping an empty std::function would
    // throw std::bad_function_call on the first error answer.
    if (region) {
      request.regionRetry = [this](const ErrorResponse& formed) {
        events.push_back("region");
        regionCalls.push_back(formed);
        // regionCalls has just grown, so its size is the 1-based number of this call.
        return region(formed, static_cast<int>(regionCalls.size()));
      };
    }
    return runWithRetries(RetrySeams{clock, random, deadline}, request);
  }
};

// The number at the end of the text tells the attempts apart, so a test can check that the loop
// ended with the error of the last attempt and not of an earlier one.
Result<Response> failedExchange(int n) {
  return Error::plain(
      "Get \"http://127.0.0.1:9/crud-test/\": dial tcp 127.0.0.1:9: connect: "
      "connection refused #" +
      std::to_string(n));
}

// The pauses of attempts 1..n for the scripted fractions, computed here from the policy's numbers.
nanoseconds expectedPause(int attempt, double r) {
  // Worked out without pauseCap or pauseFor, so that a mistake there can't hide in the expected
  // value too. Attempts count from 1. Attempt 3 with r = 0.25 has a cap of 800 ms and a product of
  // 200 ms, so its pause is 600 ms.
  const std::int64_t caps[] = {200'000'000, 400'000'000, 800'000'000};
  const std::int64_t cap = attempt <= 3 ? caps[attempt - 1] : 1'000'000'000;
  return nanoseconds(cap - static_cast<std::int64_t>(r * static_cast<double>(cap)));
}

// ---------------------------------------------------------------------------------------------
// The pause

TEST(PauseCap, DoublesFrom200msUpTo1s) {
  // The fourth doubling would give 1600 ms and is held at 1 s. Attempts 64 and 1000 check that the
  // growth stops for good: 200 ms doubled 63 times would not fit a 64-bit count of nanoseconds.
  const struct {
    int attempt;
    nanoseconds cap;
  } cases[] = {
      {1, milliseconds(200)}, {2, milliseconds(400)}, {3, milliseconds(800)}, {4, seconds(1)},
      {5, seconds(1)},        {6, seconds(1)},        {7, seconds(1)},        {8, seconds(1)},
      {9, seconds(1)},        {10, seconds(1)},       {11, seconds(1)},       {64, seconds(1)},
      {1000, seconds(1)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pauseCap(c.attempt), c.cap) << "attempt " << c.attempt;
  }
}

TEST(PauseFor, IsTheCapMinusTheTruncatedProduct) {
  struct Case {
    int attempt;
    double r;
    nanoseconds pause;
  };
  // The first rows are written out by hand from the rule: attempt 2 has a cap of 400 ms, a quarter
  // of it is 100 ms, and 300 ms remain.
  std::vector<Case> cases = {
      {1, 0.5, milliseconds(100)},
      {2, 0.25, milliseconds(300)},
      {3, 0.75, milliseconds(200)},
      {4, 0.5, milliseconds(500)},
      {10, 0.1, nanoseconds(1'000'000'000 - 100'000'000)},
      // 0.3 × 200 ms = 59999999.99999999…, truncated toward zero.
      {1, 0.3, nanoseconds(200'000'000 - static_cast<std::int64_t>(0.3 * 200'000'000.0))},
      {4, 1e-12, nanoseconds(1'000'000'000)},  // product 0.001 truncates to 0
  };
  // At every attempt, a fraction of 0 gives the whole cap, one just below 1 gives 1 ns.
  for (int k = 1; k <= kMaxAttempts; ++k) {
    cases.push_back({k, 0.0, expectedPause(k, 0.0)});
    // For attempt 4 the product is a hair under 1,000,000,000 and truncates to 999,999,999, which
    // leaves 1 ns. Rounding to nearest would leave 0, and the loop would retry with no pause.
    cases.push_back({k, std::nextafter(1.0, 0.0), nanoseconds(1)});
  }
  for (const Case& c : cases) {
    EXPECT_EQ(pauseFor(c.attempt, c.r), c.pause) << "attempt " << c.attempt << " r " << c.r;
  }
}

TEST(PauseFor, NeverZeroAndNeverAboveTheCap) {
  for (int k = 1; k <= kMaxAttempts; ++k) {
    for (int i = 0; i <= 4096; ++i) {
      // The last step, 4096 / 4096, is exactly 1.0, which drawFraction never returns. It is pulled
      // down to the largest double below 1, because a fraction of 1 would make the product the
      // whole cap and the pause zero.
      const double r = std::min(static_cast<double>(i) / 4096.0, std::nextafter(1.0, 0.0));
      const nanoseconds p = pauseFor(k, r);
      EXPECT_GT(p, nanoseconds(0)) << k << " " << r;
      EXPECT_LE(p, pauseCap(k)) << k << " " << r;
    }
  }
}

TEST(DrawFraction, DividesBy2To63) {
  const struct {
    std::uint64_t value;
    double fraction;
  } cases[] = {
      {0, 0.0},
      {kHalf, 0.5},
      {kQuarter, 0.25},
      {3 * kQuarter, 0.75},
      {1, 0x1p-63},
      // The largest 63-bit value whose double is below 2^63: it rounds to 2^63 − 1024.
      {kTwoTo63 - 513, std::nextafter(1.0, 0.0)},
  };
  for (const auto& c : cases) {
    // The script holds a single value, so a needless redraw would show twice: as a count of 2, and
    // as a fraction of 0 from the fallback.
    ScriptedRandom random({c.value});
    EXPECT_EQ(drawFraction(random), c.fraction) << c.value;
    EXPECT_EQ(random.draws, 1);
  }
}

TEST(DrawFraction, RedrawsWhileTheQuotientRoundsToOne) {
  // Each of these is below 2^63, but its double is 2^63, so the quotient is exactly 1.0.
  const std::vector<std::uint64_t> roundToOne = {kTwoTo63 - 1, kTwoTo63 - 2, kTwoTo63 - 512};
  // Checks the inputs themselves before they are used. Doubles just below 2^63 lie 1024 apart, so
  // 2^63 - 512 is exactly halfway and ties to even, up to 2^63, while 2^63 - 513 in the table
  // above goes down.
  for (std::uint64_t v : roundToOne) {
    ASSERT_EQ(static_cast<double>(v) / 0x1p63, 1.0) << v;
  }
  // Three values are thrown away and the fourth, 2^62, gives 0.5. The count of 4 shows that each
  // rejected value cost one draw and that the loop stopped at the first usable one.
  ScriptedRandom random({kTwoTo63 - 1, kTwoTo63 - 2, kTwoTo63 - 512, kHalf});
  EXPECT_EQ(drawFraction(random), 0.5);
  EXPECT_EQ(random.draws, 4);
}

// The same bounds with a real generator: 0 is allowed and 1 is not. Evenly spread 63-bit values
// hit the redraw range about once in 2^54 draws, so this test can't be counted on to reach the
// redraw, and the scripted one above covers it.
TEST(DrawFraction, TheClientGeneratorStaysBelowOne) {
  LockedGenerator generator(12345);
  for (int i = 0; i < 10000; ++i) {
    const double r = drawFraction(generator);
    ASSERT_GE(r, 0.0);
    ASSERT_LT(r, 1.0);
  }
}

// ---------------------------------------------------------------------------------------------
// Classification

TEST(Classification, Statuses) {
  // Neither answer follows from a range of statuses. 201 and 202 are no success here, and 501, 505
  // and 521 are not retried though their neighbours 500, 502, 504 and 520 are. A status can also
  // be neither, but none is both.
  const struct {
    int status;
    bool success;
    bool retryable;
  } cases[] = {
      {200, true, false},  {204, true, false},  {206, true, false},  {201, false, false},
      {202, false, false}, {301, false, false}, {304, false, false}, {400, false, false},
      {403, false, false}, {404, false, false}, {409, false, false}, {412, false, false},
      {429, false, true},  {499, false, true},  {500, false, true},  {501, false, false},
      {502, false, true},  {503, false, true},  {504, false, true},  {505, false, false},
      {520, false, true},  {521, false, false}, {0, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isSuccessStatus(c.status), c.success) << c.status;
    EXPECT_EQ(isRetryableStatus(c.status), c.retryable) << c.status;
  }
}

TEST(Classification, RetryableCodesAreTheTenOfTheTable) {
  // The loop looks at the code as well as the status, so an answer with one of these codes is
  // tried again even when its status alone would end the operation.
  for (std::string_view code :
       {"RequestError", "RequestTimeout", "Throttling", "ThrottlingException",
        "RequestLimitExceeded", "RequestThrottled", "InternalError", "ExpiredToken",
        "ExpiredTokenException", "SlowDown"}) {
    EXPECT_TRUE(isRetryableCode(code)) << code;
  }
  // Codes are matched exactly: another case or a trailing space is a different code.
  // ServiceUnavailable isn't in the table either, so a 503 that carries it is retried for its
  // status and not for its code.
  for (std::string_view code :
       {"", "slowdown", "SLOWDOWN", "SlowDown ", "AccessDenied", "NoSuchBucket", "NoSuchKey",
        "InvalidRegion", "AuthorizationHeaderMalformed", "ServiceUnavailable",
        "503 Service Unavailable", "RequestTimeTooSkewed"}) {
    EXPECT_FALSE(isRetryableCode(code)) << code;
  }
}

// ---------------------------------------------------------------------------------------------
// Failed exchanges and the timing of the pauses

TEST(RunWithRetries, TenInstantFailedExchangesWaitTheTenPauses) {
  // Fractions 0, 0.5, 0.25, 0.75, 0, 0.5, … for attempts 1..10.
  const std::vector<std::uint64_t> draws = {
      0, kHalf, kQuarter, 3 * kQuarter, 0, kHalf, kQuarter, 3 * kQuarter, 0, kHalf};
  // The same numbers as draws, divided by 2^63. The two lists have to be changed together.
  const double fractions[] = {0, 0.5, 0.25, 0.75, 0, 0.5, 0.25, 0.75, 0, 0.5};
  Script s;
  s.random = ScriptedRandom(draws);
  s.send = failedExchange;

  auto result = s.run();

  ASSERT_FALSE(result.ok());
  // The operation ends with the failure of attempt 10, whose text ends in "#10".
  EXPECT_EQ(result.error().text(), failedExchange(10).error().text());
  EXPECT_EQ(s.count("send"), 10);
  EXPECT_EQ(s.count("prepare"), 10);
  EXPECT_EQ(s.random.draws, 10);
  ASSERT_EQ(s.clock.sleeps.size(), 10u);  // one pause after every attempt, the last included
  nanoseconds total{0};
  for (int k = 1; k <= 10; ++k) {
    const nanoseconds p = expectedPause(k, fractions[k - 1]);
    EXPECT_EQ(s.clock.sleeps[k - 1], p) << "pause " << k;
    // Checked before this attempt's pause is added, so total is then the sum of the earlier
    // pauses. The first three are 200, 200 and 600 ms, which puts the sends at 0, 200, 400 and
    // 1000 ms.
    EXPECT_EQ(s.sendTimes[k - 1], total) << "attempt " << k;
    total += p;
  }
  EXPECT_EQ(s.clock.slept(), total);
  EXPECT_EQ(s.clock.elapsed(), total);
  // The upper bound is the sum of the ten caps: 200 + 400 + 800 + 7 × 1000 ms.
  EXPECT_LE(total, milliseconds(8400));
  EXPECT_EQ(s.sendTimes[0], nanoseconds(0));  // no sleep before the first attempt
}

TEST(RunWithRetries, FinalTlsFailuresEndAtOnceOtherHandshakeFailuresAreRetried) {
  // The kind of the error decides, not its text: the alert's text begins with "TLS:" like the
  // first two, but its kind is exchange and it gets all ten attempts. Only kind tls ends the
  // operation at once.
  const struct {
    const char* name;
    Error error;
    int attempts;
  } cases[] = {
      {"certificate",
       Error::plain("TLS: certificate verification failed: certificate has expired",
                    ErrorKind::tls),
       1},
      {"plain-HTTP port",
       Error::plain("TLS: the store answered the TLS handshake in plain HTTP", ErrorKind::tls), 1},
      {"handshake limit",
       Error::plain("TLS handshake with the store not complete within 10s", ErrorKind::timeout),
       10},
      {"closed in the handshake", Error::plain("EOF", ErrorKind::exchange), 10},
      {"alert",
       Error::plain("TLS: handshake failed: alert from the store: protocol version",
                    ErrorKind::exchange),
       10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script s;
    s.send = [&](int) -> Result<Response> { return c.error; };
    auto result = s.run();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), c.error.text());
    EXPECT_EQ(result.error().kind(), c.error.kind());
    EXPECT_EQ(s.count("send"), c.attempts);
    // Ending at once leaves the attempt's pause unwaited.
    EXPECT_EQ(s.clock.sleeps.size(), c.attempts == 1 ? 0u : 10u);
  }
}

TEST(RunWithRetries, TenFailedExchangesPauseFrom10nsTo8400msInAll) {
  const struct {
    const char* name;
    std::uint64_t draw;
    nanoseconds total;
  } cases[] = {
      {"every pause its whole cap", 0, milliseconds(8400)},
      {"every pause its shortest, r = 1 - 2^-53", kTwoTo63 - 1024, nanoseconds(10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script s;
    // Each attempt gets the same fraction. 2^63 - 1024 converts to a double exactly and gives 1 -
    // 2^-53, so each pause shrinks to 1 ns and the ten together to 10 ns.
    s.random = ScriptedRandom::constant(c.draw);
    s.send = failedExchange;
    auto result = s.run();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(s.count("send"), 10);
    EXPECT_EQ(s.clock.elapsed(), c.total);
  }
}

TEST(RunWithRetries, TheClientGeneratorKeepsTheTotalWithinBounds) {
  for (std::uint64_t seed = 1; seed <= 50; ++seed) {
    FakeClock clock;
    LockedGenerator generator(seed);
    int attempts = 0;
    // Set up by hand, since Script can only supply scripted draws. Just prepare and send are
    // filled in: there is no body, no region lookup, no region retry and no deadline.
    RetryableRequest request;
    request.prepare = [](std::string_view) { return ok(); };
    request.send = [&]() -> Result<Response> { return failedExchange(++attempts); };
    auto result = runWithRetries(RetrySeams{clock, generator}, request);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(attempts, 10);
    // An ASSERT, because the loop below indexes sleeps up to 9 and would read past the end if
    // fewer pauses had been recorded.
    ASSERT_EQ(clock.sleeps.size(), 10u);
    for (int k = 1; k <= 10; ++k) {
      EXPECT_GT(clock.sleeps[k - 1], nanoseconds(0));
      EXPECT_LE(clock.sleeps[k - 1], pauseCap(k));
    }
    EXPECT_GT(clock.elapsed(), nanoseconds(0));
    EXPECT_LE(clock.elapsed(), milliseconds(8400));
  }
}

TEST(RunWithRetries, SlowAttemptsOutlastTheirPauses) {
  Script s;  // every pause its whole cap, at most 1 s
  // Longer than the largest cap of 1 s, so each pause is already over when its attempt ends. A
  // pause is counted from the start of the attempt, not from its end.
  s.attemptTime = milliseconds(1500);
  s.send = failedExchange;

  auto result = s.run();

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(s.count("send"), 10);
  // The sum is checked and not the number of sleeps, since the loop may still call the clock with
  // a sleep of zero, as the next test shows.
  EXPECT_EQ(s.clock.slept(), nanoseconds(0));
  EXPECT_EQ(s.clock.elapsed(), 10 * milliseconds(1500));
  for (int k = 1; k <= 10; ++k) EXPECT_EQ(s.sendTimes[k - 1], (k - 1) * milliseconds(1500));
}

TEST(RunWithRetries, TheNextAttemptBeginsAtTheLaterOfAttemptEndAndPause) {
  // Attempts take 300 ms; full pauses are 200, 400, 800, 1000… ms. Attempt 1 outlasts its pause;
  // the others do not.
  Script s;
  s.attemptTime = milliseconds(300);
  s.send = failedExchange;

  auto result = s.run();

  ASSERT_FALSE(result.ok());
  ASSERT_EQ(s.sendTimes.size(), 10u);
  nanoseconds start{0};
  for (int k = 1; k <= 10; ++k) {
    EXPECT_EQ(s.sendTimes[k - 1], start) << "attempt " << k;
    // Whichever ends later sets the next start, which gives starts at 0, 300, 700, 1500 and 2500
    // ms and then 1 s apart. The type is spelled out because the two arguments may be different
    // duration types.
    start += std::max<nanoseconds>(milliseconds(300), pauseCap(k));
  }
  EXPECT_EQ(s.clock.elapsed(), start);
  // The loop sleeps only for what the attempt has left of its pause: 200 - 300 ms gives 0, 400 -
  // 300 gives 100, 800 - 300 gives 500 and 1000 - 300 gives 700. The zero sleep is recorded as
  // well.
  EXPECT_EQ(s.clock.sleeps[0], nanoseconds(0));
  EXPECT_EQ(s.clock.sleeps[1], milliseconds(100));
  EXPECT_EQ(s.clock.sleeps[2], milliseconds(500));
  EXPECT_EQ(s.clock.sleeps[3], milliseconds(700));
}

// ---------------------------------------------------------------------------------------------
// The run's deadline

TEST(RunWithRetries, TheDeadlineCutsAPauseAndEndsTheOperation) {
  // Attempts of 700 ms, whole pauses: attempts start at 0, 700, 1400 and 2200 ms; the fourth
  // pause (1 s) would end at 3200 ms and is cut to the deadline at 3 s.
  Script s;
  s.attemptTime = milliseconds(700);
  s.send = failedExchange;
  // The fake clock starts at TimePoint{}, so this moment is 3 s on the time line of elapsed().
  s.deadline = RunDeadline{FakeClock::TimePoint{} + seconds(3), seconds(3)};

  auto result = s.run();

  ASSERT_FALSE(result.ok());
  // The deadline's own error takes the place of the failure that the fourth attempt ended with.
  EXPECT_EQ(result.error().text(), "the run's deadline of 3s passed");
  EXPECT_EQ(result.error().kind(), ErrorKind::deadline);
  EXPECT_EQ(s.sendTimes, (std::vector<nanoseconds>{milliseconds(0), milliseconds(700),
                                                   milliseconds(1400), milliseconds(2200)}));
  EXPECT_EQ(s.clock.elapsed(), seconds(3));
  // Attempt 4 starts at 2200 ms and ends at 2900 ms. Its pause had 300 ms left, but the deadline
  // is only 100 ms away.
  EXPECT_EQ(s.clock.sleeps.back(), milliseconds(100));
}

TEST(RunWithRetries, NoAttemptStartsOnceTheDeadlineHasPassed) {
  Script s;
  s.send = failedExchange;
  s.deadline = RunDeadline{FakeClock::TimePoint{} + seconds(1), seconds(1)};
  // Puts the clock exactly on the deadline, so the test also fixes the boundary: reaching that
  // moment counts as having passed it.
  s.clock.advance(seconds(1));

  auto result = s.run();

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), ErrorKind::deadline);
  EXPECT_TRUE(s.events.empty()) << "nothing is resolved, prepared or sent";
  EXPECT_TRUE(s.clock.sleeps.empty());
}

TEST(RunWithRetries, AnExchangeThatTheDeadlineEndedIsNotRetried) {
  Script s;
  const RunDeadline deadline{FakeClock::TimePoint{} + seconds(5), seconds(5)};
  s.deadline = deadline;
  // The clock still stands at 0 when this error comes back, so it is the error that ends the
  // operation and not the loop's own look at the clock. Without that the failure would be retried
  // like another failed exchange.
  s.send = [&](int) -> Result<Response> { return deadlinePassed(deadline); };

  auto result = s.run();

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(), "the run's deadline of 5s passed");
  EXPECT_EQ(s.count("send"), 1);
  EXPECT_TRUE(s.clock.sleeps.empty());
}

TEST(RunWithRetries, AnAnswerThatArrivesPastTheDeadlineStands) {
  // The deadline ends waits; an attempt that the transport completed is not thrown away.
  Script s;
  // The attempt starts at 0, before the deadline, and its answer comes at 2 s, one second after
  // it.
  s.attemptTime = seconds(2);
  s.deadline = RunDeadline{FakeClock::TimePoint{} + seconds(1), seconds(1)};
  s.send = [](int) -> Result<Response> { return answer(200, "OK", "body"); };

  auto result = s.run();

  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(result->statusCode, 200);
}

TEST(RunWithRetries, SuccessOnTheThirdAttemptEndsAtOnce) {
  Script s;
  s.random = ScriptedRandom({kHalf, kQuarter, 0});
  // Covers both ways into a retry before the success: a failed exchange first, then an answer with
  // a retryable status.
  s.send = [](int n) -> Result<Response> {
    if (n == 1) return failedExchange(n);
    if (n == 2) return answer(503, "503 Service Unavailable");
    return answer(200, "200 OK", "payload");
  };

  auto result = s.run();

  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->statusCode, 200);
  EXPECT_EQ(readAll(*result->body), "payload");
  EXPECT_EQ(s.count("send"), 3);
  ASSERT_EQ(s.clock.sleeps.size(), 2u);  // no third pause
  // Half of the 200 ms cap and three quarters of the 400 ms cap, from the fractions 0.5 and 0.25.
  EXPECT_EQ(s.clock.elapsed(), milliseconds(100) + milliseconds(300));
}

TEST(RunWithRetries, SuccessStatusesEndTheFirstAttemptWithTheBodyUntouched) {
  for (int status : {200, 204, 206}) {
    Script s;
    // Asks for a retry if it is ever consulted, so a loop that showed it a success would send
    // again and break the counts below.
    s.region = [](const ErrorResponse&, int) { return RegionVerdict::retry; };
    // Kept only to compare addresses. Moving the Response passes the same body object along, so an
    // equal pointer shows that the loop neither replaced nor copied it.
    Body* original = nullptr;
    s.send = [&](int) -> Result<Response> {
      Response r = answer(status, std::to_string(status) + " Whatever", "bytes");
      original = r.body.get();
      return r;
    };

    auto result = s.run();

    ASSERT_TRUE(result.ok()) << status;
    EXPECT_EQ(result->statusCode, status);
    EXPECT_EQ(result->body.get(), original) << "a success body is handed on as it came";
    EXPECT_EQ(s.count("send"), 1);
    EXPECT_EQ(s.count("region"), 0) << "region retry judges only error answers";
    EXPECT_TRUE(s.clock.sleeps.empty());
    EXPECT_EQ(s.clock.elapsed(), nanoseconds(0));
  }
}

TEST(RunWithRetries, ASuccessStatusTheOperationRefusesEndsAtOnceWithItsErrorResponse) {
  const struct {
    const char* name;
    std::vector<int> accepted;
    int status;
    bool readable;
  } cases[] = {
      {"204 where only 200 is taken", {200}, 204, true},
      {"206 where only 200 is taken", {200}, 206, true},
      {"200 where only 204 is taken", {204}, 200, true},
      // Such a body that cannot be read counts as empty: the status forms the error.
      {"a body that fails", {200}, 206, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script s;
    s.accepted = c.accepted;
    s.region = [](const ErrorResponse&, int) { return RegionVerdict::retry; };
    s.send = [&](int) -> Result<Response> {
      // The body names SlowDown, a code that on an error answer brings a retry. One send in spite
      // of it shows that a refused success status is final before codes are looked at.
      Response r = answer(c.status, std::to_string(c.status) + " Whatever",
                          xmlError("SlowDown", "from the body"));
      // The failure is swallowed here, unlike on an error answer, where
      // ABodyReadFailureOnAnErrorAnswerEndsWithThatFailure expects the read failure itself.
      if (!c.readable) r.body = std::make_unique<FailingBody>("<Error>", "unexpected EOF");
      return r;
    };

    auto result = s.run();

    const ErrorResponse formed = formedOf(result);
    EXPECT_EQ(formed.statusCode, c.status);
    // Compares two truths: the code must come from the body when that can be read, and must not
    // when it can't.
    EXPECT_EQ(formed.code == "SlowDown", c.readable) << "a retryable code is no retry here";
    EXPECT_EQ(s.count("send"), 1);
    EXPECT_EQ(s.count("region"), 0);
    EXPECT_TRUE(s.clock.sleeps.empty());
  }
}

// ---------------------------------------------------------------------------------------------
// Attempt limit and rewinding

TEST(RunWithRetries, ANonRewindableRequestGetsOneAttempt) {
  const struct {
    const char* name;
    std::function<Result<Response>(int)> send;
    std::string text;
  } cases[] = {
      {"a failed exchange", failedExchange, failedExchange(1).error().text()},
      {"a retryable answer",
       [](int) -> Result<Response> { return answer(503, "503 Service Unavailable", "busy"); },
       "busy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script s;
    // Also makes run() attach the body, since otherwise the request would have none and would get
    // its ten attempts.
    s.rewindable = false;
    s.send = c.send;

    auto result = s.run();

    ASSERT_FALSE(result.ok());
    // The second row's body is not XML, and its bytes become the text of the error.
    EXPECT_EQ(result.error().text(), c.text);
    EXPECT_EQ(s.count("send"), 1);
    EXPECT_EQ(s.count("rewind"), 0) << "a body that cannot rewind is sent as it stands";
    // Attempt 1 was the last one allowed: its pause is waited, then the operation ends.
    EXPECT_EQ(s.clock.elapsed(), milliseconds(200));
  }
}

TEST(RunWithRetries, RewindsBeforeEveryAttemptIncludingTheFirst) {
  Script s;
  // Always succeeds. It is set only so that run() attaches a body and the rewinds show up among
  // the events.
  s.rewind = [](int) -> Status { return ok(); };
  s.send = [](int n) -> Result<Response> {
    if (n < 3) return failedExchange(n);
    return answer(200, "200 OK");
  };

  auto result = s.run();

  ASSERT_TRUE(result.ok());
  const std::vector<std::string> expected = {"rewind", "resolve", "prepare", "send",
                                             "rewind", "resolve", "prepare", "send",
                                             "rewind", "resolve", "prepare", "send"};
  // The order inside an attempt matters: the region must be known before prepare is given it, and
  // the body must be back at its start before it is sent again.
  EXPECT_EQ(s.events, expected);
}

TEST(RunWithRetries, ARewindFailureEndsTheOperationAtOnce) {
  const struct {
    const char* name;
    int failing;  // the rewind that fails
    std::vector<std::string> events;
    std::vector<nanoseconds> sleeps;
  } cases[] = {
      {"before the first attempt: nothing is sent", 1, {"rewind"}, {}},
      {"before the second attempt: only the first pause",
       2,
       {"rewind", "resolve", "prepare", "send", "rewind"},
       {milliseconds(200)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script s;
    s.rewind = [&](int n) -> Status {
      if (n == c.failing) return Error::plain("seek crud-test payload: bad file descriptor");
      return ok();
    };
    s.send = failedExchange;

    auto result = s.run();

    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), "seek crud-test payload: bad file descriptor");
    EXPECT_EQ(s.events, c.events);
    // The second rewind comes after the first pause has been waited, so that row has one sleep of
    // 200 ms. The failure itself starts no further pause.
    EXPECT_EQ(s.clock.sleeps, c.sleeps);
  }
}

TEST(RunWithRetries, APrepareFailureEndsTheOperationBeforeItsSend) {
  Script s;
  // Attempt 1 prepares well and fails in its exchange, which is retried. The failure of the second
  // prepare is not: it ends the operation with seven attempts' worth of tries and more still
  // unused.
  s.prepare = [](int n) -> Status {
    if (n == 2) return Error::plain("the request to sign already carries Host");
    return ok();
  };
  s.send = failedExchange;

  auto result = s.run();

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(), "the request to sign already carries Host");
  const std::vector<std::string> expected = {"resolve", "prepare", "send", "resolve", "prepare"};
  EXPECT_EQ(s.events, expected);
}

// ---------------------------------------------------------------------------------------------
// Region failures (the bucket-region lookup fails while the region is resolved)

TEST(RunWithRetries, RegionFailuresWithARetryableS3CodeAreRetried) {
  for (const char* code : {"InternalError", "SlowDown", "RequestTimeout", "ExpiredToken"}) {
    Script s;
    s.resolve = [&](int) -> Result<std::string> { return s3Error(code); };
    // This send would succeed, so a loop that went on without a region would end well and fail the
    // test.
    s.send = [](int) -> Result<Response> { return answer(200, "200 OK"); };

    auto result = s.run();

    ASSERT_FALSE(result.ok()) << code;
    EXPECT_EQ(result.error().text(), std::string("lookup failed: ") + code);
    ASSERT_NE(result.error().s3Response(), nullptr) << "the failure is handed on as it came";
    EXPECT_EQ(result.error().s3Response()->code, code);
    EXPECT_EQ(s.count("resolve"), 10) << code;
    EXPECT_EQ(s.count("prepare"), 0) << code << ": nothing is signed without a region";
    EXPECT_EQ(s.count("send"), 0) << code;
    // A failed lookup uses up an attempt and waits the same pause as a failed exchange does, with
    // the region asked for again each time.
    EXPECT_EQ(s.clock.elapsed(), milliseconds(8400)) << code;
  }
}

TEST(RunWithRetries, ARetriedRegionFailureCanBeFollowedBySuccess) {
  Script s;
  s.resolve = [](int n) -> Result<std::string> {
    if (n == 1) return s3Error("SlowDown");
    return std::string("eu-west-1");
  };
  s.send = [](int) -> Result<Response> { return answer(200, "200 OK"); };

  auto result = s.run();

  ASSERT_TRUE(result.ok());
  const std::vector<std::string> expected = {"resolve", "resolve", "prepare", "send"};
  EXPECT_EQ(s.events, expected);
  // prepare ran once, in the second attempt, and was given the region that the second lookup
  // returned.
  EXPECT_EQ(s.preparedFor, std::vector<std::string>{"eu-west-1"});
  EXPECT_EQ(s.clock.elapsed(), milliseconds(200));
}

TEST(RunWithRetries, OtherRegionFailuresEndAtOnceAfterOneAttempt) {
  const struct {
    const char* name;
    Error error;
  } cases[] = {
      {"NoSuchBucket", s3Error("NoSuchBucket")},
      {"AccessDenied", s3Error("AccessDenied")},
      {"503 status text as code", s3Error("503 Service Unavailable")},
      // A failed exchange of the lookup: a plain error, never retried here.
      {"plain", Error::plain("Get \"http://127.0.0.1:9/crud-test/?location=\": dial tcp "
                             "127.0.0.1:9: connect: connection refused")},
      // A plain error whose text names a retryable code is still a plain error.
      {"plain naming a code", Error::plain("InternalError")},
  };
  for (const auto& c : cases) {
    Script s;
    // For a region failure only a retryable code in an error response counts. Plain errors end the
    // operation here, although the same kind of connection failure is retried when it comes from
    // send.
    s.resolve = [&](int) -> Result<std::string> { return c.error; };
    s.send = [](int) -> Result<Response> { return answer(200, "200 OK"); };

    auto result = s.run();

    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error().text(), c.error.text()) << c.name;
    EXPECT_EQ(s.count("resolve"), 1) << c.name;
    EXPECT_EQ(s.count("prepare"), 0) << c.name;
    EXPECT_EQ(s.count("send"), 0) << c.name;
    EXPECT_TRUE(s.clock.sleeps.empty()) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// Error answers

TEST(RunWithRetries, Ten503AnswersEndWithTheLastAnswersErrorResponse) {
  Script s;
  s.send = [](int n) -> Result<Response> {
    // The number shows which answer the final error was formed from. The code isn't a retryable
    // one, so it is the status 503 that keeps the loop going.
    return answer(503, "503 Service Unavailable",
                  xmlError("ServiceUnavailable", "busy #" + std::to_string(n)));
  };

  auto result = s.run();

  const ErrorResponse formed = formedOf(result);
  EXPECT_EQ(formed.statusCode, 503);
  EXPECT_EQ(formed.code, "ServiceUnavailable");
  EXPECT_EQ(formed.message, "busy #10");
  EXPECT_EQ(s.count("send"), 10);
  EXPECT_EQ(s.clock.elapsed(), milliseconds(8400));
}

TEST(RunWithRetries, RetryableStatusesAreRetriedTheOthersEndAtOnce) {
  const struct {
    int status;
    const char* text;
    int attempts;
  } cases[] = {
      {429, "429 Too Many Requests", 10},
      {499, "499 Client Closed Request", 10},
      {500, "500 Internal Server Error", 10},
      {502, "502 Bad Gateway", 10},
      {503, "503 Service Unavailable", 10},
      {504, "504 Gateway Timeout", 10},
      {520, "520 Unknown", 10},
      {301, "301 Moved Permanently", 1},
      {400, "400 Bad Request", 1},
      {403, "403 Forbidden", 1},
      {404, "404 Not Found", 1},
      {409, "409 Conflict", 1},
      {412, "412 Precondition Failed", 1},
      {501, "501 Not Implemented", 1},
  };
  for (const auto& c : cases) {
    Script s;
    // The empty body brings no code from the store, so the status alone decides each row.
    s.send = [&](int) -> Result<Response> { return answer(c.status, c.text); };

    auto result = s.run();

    EXPECT_EQ(formedOf(result).statusCode, c.status);
    EXPECT_EQ(s.count("send"), c.attempts) << c.status;
    if (c.attempts == 1) {
      EXPECT_TRUE(s.clock.sleeps.empty()) << c.status << " ends at once, without its pause";
    }
  }
}

TEST(RunWithRetries, ANonRetryable404EndsWithItsErrorResponse) {
  Script s;
  s.key = "demo/object";
  const std::string body = xmlError("NoSuchKey", "The specified key does not exist.");
  s.send = [&](int) -> Result<Response> {
    // The header carries a different id from the R1 that xmlError writes, so the check on
    // requestId can tell where the value came from.
    return answer(404, "404 Not Found", body, {{"x-amz-request-id", "H1"}});
  };

  auto result = s.run();

  const ErrorResponse formed = formedOf(result);
  EXPECT_EQ(formed.code, "NoSuchKey");
  EXPECT_EQ(formed.message, "The specified key does not exist.");
  EXPECT_EQ(formed.requestId, "R1") << "the body's id wins over the header's";
  EXPECT_EQ(s.count("send"), 1);
  EXPECT_TRUE(s.clock.sleeps.empty());
}

TEST(RunWithRetries, TheCodeOfAnErrorAnswerDecidesItsRetry) {
  // Status 400 alone is not retryable: the same answer comes three times, then a 200.
  const struct {
    const char* name;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string endsWith;  // the code and text of the error it ends with at once; empty: retried
  } cases[] = {
      {"SlowDown", xmlError("SlowDown", "try later"), {}, ""},
      {"InternalError", xmlError("InternalError", "try later"), {}, ""},
      {"RequestTimeout", xmlError("RequestTimeout", "try later"), {}, ""},
      {"Throttling", xmlError("Throttling", "try later"), {}, ""},
      // x-minio-error-code replaces the code of the answer.
      {"a code in the header", "", {{"x-minio-error-code", "SlowDown"}}, ""},
      {"another code",
       xmlError("InvalidArgument", "bad argument"),
       {},
       "InvalidArgument: bad argument"},
      {"no code: the status text stands for it", "", {}, "400 Bad Request: 400 Bad Request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script s;
    s.send = [&](int n) -> Result<Response> {
      // A retried row needs exactly four sends, three answers of 400 and then the 200, while a row
      // that ends at once never gets to the second.
      if (n < 4) return answer(400, "400 Bad Request", c.body, c.headers);
      return answer(200, "200 OK");
    };

    auto result = s.run();

    if (c.endsWith.empty()) {
      ASSERT_TRUE(result.ok());
      EXPECT_EQ(result->statusCode, 200);
      EXPECT_EQ(s.count("send"), 4);
    } else {
      const ErrorResponse formed = formedOf(result);
      // Code and text are compared in one string. With no code sent, both fall back to the status
      // text, which is why it appears twice in the last row.
      EXPECT_EQ(formed.code + ": " + result.error().text(), c.endsWith);
      EXPECT_EQ(formed.statusCode, 400);
      EXPECT_EQ(s.count("send"), 1);
    }
  }
}

TEST(RunWithRetries, AnErrorAnswerWithoutABodyIsFormedFromItsStatus) {
  Script s;
  s.key = "demo/object";
  s.send = [](int) -> Result<Response> {
    // Built by hand because answer() attaches a body object each time. Here the pointer stays
    // unset, and the loop has to form the error without reading through it.
    Response r;
    r.statusCode = 404;
    r.statusText = "404 Not Found";
    return r;  // no body, as for HEAD
  };
  auto result = s.run();
  const ErrorResponse formed = formedOf(result);
  EXPECT_EQ(formed.code, "NoSuchKey");
  EXPECT_EQ(formed.statusCode, 404);
}

TEST(RunWithRetries, TheErrorBodyIsCutAtItsLimit) {
  // A document padded to the limit, then bytes that would spoil it if they were read.
  std::string body = xmlError("NoSuchKey", "cut");
  // The document is far shorter than the limit, so this pads it and cuts nothing. Spaces after the
  // closing tag leave the XML well formed.
  body.resize(kErrorBodyLimit, ' ');
  body += "<unclosed";
  Script s;
  s.send = [&](int) -> Result<Response> { return answer(404, "404 Not Found", body); };
  auto result = s.run();
  EXPECT_EQ(formedOf(result).message, "cut");
}

TEST(RunWithRetries, ABodyReadFailureOnAnErrorAnswerEndsWithThatFailure) {
  Script s;
  s.send = [](int) -> Result<Response> {
    Response r = answer(503, "503 Service Unavailable");
    // The 503 would be retried if its body could be read. The failed read comes first and ends the
    // operation with a plain failure in place of an error response.
    r.body = std::make_unique<FailingBody>("<Error><Co", "unexpected EOF");
    return r;
  };

  auto result = s.run();

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(), "unexpected EOF");
  EXPECT_EQ(s.count("send"), 1);
  EXPECT_TRUE(s.clock.sleeps.empty());
}

// ---------------------------------------------------------------------------------------------
// Region retry

TEST(RunWithRetries, RegionRetryIsGivenTheFormedErrorResponse) {
  Script s;
  s.send = [](int n) -> Result<Response> {
    if (n == 1) {
      return answer(400, "400 Bad Request",
                    xmlError("AuthorizationHeaderMalformed", "", "eu-west-1"));
    }
    return answer(200, "200 OK");
  };
  s.region = [](const ErrorResponse& formed, int) {
    // The verdict depends on the region in the answer, so the retry also shows that the loop
    // parsed the body before it asked.
    return formed.region.empty() ? RegionVerdict::endOperation : RegionVerdict::retry;
  };
  s.resolve = [](int n) -> Result<std::string> {
    // The loop doesn't carry the region from the answer to the next attempt itself. The new region
    // comes in only because resolveRegion is asked again.
    return std::string(n == 1 ? "us-east-1" : "eu-west-1");  // the cache, then corrected
  };

  auto result = s.run();

  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->statusCode, 200);
  ASSERT_EQ(s.regionCalls.size(), 1u);
  EXPECT_EQ(s.regionCalls[0].code, "AuthorizationHeaderMalformed");
  EXPECT_EQ(s.regionCalls[0].region, "eu-west-1");
  EXPECT_EQ(s.regionCalls[0].statusCode, 400);
  const std::vector<std::string> expected = {"resolve", "prepare", "send", "region",
                                             "resolve", "prepare", "send"};
  EXPECT_EQ(s.events, expected) << "the next attempt resolves and signs again";
  EXPECT_EQ(s.preparedFor, (std::vector<std::string>{"us-east-1", "eu-west-1"}));
}

TEST(RunWithRetries, TheFormedErrorResponseNamesTheRequestsBucketAndKey) {
  // A 403 without a body is formed from the status, with the request's bucket and key.
  Script s;
  s.key = "demo/object";
  s.send = [](int) -> Result<Response> { return answer(403, "403 Forbidden"); };
  // Leaves the decision to the code and the status, and a 403 ends the operation after this one
  // question.
  s.region = [](const ErrorResponse&, int) { return RegionVerdict::notApplicable; };

  auto result = s.run();

  EXPECT_EQ(formedOf(result).key, "demo/object");
  ASSERT_EQ(s.regionCalls.size(), 1u);
  // The answer had no body to take a code from, so AccessDenied was derived from the status 403.
  EXPECT_EQ(s.regionCalls[0].code, "AccessDenied");
  EXPECT_EQ(s.regionCalls[0].bucketName, "crud-test");
  EXPECT_EQ(s.regionCalls[0].key, "demo/object");
  EXPECT_EQ(s.regionCalls[0].statusCode, 403);
}

TEST(RunWithRetries, RegionRetryVerdicts) {
  const struct {
    const char* name;
    int status;
    const char* statusText;
    RegionVerdict verdict;
    int attempts;
    bool sleeps;
  } cases[] = {
      // retry: next attempt even for an answer that would end the operation.
      {"retry on 400", 400, "400 Bad Request", RegionVerdict::retry, 10, true},
      {"retry on 403", 403, "403 Forbidden", RegionVerdict::retry, 10, true},
      // endOperation: ends at once even for a retryable status.
      {"end on 400", 400, "400 Bad Request", RegionVerdict::endOperation, 1, false},
      {"end on 503", 503, "503 Service Unavailable", RegionVerdict::endOperation, 1, false},
      // notApplicable: the code and the status decide.
      {"n/a on 503", 503, "503 Service Unavailable", RegionVerdict::notApplicable, 10, true},
      {"n/a on 404", 404, "404 Not Found", RegionVerdict::notApplicable, 1, false},
      {"n/a on 403", 403, "403 Forbidden", RegionVerdict::notApplicable, 1, false},
  };
  for (const auto& c : cases) {
    Script s;
    s.send = [&](int) -> Result<Response> { return answer(c.status, c.statusText, "b"); };
    s.region = [&](const ErrorResponse&, int) { return c.verdict; };

    auto result = s.run();

    EXPECT_EQ(formedOf(result).statusCode, c.status) << c.name;
    // Even a verdict of retry on every answer stops at ten: it overrides what the code and status
    // say, but neither the attempt limit nor the pauses.
    EXPECT_EQ(s.count("send"), c.attempts) << c.name;
    EXPECT_EQ(s.count("region"), c.attempts) << c.name << ": asked once per error answer";
    EXPECT_EQ(!s.clock.sleeps.empty(), c.sleeps) << c.name;
  }
}

TEST(RunWithRetries, RegionRetryIsNotAskedAboutFailedExchangesOrRegionFailures) {
  Script s;
  s.resolve = [](int n) -> Result<std::string> {
    // The first attempt fails in its lookup and the second in its exchange, so the third succeeds
    // after three lookups and two sends.
    if (n == 1) return s3Error("InternalError");
    return std::string("us-east-1");
  };
  s.send = [](int n) -> Result<Response> {
    if (n == 1) return failedExchange(n);
    return answer(200, "200 OK");
  };
  // Would end the operation if it were asked, so the success below shows that neither failure
  // reached it.
  s.region = [](const ErrorResponse&, int) { return RegionVerdict::endOperation; };

  auto result = s.run();

  ASSERT_TRUE(result.ok());
  EXPECT_EQ(s.count("region"), 0);
  EXPECT_EQ(s.count("send"), 2);
}

}  // namespace
}  // namespace objectstore
