#include "storage/test/exporter/leftover_removal.h"

#include <system_error>
#include <utility>

namespace exporter {

LeftoverRemoval::~LeftoverRemoval() {
  if (thread_.joinable()) thread_.join();
}

bool LeftoverRemoval::start(std::function<void()> removal) {
  std::lock_guard lock(mutex_);
  if (running_) return false;
  // The previous removal has ended, or is just leaving its thread.
  if (thread_.joinable()) thread_.join();
  try {
    thread_ = std::thread([this, removal = std::move(removal)] {
      // A removal reports nothing, and so neither what stopped it.
      try {
        removal();
      } catch (...) {
      }
      std::lock_guard done(mutex_);
      running_ = false;
    });
  } catch (const std::system_error&) {
    return false;
  }
  running_ = true;
  return true;
}

}  // namespace exporter
