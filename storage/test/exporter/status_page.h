// The page at "/": the targets with their last result and step latencies (the six steps', then
// those of the target's checks in one cell), for a person. Every
// text on it is HTML-escaped, whatever the configuration holds.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/test/exporter/probe.h"

namespace exporter {

struct TargetStatus {
  std::string name;
  std::string endpoint;
  std::optional<ProbeResult> last;  // none before the target's first probe
};

std::string htmlEscaped(std::string_view text);

std::string statusPage(const std::vector<TargetStatus>& targets);

}  // namespace exporter
