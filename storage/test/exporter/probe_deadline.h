// What holds a probe to its deadline through the client's seams, beside the client's own run
// deadline: a transport that sends nothing once the deadline has passed and counts what it
// sends (the attempts of each step) and the phases its transfers took, a clock whose pauses end at
// the deadline at the latest, and transport limits no longer than the whole budget.
#pragma once

#include <memory>

#include "storage/test/exporter/transfer_phases.h"
#include "storage/test/objectstore/seams.h"
#include "storage/test/objectstore/transport.h"

namespace exporter {

class DeadlineTransport final : public objectstore::Transport {
 public:
  DeadlineTransport(std::unique_ptr<objectstore::Transport> inner,
                    objectstore::MonotonicClock& clock,
                    objectstore::MonotonicClock::TimePoint deadline)
      : inner_(std::move(inner)), clock_(clock), deadline_(deadline) {
    inner_->observeTransfers(
        [this](const objectstore::TransferTimes& times) { phases_ += phasesOf(times); });
  }
  // The inner transport reports to this object's address; taken back here, so that a body that
  // outlives this transport reports to no one.
  ~DeadlineTransport() override { inner_->observeTransfers(nullptr); }
  DeadlineTransport(const DeadlineTransport&) = delete;
  DeadlineTransport& operator=(const DeadlineTransport&) = delete;

  objectstore::Result<objectstore::Response> send(const objectstore::Request& request) override;

  // Requests handed to the store so far, every attempt counted.
  int sent() const { return sent_; }
  // The phases of the transfers that have ended so far, added up.
  const PhaseDurations& phases() const { return phases_; }

 private:
  std::unique_ptr<objectstore::Transport> inner_;
  objectstore::MonotonicClock& clock_;
  objectstore::MonotonicClock::TimePoint deadline_;
  int sent_ = 0;
  PhaseDurations phases_{};
};

class DeadlineClock final : public objectstore::MonotonicClock {
 public:
  DeadlineClock(objectstore::MonotonicClock& inner, TimePoint deadline)
      : inner_(inner), deadline_(deadline) {}
  TimePoint now() override { return inner_.now(); }
  void sleepUntil(TimePoint until) override { inner_.sleepUntil(std::min(until, deadline_)); }

 private:
  objectstore::MonotonicClock& inner_;
  TimePoint deadline_;
};

// The transport's limits, none longer than the whole budget.
objectstore::TransportLimits limitsWithin(std::chrono::nanoseconds budget);

}  // namespace exporter
