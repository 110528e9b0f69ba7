/*
 * Renders one finished probe as Prometheus text, each family's header directly before its samples.
 * Success and duration are always written; the step, attempt, phase and failure families appear
 * only when the result holds something for them.
 */
#include "storage/test/exporter/probe_text.h"

#include "storage/test/metrics_text.h"

namespace exporter {

std::string probeText(const ProbeResult& result) {
  const smoke::RunRecord& record = result.record;
  TextWriter writer;
  writer.family("probe_success", "gauge",
                "1 when the probe completed the whole cycle, 0 when it failed.");
  writer.sample("probe_success", {}, record.succeeded() ? "1" : "0");
  writer.family("probe_duration_seconds", "gauge", "How long the probe took.");
  writer.sample("probe_duration_seconds", {}, smoke::secondsText(record.duration));
  // Only completed steps are here, so a probe that failed at its first step, or before it, has
  // none.
  if (!record.steps.empty()) {
    writer.family("s3_smoke_step_duration_seconds", "gauge",
                  "How long each step of the probe took, for the steps that completed.");
    for (const smoke::StepDuration& step : record.steps) {
      writer.sample("s3_smoke_step_duration_seconds", {{"step", step.step}},
                    smoke::secondsText(step.took));
    }
  }
  // Empty when no step ran, as when the client could not be created. The failed step is included,
  // unlike above: a probe that fails at its second step gives one step duration but two attempt
  // samples.
  if (!result.attempts.empty()) {
    writer.family(
        "s3_smoke_step_attempts", "gauge",
        "Requests each step sent, every attempt counted (ensure_bucket's region lookup too).");
    for (const StepRequests& step : result.attempts) {
      writer.sample("s3_smoke_step_attempts", {{"step", step.step}}, std::to_string(step.requests));
    }
    writer.family("s3_smoke_phase_duration_seconds", "gauge",
                  "Time each step's requests spent in each phase, every attempt added: resolve, "
                  "connect, tls, first_byte (until the answer's first byte, or an upload's body, "
                  "starts), transfer (the rest).");
    for (const StepRequests& step : result.attempts) {
      // The label and the duration are paired by index alone, so kPhases and PhaseDurations must
      // keep the same order.
      for (std::size_t i = 0; i < kPhases.size(); ++i) {
        writer.sample("s3_smoke_phase_duration_seconds",
                      {{"step", step.step}, {"phase", kPhases[i]}},
                      smoke::secondsText(step.phases[i]));
      }
    }
  }
  // The failure sample is absent after a success, not 0, because its step and reason labels exist
  // only when something failed.
  if (record.failure) {
    writer.family("s3_smoke_failure", "gauge",
                  "1 for the step at which the probe failed, with the reason.");
    writer.sample("s3_smoke_failure",
                  {{"step", record.failure->step}, {"reason", record.failure->reason}}, "1");
  }
  return writer.take();
}

}  // namespace exporter
