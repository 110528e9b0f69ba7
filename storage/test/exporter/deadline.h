// How long a probe may take: the scrape timeout Prometheus sends
// (X-Prometheus-Scrape-Timeout-Seconds) less an offset, so that the answer comes before
// Prometheus gives up, and never longer than the target's own timeout.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace exporter {

inline constexpr std::string_view kScrapeTimeoutHeader = "X-Prometheus-Scrape-Timeout-Seconds";
inline constexpr std::chrono::milliseconds kDefaultTimeoutOffset{500};

// A decimal number of seconds ("10", "2.5"): digits, at most one point, at most nine digits after
// it, greater than zero and at most a day. Anything else is nullopt.
std::optional<std::chrono::nanoseconds> parseSeconds(std::string_view text);

// The probe's budget. Without a usable header it is the target's timeout. With one, the header
// less the offset; a scrape timeout no longer than the offset keeps half of itself instead.
std::chrono::nanoseconds probeBudget(std::optional<std::string_view> scrapeTimeout,
                                     std::chrono::nanoseconds offset,
                                     std::chrono::nanoseconds targetTimeout);

}  // namespace exporter
