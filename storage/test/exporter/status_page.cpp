/*
 * Builds the status page as one string, a table row for each target. statusPage writes the fixed
 * head and the column titles, then fills each row from the target's last result through
 * resultCell, stepCells and checksCell. Titles and step cells both follow the order of
 * smoke::kCycleSteps, which keeps them aligned. Text from the configuration or a result passes
 * through htmlEscaped once, where it is put into the markup.
 */
#include "storage/test/exporter/status_page.h"

#include <algorithm>

#include "storage/test/cycle.h"

namespace exporter {

namespace {

// The cast drops the part below a millisecond: 1.9 ms shows as "1 ms" and 0.4 ms as "0 ms".
std::string millisecondsText(std::chrono::nanoseconds d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + " ms";
}

// The failure is read without a test of its own, so a record that did not succeed must carry one.
std::string resultCell(const ProbeResult& result) {
  const smoke::RunRecord& record = result.record;
  if (record.succeeded()) return "<td class=\"ok\">success</td>";
  return "<td class=\"failed\">failed at " + htmlEscaped(record.failure->step) + ": " +
         htmlEscaped(record.failure->reason) + "</td>";
}

std::string stepCells(const ProbeResult& result) {
  std::string cells;
  // Goes by the fixed list rather than by the recorded steps, so that a step the run did not
  // complete still gets its cell, with "-".
  for (std::string_view step : smoke::kCycleSteps) {
    std::string cell = "-";
    for (const smoke::StepDuration& done : result.record.steps) {
      if (done.step == step) cell = millisecondsText(done.took);
    }
    cells += "<td>" + htmlEscaped(cell) + "</td>";
  }
  return cells;
}

// The completed steps beyond the six, the target's checks: "checksums 12 ms, multipart 80 ms".
std::string checksCell(const ProbeResult& result) {
  std::string cell;
  for (const smoke::StepDuration& done : result.record.steps) {
    // Steps of the fixed list already have columns of their own.
    if (std::find(smoke::kCycleSteps.begin(), smoke::kCycleSteps.end(), done.step) !=
        smoke::kCycleSteps.end()) {
      continue;
    }
    cell += (cell.empty() ? "" : ", ") + done.step + " " + millisecondsText(done.took);
  }
  return "<td>" + htmlEscaped(cell.empty() ? "-" : cell) + "</td>";
}

}  // namespace

// Works byte by byte, so UTF-8 text passes through unchanged. Both quote characters are replaced
// too, which lets the result stand inside an attribute. Escaping twice would show: "<" becomes
// "&lt;", then "&amp;lt;".
std::string htmlEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string statusPage(const std::vector<TargetStatus>& targets) {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<title>s3-smoke-exporter</title>"
      "<style>body{font-family:sans-serif}td,th{padding:2px 8px;text-align:left}"
      ".ok{color:#060}.failed{color:#a00}</style></head><body>\n"
      "<h1>s3-smoke-exporter</h1>\n<p><a href=\"/metrics\">/metrics</a>: the exporter's own "
      "series. <code>/probe?target=NAME</code> probes one target.</p>\n"
      "<table>\n<tr><th>target</th><th>endpoint</th><th>last probe</th><th>duration</th>";
  for (std::string_view step : smoke::kCycleSteps) page += "<th>" + htmlEscaped(step) + "</th>";
  page += "<th>checks</th></tr>\n";
  for (const TargetStatus& target : targets) {
    page += "<tr><td>" + htmlEscaped(target.name) + "</td><td>" + htmlEscaped(target.endpoint) +
            "</td>";
    if (!target.last) {
      page += "<td>not probed yet</td><td></td>";
      // The <= adds one cell for the checks column: six steps give seven empty cells, as many as
      // stepCells and checksCell fill together.
      for (std::size_t i = 0; i <= smoke::kCycleSteps.size(); ++i) page += "<td></td>";
    } else {
      page += resultCell(*target.last) + "<td>" +
              htmlEscaped(millisecondsText(target.last->record.duration)) + "</td>" +
              stepCells(*target.last) + checksCell(*target.last);
    }
    page += "</tr>\n";
  }
  page += "</table>\n</body></html>\n";
  return page;
}

}  // namespace exporter
