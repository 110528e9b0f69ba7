// A monotonic clock for tests: it moves only when a test advances it or when code sleeps, and a
// sleep returns at once, recording how long it would have waited.
#pragma once

#include <chrono>
#include <vector>

#include "storage/test/objectstore/seams.h"

namespace smoketest {

class FakeClock final : public objectstore::MonotonicClock {
 public:
  TimePoint now() override { return now_; }
  void sleepUntil(TimePoint deadline) override {
    const std::chrono::nanoseconds wait =
        deadline > now_ ? deadline - now_ : std::chrono::nanoseconds(0);
    sleeps.push_back(wait);
    now_ += wait;
  }
  // Work that takes time.
  void advance(std::chrono::nanoseconds d) { now_ += d; }
  std::chrono::nanoseconds elapsed() const { return now_ - TimePoint{}; }
  std::chrono::nanoseconds slept() const {
    std::chrono::nanoseconds total{0};
    for (auto s : sleeps) total += s;
    return total;
  }

  std::vector<std::chrono::nanoseconds> sleeps;  // each sleep's wait (0 when already due)

 private:
  TimePoint now_{};
};

}  // namespace smoketest
