// The process's own figures for /metrics, read from /proc: CPU time, resident memory, open files
// and their limit, and the start time. The directory is a parameter, so that a test can give a
// prepared copy.
#pragma once

#include <optional>
#include <string>

namespace exporter {

struct ProcessFigures {
  std::optional<double> cpuSeconds;
  std::optional<double> residentBytes;
  std::optional<double> openFiles;
  std::optional<double> maxFiles;
  std::optional<double> startTimeSeconds;  // Unix seconds
};

// procSelf is "/proc/self"; procRoot is "/proc" (for the boot time in stat).
ProcessFigures readProcessFigures(const std::string& procSelf = "/proc/self",
                                  const std::string& procRoot = "/proc");

// The standard process_* series, each left out when it could not be read.
std::string processText(const ProcessFigures& figures);

}  // namespace exporter
