/*
 * Keeps the counts and histograms of probes and reloads in memory and renders them as Prometheus
 * text. probed() and reloaded() add to them as events happen, and text() reads them without
 * resetting anything. All three hold the one mutex for their whole length, so a scrape sees each
 * probe entirely or not at all. Histogram has no lock of its own and relies on that mutex.
 */
#include "storage/test/exporter/metrics_registry.h"

namespace exporter {

namespace {

double seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

// Counts value in the first bucket whose bound is not below it: 0.03 goes to the 0.05 bucket, and
// exactly 0.25 to the 0.25 one. A value above 30 fits no bucket and shows only in count_ and sum_.
void Histogram::observe(double value) {
  for (std::size_t i = 0; i < kDurationBuckets.size(); ++i) {
    if (value <= kDurationBuckets[i]) {
      ++counts_[i];
      break;
    }
  }
  ++count_;
  sum_ += value;
}

void Histogram::write(TextWriter& writer, std::string_view name,
                      const TextWriter::Labels& labels) const {
  const std::string bucket = std::string(name) + "_bucket";
  std::uint64_t cumulative = 0;
  // One turn more than there are bounds, for the "+Inf" bucket; last is tested before counts_ and
  // kDurationBuckets are indexed, so that this turn does not read past their end.
  for (std::size_t i = 0; i <= kDurationBuckets.size(); ++i) {
    const bool last = i == kDurationBuckets.size();
    // The format wants each bucket to include the smaller ones. After 0.03, 0.2 and 40 the samples
    // are 0 up to le 0.025, 1 at 0.05 and 0.1, 2 from 0.25 to 30, and 3 at "+Inf", which must
    // equal _count.
    cumulative = last ? count_ : cumulative + counts_[i];
    const std::string le = last ? "+Inf" : numberText(kDurationBuckets[i]);
    TextWriter::Labels withBound = labels;
    withBound.emplace_back("le", le);
    writer.sample(bucket, withBound, static_cast<double>(cumulative));
  }
  writer.sample(std::string(name) + "_sum", labels, sum_);
  writer.sample(std::string(name) + "_count", labels, static_cast<double>(count_));
}

ExporterMetrics::ExporterMetrics(std::chrono::system_clock::time_point loaded)
    : lastSuccessfulReload_(seconds(loaded.time_since_epoch())) {}

void ExporterMetrics::probed(std::string_view target, const ProbeResult& result) {
  std::lock_guard lock(mutex_);
  auto found = targets_.find(target);
  // A target's series begins with its first probe and is not removed afterwards, so a target that
  // a reload drops keeps its counters here.
  if (found == targets_.end()) found = targets_.emplace(std::string(target), TargetSeries{}).first;
  TargetSeries& series = found->second;
  ++(result.record.succeeded() ? series.successes : series.failures);
  series.probeDuration.observe(seconds(result.record.duration));
  // A failed probe adds the steps it completed before the failure, so the step counts of one
  // target can differ.
  for (const smoke::StepDuration& step : result.record.steps) {
    series.stepDuration[step.step].observe(seconds(step.took));
  }
}

void ExporterMetrics::reloaded(bool succeeded, std::chrono::system_clock::time_point time) {
  std::lock_guard lock(mutex_);
  ++(succeeded ? reloadSuccesses_ : reloadFailures_);
  lastReloadSucceeded_ = succeeded;
  // A failed reload leaves the time alone, because the configuration read earlier is still the one
  // in use.
  if (succeeded) lastSuccessfulReload_ = seconds(time.time_since_epoch());
}

std::string ExporterMetrics::text() const {
  std::lock_guard lock(mutex_);
  TextWriter writer;
  writer.family("s3_smoke_exporter_probes_total", "counter", "Probes by target and result.");
  // Both results are written even at 0, so that the failure counter exists before the first
  // failure.
  for (const auto& [target, series] : targets_) {
    writer.sample("s3_smoke_exporter_probes_total", {{"target", target}, {"result", "success"}},
                  static_cast<double>(series.successes));
    writer.sample("s3_smoke_exporter_probes_total", {{"target", target}, {"result", "failure"}},
                  static_cast<double>(series.failures));
  }
  writer.family("s3_smoke_exporter_probe_duration_seconds", "histogram",
                "How long the probes of each target took.");
  // The targets are walked again for each family, since the format wants all samples of a family
  // together under its header.
  for (const auto& [target, series] : targets_) {
    series.probeDuration.write(writer, "s3_smoke_exporter_probe_duration_seconds",
                               {{"target", target}});
  }
  writer.family("s3_smoke_exporter_step_duration_seconds", "histogram",
                "How long each completed step of each target's probes took.");
  for (const auto& [target, series] : targets_) {
    for (const auto& [step, histogram] : series.stepDuration) {
      histogram.write(writer, "s3_smoke_exporter_step_duration_seconds",
                      {{"target", target}, {"step", step}});
    }
  }
  writer.family("s3_smoke_exporter_config_reloads_total", "counter",
                "Reloads of the configuration (SIGHUP), by result.");
  writer.sample("s3_smoke_exporter_config_reloads_total", {{"result", "success"}},
                static_cast<double>(reloadSuccesses_));
  writer.sample("s3_smoke_exporter_config_reloads_total", {{"result", "failure"}},
                static_cast<double>(reloadFailures_));
  writer.family("s3_smoke_exporter_config_last_reload_successful", "gauge",
                "1 when the last reload took the new configuration, 0 when it kept the old one.");
  writer.sample("s3_smoke_exporter_config_last_reload_successful", {},
                lastReloadSucceeded_ ? 1 : 0);
  writer.family("s3_smoke_exporter_config_last_reload_success_timestamp_seconds", "gauge",
                "When the configuration in use was read, in seconds since the Unix epoch.");
  writer.sample("s3_smoke_exporter_config_last_reload_success_timestamp_seconds", {},
                lastSuccessfulReload_);
  return writer.take();
}

}  // namespace exporter
