/*
 * Turns the scrape timeout header into the time a probe may use: parseSeconds reads the decimal
 * text in integers, without rounding, and probeBudget takes off the offset and caps the result at
 * the target's timeout.
 */
#include "storage/test/exporter/deadline.h"

#include <algorithm>
#include <cstdint>

namespace exporter {

namespace {

constexpr std::int64_t kMaxWholeSeconds = 86'400;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::chrono::nanoseconds> parseSeconds(std::string_view text) {
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  // Six whole digits and nine decimals keep the sums far inside 64 bits.
  if (whole.empty() || whole.size() > 6 || fraction.size() > 9) return std::nullopt;
  if (point != std::string_view::npos && fraction.empty()) return std::nullopt;
  std::int64_t seconds = 0;
  for (char c : whole) {
    if (!isDigit(c)) return std::nullopt;
    seconds = seconds * 10 + (c - '0');
  }
  std::int64_t nanos = 0;
  // Pads the fraction to nine digits: "2.5" gives 5 and eight zeros, 500,000,000 ns. A second
  // point, as in "1.2.3", fails the digit test here.
  for (std::size_t i = 0; i < 9; ++i) {
    const char c = i < fraction.size() ? fraction[i] : '0';
    if (!isDigit(c)) return std::nullopt;
    nanos = nanos * 10 + (c - '0');
  }
  const std::chrono::nanoseconds value =
      std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos);
  if (value <= std::chrono::nanoseconds::zero() || value > std::chrono::seconds(kMaxWholeSeconds)) {
    return std::nullopt;
  }
  return value;
}

std::chrono::nanoseconds probeBudget(std::optional<std::string_view> scrapeTimeout,
                                     std::chrono::nanoseconds offset,
                                     std::chrono::nanoseconds targetTimeout) {
  const std::optional<std::chrono::nanoseconds> scrape =
      scrapeTimeout ? parseSeconds(*scrapeTimeout) : std::nullopt;
  if (!scrape) return targetTimeout;
  // With an offset of 0.5 s, 10 s leaves 9.5 s, while 0.4 s leaves 0.2 s rather than nothing.
  const std::chrono::nanoseconds budget = *scrape > offset ? *scrape - offset : *scrape / 2;
  return std::min(budget, targetTimeout);
}

}  // namespace exporter
