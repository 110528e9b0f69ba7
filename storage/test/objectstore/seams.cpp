/*
 * Connects the client's environment and sleep interfaces to the C library and the standard thread
 * library.
 */
#include "storage/test/objectstore/seams.h"

#include <cstdlib>
#include <thread>

namespace objectstore {

EnvironmentLookup processEnvironment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a string_view need not be.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

void SteadyClock::sleepUntil(TimePoint deadline) { std::this_thread::sleep_until(deadline); }

}  // namespace objectstore
