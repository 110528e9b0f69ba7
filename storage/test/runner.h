// The step runner: times one step and prints its metric line, or its failure line and ends the
// process with status 1.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "storage/test/objectstore/error.h"
#include "storage/test/objectstore/seams.h"
#include "storage/test/output.h"
#include "storage/test/run_record.h"

namespace smoke {

std::string metricLine(std::string_view op, std::int64_t latencyMs);
std::string failureLine(std::string_view op, std::string_view errorText);

using Step = std::function<objectstore::Status()>;

// Runs one step. Steps report failures as values; anything thrown on the way (memory running out,
// say) becomes that step's failure too, reported like any other.
objectstore::Status runStep(const Step& fn);

class Runner {
 public:
  // exitProcess ends the process and does not return (tests pass one that throws or records).
  // listener, when given, hears of each step after its line and before a failure's exit.
  Runner(const Output& output, objectstore::MonotonicClock& clock,
         std::function<void(int status)> exitProcess, StepListener* listener = nullptr);

  void timed(std::string_view op, const Step& fn);

 private:
  const Output& output_;
  objectstore::MonotonicClock& clock_;
  std::function<void(int)> exitProcess_;
  StepListener* listener_;
};

}  // namespace smoke
