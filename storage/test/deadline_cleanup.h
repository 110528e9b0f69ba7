// What a run that its deadline ended does on the way out: after the failure line and the metrics
// file, it removes its object, which may be there from "put" on, and what the check that the
// deadline cut may have left, within a budget of its own. A scheduler that kills the run
// meanwhile loses nothing, and an object left behind is listed by the next run, as after any
// other failure.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "storage/test/check_leftovers.h"
#include "storage/test/objectstore/client.h"
#include "storage/test/objectstore/error.h"
#include "storage/test/run_record.h"

namespace smoke {

// The longest the removal may take, past the deadline.
inline constexpr std::chrono::seconds kCleanupBudget{2};

// The removal itself, with the cleanup's own client: the run's object, then the check's leftovers
// (none unless a check was running). Failures are not reported.
void removeLeftovers(objectstore::Client& cleaner, std::string_view runKey,
                     const CheckLeftovers& check);

// Hears of each step and passes it on to next (the run's recorder, which writes the metrics
// file); then, after a step that the deadline ended once the object may exist, calls
// removeObject.
class DeadlineCleanup final : public StepListener {
 public:
  DeadlineCleanup(StepListener& next, std::function<void()> removeObject)
      : next_(next), removeObject_(std::move(removeObject)) {}

  // From now on the store may hold the run's object: said as "put" begins.
  void objectMayExist() { objectMayExist_ = true; }

  void stepSucceeded(std::string_view op, std::chrono::nanoseconds elapsed) override {
    next_.stepSucceeded(op, elapsed);
  }
  void stepFailed(std::string_view op, const objectstore::Error& error) override;

 private:
  StepListener& next_;
  std::function<void()> removeObject_;
  bool objectMayExist_ = false;
};

}  // namespace smoke
