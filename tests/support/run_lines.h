// Reading a run's lines in tests of the binary: its latencies and its object key vary by run.
#pragma once

#include <regex>
#include <string>

namespace smoketest {

// The lines of a run with every latency replaced by N.
inline std::string withoutLatencies(const std::string& out) {
  return std::regex_replace(out, std::regex(R"(latency_ms=\d+ ms)"), "latency_ms=N ms");
}

// A run's lines, or its request lines, with what depends on the second it ran in made alike: the
// latencies, the object's key (unix seconds) and the listed times.
inline std::string withoutRunTimes(const std::string& text) {
  std::string alike = withoutLatencies(text);
  alike = std::regex_replace(alike, std::regex(R"(demo/-?\d+\.)"), "demo/SECONDS.");
  return std::regex_replace(alike, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"), "TIME");
}

// The run's key, read from its "created" line.
inline std::string keyOf(const std::string& out) {
  std::smatch match;
  std::regex_search(out, match, std::regex(R"(created crud-test/(demo/-?\d+\.txt) )"));
  return match[1];
}

}  // namespace smoketest
