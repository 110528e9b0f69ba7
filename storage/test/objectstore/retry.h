// The one retry loop that every request of the client goes through, and its pauses.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/test/objectstore/deadline.h"
#include "storage/test/objectstore/error.h"
#include "storage/test/objectstore/http.h"
#include "storage/test/objectstore/payload.h"
#include "storage/test/objectstore/seams.h"

namespace objectstore {

inline constexpr int kMaxAttempts = 10;

// The longest pause of attempt k (1-based): 200 ms doubled per attempt, at most 1 s.
std::chrono::nanoseconds pauseCap(int attempt);
// The pause of attempt k for a draw r in [0, 1): the whole cap randomised, so just above 0 up to
// the cap.
std::chrono::nanoseconds pauseFor(int attempt, double r);
// The next fraction in [0, 1) from a 63-bit draw.
double drawFraction(RandomSource& random);

bool isSuccessStatus(int statusCode);
bool isRetryableStatus(int statusCode);
bool isRetryableCode(std::string_view code);

// What the client answers when an error names a region (see RetryableRequest::regionRetry).
enum class RegionVerdict {
  notApplicable,  // no region retry for this error: judge it like any other
  endOperation,   // a region error without a region: the operation ends with the answer
  retry,          // the region cache was corrected: sign the next attempt for it
};

// One request as the loop drives it. Every callback is called once per attempt, in order.
struct RetryableRequest {
  std::string_view bucket;  // for forming error responses
  std::string_view key;
  // The body every attempt sends, none for a request without one. A body that can rewind is
  // sought back to its first byte before every attempt; one that cannot gets one attempt.
  Payload* body = nullptr;
  // Resolves the region this attempt is signed for: the bucket-region lookup may go out here. A
  // failure with a retryable S3 code goes on to the next attempt, any other ends the operation.
  std::function<Result<std::string>()> resolveRegion;
  // Addresses and signs the request for this attempt, for the region resolved; sends nothing. Its
  // failure ends the operation.
  std::function<Status(std::string_view region)> prepare;
  // Sends what prepare made and waits for the status line and headers.
  std::function<Result<Response>()> send;
  // Called for every error answer; empty when the client has a fixed region.
  std::function<RegionVerdict(const ErrorResponse&)> regionRetry;
  // The success statuses the operation takes. Another success status ends the loop at once with
  // the answer's error response, as the operation refuses it.
  std::vector<int> accepted = {200, 204, 206};
};

struct RetrySeams {
  MonotonicClock& clock;
  RandomSource& random;
  std::optional<RunDeadline> deadline = std::nullopt;  // none: attempts and pauses run in full
};

// Runs the attempts. The result is the answer the operation goes on with (a success status it
// takes, its body unread), or the failure that ended it: for an error answer, the S3 error
// response formed from its status, headers and body. With a deadline, no attempt starts once it
// has passed and a pause ends at it; the operation then fails with the deadline's error.
Result<Response> runWithRetries(const RetrySeams& seams, const RetryableRequest& request);

}  // namespace objectstore
