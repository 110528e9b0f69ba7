// A run's record in the Prometheus text format, and the one value that a failed run carries over
// from the file of the run before it: when the last successful run ended.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "storage/test/run_record.h"

namespace smoke {

// Seconds as an exact decimal: "0.0125", "1797740000", "-1.5". No exponent, no trailing zeros.
std::string secondsText(std::chrono::nanoseconds value);

// A label value between its double quotes: backslash, double quote and line feed escaped, and
// bytes that are not UTF-8 replaced by U+FFFD, since a scraper rejects a file holding them.
std::string labelValue(std::string_view text);

// Appends "# HELP name help" and "# TYPE name type", the two lines before a family's samples.
void appendFamilyHead(std::string& text, std::string_view name, std::string_view type,
                      std::string_view help);

// The whole file. lastSuccess is the value of s3_smoke_last_success_timestamp_seconds (left out
// when empty): this run's end after a success, the carried-over value after a failure.
std::string metricsText(const RunRecord& record, std::string_view lastSuccess);

// The value of s3_smoke_last_success_timestamp_seconds for the record's endpoint and site in an
// earlier file's text, when it is there and is a plain decimal number as metricsText writes it.
std::optional<std::string> lastSuccessIn(std::string_view fileText, const RunRecord& record);

}  // namespace smoke
