/*
 * Builds the list of named steps that make up a run, without running any of them. Each step is a
 * closure over pointers to the store and the data, so it can be called later; the consistency
 * choice is fixed when the list is built.
 */
#include "storage/test/cycle.h"

#include "storage/test/check_steps.h"
#include "storage/test/steps.h"

namespace smoke {

std::vector<CycleStep> cycleSteps(const CycleInputs& inputs) {
  const bool consistency = inputs.checks.has(Check::consistency);
  // Each step holds the store and the data themselves, never the inputs, which may go first.
  objectstore::Client* store = &inputs.store;
  const TestData* data = &inputs.data;
  std::vector<CycleStep> steps = {
      {"ensure_bucket", [store] { return ensureBucket(*store); }},
      {"put", [store, data] { return upload(*store, data->key, data->original); }},
      {"get", [store, data] { return readBack(*store, data->key, data->original); }},
      {"update",
       [store, data, consistency] {
         return consistency ? overwriteAndReadBack(*store, data->key, data->updated)
                            : upload(*store, data->key, data->updated);
       }},
      {"list",
       [store, data, consistency, onEntry = inputs.onEntry] {
         // By now update has replaced original, so the size to expect is that of updated.
         return consistency ? listAfterWrite(*store, onEntry, data->key,
                                             static_cast<std::int64_t>(data->updated.size()))
                            : listObjects(*store, onEntry);
       }},
  };
  // Copied into each closure with its own key string; the client in it is still a reference.
  const CheckContext context{*store, data->key, inputs.checkSeed, inputs.leftovers};
  for (const TimedCheck& check : timedChecks(inputs.checks)) {
    steps.push_back({check.name, [check, context] { return check.run(context); }});
  }
  steps.push_back({"delete", [store, data] { return removeAndVerify(*store, data->key); }});
  return steps;
}

}  // namespace smoke
