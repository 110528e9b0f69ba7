/*
 * Renders a run's record as Prometheus gauges, and finds the last success's time in a text
 * rendered earlier. metricsText sends each figure through a Writer, which puts the run's labels on
 * every sample. lastSuccessIn searches for a line exactly as Writer::sample forms it, so the name,
 * the labels and the spacing must stay the same in both, or the time is no longer found after a
 * failed run.
 */
#include "storage/test/metrics_text.h"

#include <cstdint>

#include "storage/test/objectstore/text.h"

namespace smoke {

namespace {

constexpr std::string_view kLastSuccess = "s3_smoke_last_success_timestamp_seconds";

// Accepts what secondsText writes, such as "12" or "-1.5", and refuses "1.", ".5", "1e9" and an
// empty text.
bool isPlainDecimal(std::string_view text) {
  if (text.starts_with('-')) text.remove_prefix(1);
  std::size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  // Without a point there is no fraction to check, so a digit that passes takes its place.
  std::string_view fraction = point == std::string_view::npos ? "1" : text.substr(point + 1);
  auto digits = [](std::string_view part) {
    return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
  };
  return digits(whole) && digits(fraction);
}

struct Family {
  std::string_view name;
  std::string_view help;
};

constexpr Family kSuccess = {"s3_smoke_last_run_success",
                             "1 when the last run completed the whole cycle, 0 when it failed."};
constexpr Family kTimestamp = {"s3_smoke_last_run_timestamp_seconds",
                               "When the last run ended, in seconds since the Unix epoch."};
constexpr Family kDuration = {"s3_smoke_last_run_duration_seconds",
                              "How long the last run took, from start-up to its end."};
constexpr Family kLastSuccessFamily = {
    kLastSuccess, "When the last run that completed the whole cycle ended, in Unix seconds."};
constexpr Family kStepDuration = {
    "s3_smoke_step_duration_seconds",
    "How long each step of the last run took, for the steps that completed."};
constexpr Family kFailure = {
    "s3_smoke_last_run_failure",
    "1 for the step at which the last run failed, with the reason; absent after a success."};

// The labels of the run itself, on every series: `endpoint="...",site="..."` (no site when the
// run has none).
std::string runLabels(const RunRecord& record) {
  std::string labels = "endpoint=\"" + labelValue(record.endpoint) + '"';
  if (!record.site.empty()) labels += ",site=\"" + labelValue(record.site) + '"';
  return labels;
}

// Forms the run's labels once and gathers the lines; family must come before the samples that
// belong to it.
class Writer {
 public:
  explicit Writer(const RunRecord& record) : runLabels_(runLabels(record)) {}

  void family(const Family& f) { appendFamilyHead(text_, f.name, "gauge", f.help); }
  // One sample; extra holds further labels, already formed (`,step="get"`).
  void sample(const Family& f, std::string_view extra, std::string_view value) {
    text_ += f.name;
    text_ += '{';
    // These labels begin with the endpoint and are never empty, which is why extra can start with
    // a comma.
    text_ += runLabels_;
    text_ += extra;
    text_ += "} ";
    text_ += value;
    text_ += '\n';
  }
  void single(const Family& f, std::string_view value) {
    family(f);
    sample(f, "", value);
  }
  std::string take() { return std::move(text_); }

 private:
  std::string runLabels_;
  std::string text_;
};

std::string stepLabel(std::string_view step) { return ",step=\"" + labelValue(step) + "\""; }

}  // namespace

// Uses whole numbers throughout, so no nanosecond is lost to rounding as it could be in a double.
// 1'500'000'000 ns gives "1.5", and a whole second has no point at all.
std::string secondsText(std::chrono::nanoseconds value) {
  std::int64_t ns = value.count();
  std::string text = ns < 0 ? "-" : "";
  // Work in unsigned so that the most negative count has a magnitude too.
  std::uint64_t magnitude = ns < 0 ? 0 - static_cast<std::uint64_t>(ns) : ns;
  text += std::to_string(magnitude / 1'000'000'000);
  std::uint64_t fraction = magnitude % 1'000'000'000;
  if (fraction != 0) {
    std::string digits = std::to_string(fraction);
    // Restores the zeros that to_string leaves out: 1'050'000'000 ns has the fraction 50'000'000,
    // padded to "050000000" and trimmed to "05", so the text is "1.05" and not "1.5". The fraction
    // is not 0 here, so the trimming stops at a digit.
    digits.insert(0, 9 - digits.size(), '0');
    digits.erase(digits.find_last_not_of('0') + 1);
    text += '.';
    text += digits;
  }
  return text;
}

// The help text goes in unescaped, so it must hold no line break.
void appendFamilyHead(std::string& text, std::string_view name, std::string_view type,
                      std::string_view help) {
  text += "# HELP ";
  text += name;
  text += ' ';
  text += help;
  text += "\n# TYPE ";
  text += name;
  text += ' ';
  text += type;
  text += '\n';
}

// Escapes backslash, quote and line break, which would otherwise end or alter the quoted value.
std::string labelValue(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const objectstore::Utf8Sequence sequence = objectstore::decodeUtf8(text, i);
    if (!sequence.valid) {
      // The replacement character U+FFFD in UTF-8, so that the output stays valid UTF-8 whatever
      // the input holds.
      out += "\xEF\xBF\xBD";
    } else if (text[i] == '\\') {
      out += "\\\\";
    } else if (text[i] == '"') {
      out += "\\\"";
    } else if (text[i] == '\n') {
      out += "\\n";
    } else {
      out.append(text.substr(i, sequence.width));
    }
    // Moves on by the width for an invalid sequence too, so the loop counts on a width of at least
    // 1.
    i += sequence.width;
  }
  return out;
}

std::string metricsText(const RunRecord& record, std::string_view lastSuccess) {
  Writer writer(record);
  writer.single(kSuccess, record.succeeded() ? "1" : "0");
  writer.single(kTimestamp, secondsText(record.ended.time_since_epoch()));
  writer.single(kDuration, secondsText(record.duration));
  // An empty text means that no success is known; the family is then left out rather than given a
  // false time.
  if (!lastSuccess.empty()) writer.single(kLastSuccessFamily, lastSuccess);
  // A run that failed before completing a step has no samples here, so the head is left out as
  // well.
  if (!record.steps.empty()) {
    writer.family(kStepDuration);
    for (const StepDuration& step : record.steps) {
      writer.sample(kStepDuration, stepLabel(step.step), secondsText(step.took));
    }
  }
  if (record.failure) {
    writer.family(kFailure);
    writer.sample(
        kFailure,
        stepLabel(record.failure->step) + ",reason=\"" + labelValue(record.failure->reason) + "\"",
        "1");
  }
  return writer.take();
}

std::optional<std::string> lastSuccessIn(std::string_view fileText, const RunRecord& record) {
  // The closing brace is part of the prefix, so a line for another endpoint or site does not
  // match, and its time is not taken over.
  const std::string prefix = std::string(kLastSuccess) + '{' + runLabels(record) + "} ";
  while (!fileText.empty()) {
    std::size_t end = fileText.find('\n');
    std::string_view line = fileText.substr(0, end);
    fileText.remove_prefix(end == std::string_view::npos ? fileText.size() : end + 1);
    if (!line.starts_with(prefix)) continue;
    std::string_view value = line.substr(prefix.size());
    // The first matching line decides. A damaged value gives nullopt, so it is not copied into the
    // next file.
    if (isPlainDecimal(value)) return std::string(value);
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace smoke
