#include "storage/test/objectstore/seams.h"

#include <thread>

namespace objectstore {

void SteadyClock::sleepUntil(TimePoint deadline) { std::this_thread::sleep_until(deadline); }

}  // namespace objectstore
