// The two tags that a log collector selects the program's lines by, and the one form that every
// failure line takes.
#pragma once

#include <string>
#include <string_view>

namespace smoke {

// Starts the line of a step that succeeded, with its latency.
inline constexpr std::string_view kServiceMetricTag = "[SERVICE_METRIC]";
// Starts the one line of a failure, at start-up or in a step.
inline constexpr std::string_view kAppMetricTag = "[APP_METRIC]";

// "[APP_METRIC] ERROR <what> | trace=<trace>\n". The trace is taken unchanged, whatever it holds:
// a store's error page may span lines.
std::string errorLine(std::string_view what, std::string_view trace);

}  // namespace smoke
