// The answer to /probe in the Prometheus text format: the names blackbox-style probes use
// (probe_success, probe_duration_seconds) and the cycle's own series.
#pragma once

#include <string>

#include "storage/test/exporter/probe.h"

namespace exporter {

inline constexpr std::string_view kPrometheusTextType = "text/plain; version=0.0.4; charset=utf-8";

std::string probeText(const ProbeResult& result);

}  // namespace exporter
