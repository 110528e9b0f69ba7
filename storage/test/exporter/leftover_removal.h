// The removal of what a probe that its deadline cut left in the store, on a thread of its own, so
// that the probe's answer does not wait for it. One at a time for a target: a removal asked for
// while the previous one still runs is dropped, so that a slow store does not pile them up (what
// it would have removed stays listed, as after any failed probe).
#pragma once

#include <functional>
#include <mutex>
#include <thread>

namespace exporter {

class LeftoverRemoval {
 public:
  LeftoverRemoval() = default;
  // Waits for the removal running, which the budget of its client bounds.
  ~LeftoverRemoval();
  LeftoverRemoval(const LeftoverRemoval&) = delete;
  LeftoverRemoval& operator=(const LeftoverRemoval&) = delete;

  // Runs removal on a thread of its own; false, and removal dropped, while the previous one runs
  // or when no thread can be started.
  bool start(std::function<void()> removal);

 private:
  std::mutex mutex_;
  bool running_ = false;
  std::thread thread_;
};

}  // namespace exporter
