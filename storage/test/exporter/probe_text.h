// The answer to /probe in the Prometheus text format: the names blackbox-style probes use
// (probe_success, probe_duration_seconds) and the cycle's own series.
#pragma once

#include <string>

#include "storage/test/exporter/probe.h"
#include "storage/test/exporter/text_writer.h"

namespace exporter {

std::string probeText(const ProbeResult& result);

}  // namespace exporter
