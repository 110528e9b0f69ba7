// The outside effects that pace the client: a monotonic clock with its sleep, the time of day,
// and the random source of the retry pauses. Production uses the real ones; tests replace them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace objectstore {

class MonotonicClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~MonotonicClock() = default;
  virtual TimePoint now() = 0;
  // Returns once the clock has reached deadline (at once when it already has).
  virtual void sleepUntil(TimePoint deadline) = 0;
};

class SteadyClock final : public MonotonicClock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  void sleepUntil(TimePoint deadline) override;
};

// The time of day: what requests are signed with, and when a run ended.
using WallClock = std::function<std::chrono::system_clock::time_point()>;

// Reads an environment variable; nullopt when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;
// The process's own environment.
EnvironmentLookup processEnvironment();

// Uniform 63-bit draws.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual std::uint64_t next63() = 0;
};

// The client's own generator: seeded once, drawn from under a lock so that operations on
// several threads may share it.
class LockedGenerator final : public RandomSource {
 public:
  explicit LockedGenerator(std::uint64_t seed) : engine_(seed) {}
  std::uint64_t next63() override {
    std::lock_guard lock(mutex_);
    return engine_() >> 1;
  }

 private:
  std::mutex mutex_;
  std::mt19937_64 engine_;
};

}  // namespace objectstore
