#include "storage/test/objectstore/retry.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "storage/test/objectstore/error_answer.h"

namespace objectstore {

namespace {

using std::chrono::nanoseconds;

constexpr nanoseconds kPauseUnit = std::chrono::milliseconds(200);
constexpr nanoseconds kPauseLimit = std::chrono::seconds(1);
constexpr double kTwoTo63 = 9223372036854775808.0;  // 2^63

constexpr std::array<int, 3> kSuccessStatuses = {200, 204, 206};
constexpr std::array<int, 7> kRetryableStatuses = {429, 499, 500, 502, 503, 504, 520};
constexpr std::array<std::string_view, 10> kRetryableCodes = {
    "RequestError",          "RequestTimeout",   "Throttling",    "ThrottlingException",
    "RequestLimitExceeded",  "RequestThrottled", "InternalError", "ExpiredToken",
    "ExpiredTokenException", "SlowDown",
};

template <typename Container, typename Value>
bool contains(const Container& values, const Value& value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// What one attempt came to: the answer or the failure it ended with, and whether it asks for
// another attempt.
struct AttemptOutcome {
  bool goOn;
  Result<Response> result;
};

AttemptOutcome endWith(Result<Response> result) { return {false, std::move(result)}; }
AttemptOutcome goOnWith(Result<Response> result) { return {true, std::move(result)}; }

// One attempt: rewind, resolve the region and sign, send, then judge the answer.
AttemptOutcome runAttempt(const RetryableRequest& request) {
  // Seek the body back to the payload's first byte.
  if (request.body != nullptr && request.body->canRewind()) {
    Status rewound = request.body->rewind();
    if (!rewound) return endWith(rewound.error());
  }

  // Resolve the region, then address and sign for it. A failed lookup is retried only for a
  // retryable S3 code.
  Result<std::string> region = request.resolveRegion ? request.resolveRegion() : std::string();
  if (!region) {
    const ErrorResponse* s3 = region.error().s3Response();
    const bool retryable = s3 != nullptr && isRetryableCode(s3->code);
    return {retryable, region.error()};
  }
  if (request.prepare) {
    Status prepared = request.prepare(*region);
    if (!prepared) return endWith(prepared.error());
  }

  // Send and wait for the status line and headers. A failed exchange is retried, unless TLS
  // failed in a way that no later attempt can mend (a certificate that does not verify, or a
  // plain-HTTP port addressed with TLS) or the run's deadline passed while it waited.
  Result<Response> sent = request.send();
  if (!sent) {
    const ErrorKind kind = sent.error().kind();
    return {kind != ErrorKind::tls && kind != ErrorKind::deadline, sent.error()};
  }
  Response response = std::move(sent).value();

  // A success status ends the loop: with this answer when the operation takes it, otherwise
  // as the operation's error, without a retry. The body of such an answer counts as empty when
  // it cannot be read.
  if (isSuccessStatus(response.statusCode)) {
    if (contains(request.accepted, response.statusCode)) return endWith(std::move(response));
    Result<ErrorResponse> refused = readErrorResponse(response, request.bucket, request.key);
    if (!refused) {
      response.body.reset();
      refused = readErrorResponse(response, request.bucket, request.key);
    }
    return endWith(Error::fromResponse(std::move(refused).value()));
  }

  // Read the error answer's body and form its error response, once: the loop judges it and
  // the operation ends with it.
  Result<ErrorResponse> read = readErrorResponse(response, request.bucket, request.key);
  if (!read) return endWith(read.error());
  const ErrorResponse& formed = read.value();

  // The operation's region rule may ask for another attempt, resolved and signed again, or end
  // the operation; without a verdict, the code and the status decide.
  if (request.regionRetry) {
    switch (request.regionRetry(formed)) {
      case RegionVerdict::endOperation:
        return endWith(Error::fromResponse(formed));
      case RegionVerdict::retry:
        return goOnWith(Error::fromResponse(formed));
      case RegionVerdict::notApplicable:
        break;
    }
  }

  // A retryable code or status: the next attempt; otherwise the operation ends with this error.
  const bool retryable = isRetryableCode(formed.code) || isRetryableStatus(response.statusCode);
  return {retryable, Error::fromResponse(formed)};
}

}  // namespace

nanoseconds pauseCap(int attempt) {
  nanoseconds cap = kPauseUnit;
  for (int k = 1; k < attempt && cap < kPauseLimit; ++k) cap *= 2;
  return std::min(cap, kPauseLimit);
}

nanoseconds pauseFor(int attempt, double r) {
  const std::int64_t cap = pauseCap(attempt).count();
  const double product = r * static_cast<double>(cap);
  return nanoseconds(cap - static_cast<std::int64_t>(product));  // the cast truncates toward zero
}

double drawFraction(RandomSource& random) {
  for (;;) {
    const double r = static_cast<double>(random.next63()) / kTwoTo63;
    // A 63-bit value close to 2^63 rounds to 2^63 as a double, giving exactly 1: draw again.
    if (r < 1.0) return r;
  }
}

bool isSuccessStatus(int statusCode) { return contains(kSuccessStatuses, statusCode); }

bool isRetryableStatus(int statusCode) { return contains(kRetryableStatuses, statusCode); }

bool isRetryableCode(std::string_view code) { return contains(kRetryableCodes, code); }

Result<Response> runWithRetries(const RetrySeams& seams, const RetryableRequest& request) {
  const bool oneAttempt = request.body != nullptr && !request.body->canRewind();
  const int limit = oneAttempt ? 1 : kMaxAttempts;
  const std::optional<RunDeadline>& deadline = seams.deadline;
  for (int attempt = 1;; ++attempt) {
    // The pause starts with the attempt and runs alongside it.
    const MonotonicClock::TimePoint start = seams.clock.now();
    if (deadline && deadline->passed(start)) return deadlinePassed(*deadline);
    const nanoseconds pause = pauseFor(attempt, drawFraction(seams.random));

    AttemptOutcome outcome = runAttempt(request);
    if (!outcome.goOn) return std::move(outcome.result);  // ends at once, whatever remains

    // Going on: wait until the attempt has ended (it has) and its pause has elapsed, or until the
    // deadline, which then ends the operation. After the last allowed attempt, the operation ends
    // with that attempt's outcome.
    MonotonicClock::TimePoint resume = start + pause;
    if (deadline) resume = std::min(resume, deadline->at);
    seams.clock.sleepUntil(resume);
    if (deadline && deadline->passed(seams.clock.now())) return deadlinePassed(*deadline);
    if (attempt >= limit) return std::move(outcome.result);
  }
}

}  // namespace objectstore
