// The cycle's steps in the order they run, for the program and the exporter alike: the six of
// every run, "update" and "list" tightened by the consistency check, and each timed check of the
// set as a step of its own between "list" and "delete".
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "storage/test/checks.h"
#include "storage/test/objectstore/client.h"
#include "storage/test/runner.h"
#include "storage/test/testdata.h"

namespace smoke {

// The six steps of every run, in their order.
inline constexpr std::array<std::string_view, 6> kCycleSteps = {"ensure_bucket", "put",  "get",
                                                                "update",        "list", "delete"};

struct CycleStep {
  std::string_view name;
  Step run;
};

// What the steps work on. store and data must outlive the steps.
struct CycleInputs {
  objectstore::Client& store;
  const TestData& data;
  CheckSet checks;
  std::uint64_t checkSeed = 0;                                 // the bytes the checks make
  std::function<void(const objectstore::ListEntry&)> onEntry;  // each entry "list" sees
  CheckLeftovers* leftovers = nullptr;  // told what each check may leave (checks.h)
};

std::vector<CycleStep> cycleSteps(const CycleInputs& inputs);

}  // namespace smoke
