#include "storage/test/exporter/probe_text.h"

#include "storage/test/metrics_text.h"

namespace exporter {

namespace {

void family(std::string& text, std::string_view name, std::string_view help) {
  text += "# HELP ";
  text += name;
  text += ' ';
  text += help;
  text += "\n# TYPE ";
  text += name;
  text += " gauge\n";
}

void stepSample(std::string& text, std::string_view name, std::string_view step,
                std::string_view value) {
  text += name;
  text += "{step=\"";
  text += smoke::labelValue(step);
  text += "\"} ";
  text += value;
  text += '\n';
}

}  // namespace

std::string probeText(const ProbeResult& result) {
  const smoke::RunRecord& record = result.record;
  std::string text;
  family(text, "probe_success", "1 when the probe completed the whole cycle, 0 when it failed.");
  text += record.succeeded() ? "probe_success 1\n" : "probe_success 0\n";
  family(text, "probe_duration_seconds", "How long the probe took.");
  text += "probe_duration_seconds " + smoke::secondsText(record.duration) + "\n";
  if (!record.steps.empty()) {
    family(text, "s3_smoke_step_duration_seconds",
           "How long each step of the probe took, for the steps that completed.");
    for (const smoke::StepDuration& step : record.steps) {
      stepSample(text, "s3_smoke_step_duration_seconds", step.step, smoke::secondsText(step.took));
    }
  }
  if (!result.attempts.empty()) {
    family(text, "s3_smoke_step_attempts",
           "Requests each step sent, every attempt counted (ensure_bucket's region lookup too).");
    for (const StepRequests& step : result.attempts) {
      stepSample(text, "s3_smoke_step_attempts", step.step, std::to_string(step.requests));
    }
  }
  if (record.failure) {
    family(text, "s3_smoke_failure", "1 for the step at which the probe failed, with the reason.");
    text += "s3_smoke_failure{step=\"" + smoke::labelValue(record.failure->step) + "\",reason=\"" +
            smoke::labelValue(record.failure->reason) + "\"} 1\n";
  }
  return text;
}

}  // namespace exporter
