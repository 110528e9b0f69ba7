#include "storage/test/run_record.h"

#include <array>
#include <utility>

#include "storage/test/objectstore/error_response.h"

namespace smoke {

namespace {

// The store refused who we are or what we signed: the key, the secret, or the region signed for.
constexpr std::array<std::string_view, 5> kAuthCodes = {
    "AccessDenied", "InvalidAccessKeyId", "SignatureDoesNotMatch", "AuthorizationHeaderMalformed",
    "InvalidRegion"};

std::string_view storeAnswerReason(const objectstore::ErrorResponse* response) {
  if (response == nullptr) return reason::storeError;
  if (response->code == "RequestTimeTooSkewed") return reason::clockSkew;
  // Only the store's own answer counts: a listing that the client finds truncated without a
  // token is given that code too, with no status.
  if (response->statusCode == 501 ||
      (response->code == "NotImplemented" && response->statusCode != 0)) {
    return reason::notImplemented;
  }
  for (std::string_view code : kAuthCodes) {
    if (response->code == code) return reason::auth;
  }
  return reason::storeError;
}

}  // namespace

std::string_view failureReason(const objectstore::Error& error) {
  // No default: a new kind must be given its reason here before the code compiles cleanly.
  switch (error.kind()) {
    case objectstore::ErrorKind::check:
      return reason::invalidAnswer;
    case objectstore::ErrorKind::exchange:
      return reason::connection;
    case objectstore::ErrorKind::timeout:
      return reason::timeout;
    case objectstore::ErrorKind::deadline:
      return reason::deadline;
    case objectstore::ErrorKind::tls:
      return reason::tls;
    case objectstore::ErrorKind::storeAnswer:
      return storeAnswerReason(error.s3Response());
    case objectstore::ErrorKind::readBackMismatch:
      return reason::readBackMismatch;
    case objectstore::ErrorKind::stillExists:
      return reason::stillExists;
    case objectstore::ErrorKind::notImplemented:
      return reason::notImplemented;
  }
  return reason::invalidAnswer;  // not reached: every kind is handled above
}

RunRecorder::RunRecorder(std::string endpoint, std::string site, objectstore::MonotonicClock& clock,
                         objectstore::WallClock wallClock, Finished finished)
    : clock_(clock),
      wallClock_(std::move(wallClock)),
      finished_(std::move(finished)),
      started_(clock.now()) {
  record_.endpoint = std::move(endpoint);
  record_.site = std::move(site);
}

void RunRecorder::stepSucceeded(std::string_view op, std::chrono::nanoseconds elapsed) {
  record_.steps.push_back({std::string(op), elapsed});
}

void RunRecorder::stepFailed(std::string_view op, const objectstore::Error& error) {
  finish(RunFailure{std::string(op), failureReason(error)});
}

void RunRecorder::startupFailed(std::string_view step, std::string_view why) {
  finish(RunFailure{std::string(step), why});
}

void RunRecorder::cycleCompleted() { finish(std::nullopt); }

void RunRecorder::finish(std::optional<RunFailure> failure) {
  record_.duration = clock_.now() - started_;
  record_.ended = wallClock_();
  record_.failure = std::move(failure);
  finished_(record_);
}

}  // namespace smoke
