/*
 * Routes each request and runs probes within their limits. A probe takes the configuration in use,
 * claims a slot in the overall count, then the target's own lock, and runs; its result goes to the
 * metrics, the log, the target's last result and the answer. configMutex_ guards both the
 * configuration pointer and the state map, runningMutex_ the count. A reload swaps the pointer, so
 * requests under way finish with the configuration they took.
 */
#include "storage/test/exporter/exporter.h"

#include <variant>
#include <vector>

#include "storage/test/exporter/deadline.h"
#include "storage/test/exporter/probe_text.h"
#include "storage/test/exporter/query.h"
#include "storage/test/exporter/status_page.h"
#include "storage/test/metrics_text.h"

namespace exporter {

namespace {

HttpResponse plain(int status, std::string_view line) {
  return {status, "text/plain; charset=utf-8", std::string(line) + "\n"};
}

// Counts a probe as running for as long as it lives.
class RunningProbe {
 public:
  // Does not add to the count itself: the caller has done so in the same locked block as its limit
  // check, and the destructor gives the slot back on every way out.
  RunningProbe(std::mutex& mutex, int& running) : mutex_(mutex), running_(running) {}
  ~RunningProbe() {
    std::lock_guard lock(mutex_);
    --running_;
  }
  RunningProbe(const RunningProbe&) = delete;
  RunningProbe& operator=(const RunningProbe&) = delete;

 private:
  std::mutex& mutex_;
  int& running_;
};

}  // namespace

// metrics_ reads the clock from the member seams_, because the parameter has been moved from by
// then; seams_ must therefore stay declared before metrics_.
Exporter::Exporter(std::shared_ptr<const LoadedConfig> config, ExporterOptions options,
                   ExporterSeams seams)
    : options_(options),
      seams_(std::move(seams)),
      metrics_(seams_.wallClock()),
      config_(std::move(config)) {}

std::shared_ptr<const LoadedConfig> Exporter::config() const {
  std::lock_guard lock(configMutex_);
  return config_;
}

// Creates the state on first use. A reload does not drop it, so a probe begun under the old
// configuration still keeps out one of the same target under the new.
std::shared_ptr<Exporter::TargetState> Exporter::stateOf(std::string_view target) {
  std::lock_guard lock(configMutex_);
  auto found = states_.find(target);
  if (found == states_.end()) {
    found = states_.emplace(std::string(target), std::make_shared<TargetState>()).first;
  }
  return found->second;
}

HttpResponse Exporter::handle(const HttpRequest& request) {
  if (request.method != "GET" && request.method != "HEAD") {
    return plain(405, "only GET and HEAD are served");
  }
  if (request.path == "/probe") return probe(request);
  if (request.path == "/metrics") return metrics();
  if (request.path == "/") return statusPage();
  return plain(404, "not found: the paths are /probe?target=NAME, /metrics and /");
}

HttpResponse Exporter::probe(const HttpRequest& request) {
  const auto parsed = parseProbeQuery(request.rawQuery);
  if (const QueryProblem* problem = std::get_if<QueryProblem>(&parsed)) {
    return plain(400, queryProblemText(*problem));
  }
  const std::string& name = std::get<ProbeQuery>(parsed).target;
  // Held to the end of the probe: target points into it, and a reload may replace config_
  // meanwhile.
  const std::shared_ptr<const LoadedConfig> loaded = config();
  const TargetConfig* target = loaded->config.find(name);
  if (target == nullptr) return plain(400, "unknown target: only the configuration's are probed");

  {
    std::lock_guard lock(runningMutex_);
    if (running_ >= options_.maxConcurrentProbes) {
      return plain(503, "too many probes at once: try again later");
    }
    ++running_;
  }
  const RunningProbe running(runningMutex_, running_);

  const auto budget =
      probeBudget(request.header(kScrapeTimeoutHeader), options_.timeoutOffset, target->timeout);
  // Fixed before waiting for the target's lock, so time spent waiting comes off the probe's own:
  // after 3 s of waiting, a 10 s budget leaves 7 s.
  const auto deadline = seams_.clock.now() + budget;
  const std::shared_ptr<TargetState> state = stateOf(target->name);
  // The steady clock, which the mutex waits on; the seam's clock measures the probe.
  if (!state->busy.try_lock_for(budget)) {
    return plain(503, "the target's previous probe is still running");
  }
  const std::lock_guard busy(state->busy, std::adopt_lock);

  ProbeSeams probeSeams{seams_.clock, seams_.wallClock, seams_.environment, nullptr,
                        seams_.transport};
  // busy is held here, so sequence needs no other lock; a target's first probe gets 1.
  const ProbeRequest probeRequest{*target, loaded->credentials.at(target->name),
                                  probeKey(target->site, seams_.wallClock(), ++state->sequence),
                                  deadline, &state->removal};
  const ProbeResult result = runProbe(probeRequest, probeSeams);
  metrics_.probed(target->name, result);
  logProbe(target->name, result);
  {
    // A mutex of its own, so that the status page need not wait for a probe that holds busy.
    std::lock_guard lock(state->lastMutex);
    state->last = result;
  }
  // 200 also when the probe failed: the other statuses mean that no probe ran.
  return {200, std::string(kPrometheusTextType), probeText(result)};
}

void Exporter::logProbe(std::string_view target, const ProbeResult& result) {
  const smoke::RunRecord& record = result.record;
  std::string line = "probe target=" + std::string(target);
  line += record.succeeded() ? " success=1" : " success=0";
  if (record.failure) {
    line += " step=" + record.failure->step + " reason=" + std::string(record.failure->reason);
  }
  line += " duration_seconds=" + smoke::secondsText(record.duration);
  seams_.log(line);
}

HttpResponse Exporter::metrics() {
  return {200, std::string(kPrometheusTextType), metrics_.text() + seams_.processText()};
}

HttpResponse Exporter::statusPage() {
  const std::shared_ptr<const LoadedConfig> loaded = config();
  std::vector<TargetStatus> targets;
  // Goes by the configuration, not by states_, so a target dropped by a reload is no longer
  // listed.
  for (const TargetConfig& target : loaded->config.targets) {
    TargetStatus status{target.name, target.endpoint, std::nullopt};
    const std::shared_ptr<TargetState> state = stateOf(target.name);
    std::lock_guard lock(state->lastMutex);
    status.last = state->last;
    targets.push_back(std::move(status));
  }
  return {200, "text/html; charset=utf-8", exporter::statusPage(targets)};
}

void Exporter::reload(const objectstore::Result<std::shared_ptr<const LoadedConfig>>& loaded) {
  if (!loaded) {
    metrics_.reloaded(false, seams_.wallClock());
    // oneLine keeps a line break in the error text from splitting the log entry.
    seams_.log("reload failed, the configuration in use stays: " + oneLine(loaded.error().text()));
    return;
  }
  {
    std::lock_guard lock(configMutex_);
    config_ = loaded.value();
  }
  metrics_.reloaded(true, seams_.wallClock());
  seams_.log("reloaded the configuration: " +
             std::to_string(loaded.value()->config.targets.size()) + " targets");
}

}  // namespace exporter
