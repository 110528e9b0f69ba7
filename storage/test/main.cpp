// s3-smoke: one create-read-update-list-delete cycle against an S3-compatible store, one timed
// line per step for a log collector. Configuration comes from the environment only.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <optional>

#include "storage/test/check_leftovers.h"
#include "storage/test/checks.h"
#include "storage/test/command_line.h"
#include "storage/test/cycle.h"
#include "storage/test/deadline_cleanup.h"
#include "storage/test/metrics_file.h"
#include "storage/test/objectstore/client.h"
#include "storage/test/output.h"
#include "storage/test/run_record.h"
#include "storage/test/runner.h"
#include "storage/test/startup.h"
#include "storage/test/steps.h"
#include "storage/test/testdata.h"

namespace {

// The line the program prints after a step's metric line, telling what the step did; the
// other steps print none.
std::string progressLine(std::string_view step, const smoke::TestData& data) {
  if (step == "put") {
    return "created " + std::string(smoke::kBucket) + "/" + data.key + " (" +
           std::to_string(smoke::kOriginalSize) + " bytes of random text)\n";
  }
  if (step == "get") return "read back and verified content\n";
  if (step == "update") return "updated (overwrote) object\n";
  if (step == "delete") return "deleted and verified gone \u2014 CRUD cycle complete\n";
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away must not kill the run: writes then fail quietly instead.
  std::signal(SIGPIPE, SIG_IGN);
  const smoke::Output output(STDOUT_FILENO);
  // --help and --version answer before the environment is read: they touch no store and no file.
  switch (smoke::readCommandLine({argv + std::min(argc, 1), argv + argc})) {
    case smoke::CommandLine::help:
      output.write(smoke::usageText());
      return 0;
    case smoke::CommandLine::version:
      output.write(smoke::versionLine());
      return 0;
    case smoke::CommandLine::run:
      break;
  }
  const smoke::Output errors(STDERR_FILENO);
  objectstore::SteadyClock clock;
  // S3SMOKE_DEADLINE counts from here.
  const objectstore::MonotonicClock::TimePoint started = clock.now();

  const smoke::Config config = smoke::readConfig(objectstore::processEnvironment());
  // Checked here, reported in its turn below: only a valid site labels the metrics.
  const objectstore::Result<std::string> site = smoke::siteName(config.site);
  // Writes the metrics file when the run ends, if S3SMOKE_METRICS_FILE names one.
  smoke::RunRecorder recorder(
      config.endpoint, site ? site.value() : "", clock,
      [] { return std::chrono::system_clock::now(); },
      smoke::metricsPublisher(config.metricsFile, errors));
  if (config.user.empty() || config.pass.empty()) {
    output.write(smoke::kConfigMissingLine);
    recorder.startupFailed(smoke::kConfigStep, smoke::reason::config);
    return 1;
  }

  // A setting that the run cannot use: the connect line, before anything is sent.
  auto refuseToConnect = [&](const objectstore::Error& error) {
    output.write(smoke::connectFailedLine(config.endpoint, error.text()));
    recorder.startupFailed(smoke::kConnectStep, smoke::reason::endpoint);
    return 1;
  };
  const objectstore::Result<bool> tls = smoke::tlsSwitch(config.tls);
  if (!tls) return refuseToConnect(tls.error());
  if (!site) return refuseToConnect(site.error());
  const auto deadlineSetting = smoke::deadlineSeconds(config.deadline);
  if (!deadlineSetting) return refuseToConnect(deadlineSetting.error());
  std::optional<objectstore::RunDeadline> deadline;
  if (const std::optional<std::chrono::seconds>& length = deadlineSetting.value()) {
    deadline = objectstore::RunDeadline{started + *length, *length};
  }
  const objectstore::Result<smoke::CheckSet> checks = smoke::checksSetting(config.checks);
  if (!checks) return refuseToConnect(checks.error());

  auto client = objectstore::Client::create(config.endpoint, {config.user, config.pass},
                                            {.tls = tls.value(), .deadline = deadline});
  if (!client) return refuseToConnect(client.error());
  objectstore::Client& store = **client;

  smoke::TextGenerator generator = smoke::TextGenerator::unpredictable();
  const smoke::TestData data =
      smoke::makeTestData(std::chrono::system_clock::now(), generator, site.value());

  // What the check that is running may leave in the store.
  smoke::CheckLeftovers leftovers;
  // A step that the deadline ended leaves the object, and the check's leftovers, to a client of
  // its own, with a short deadline.
  smoke::DeadlineCleanup cleanup(recorder, [&] {
    const objectstore::RunDeadline budget{clock.now() + smoke::kCleanupBudget,
                                          smoke::kCleanupBudget};
    auto cleaner = objectstore::Client::create(config.endpoint, {config.user, config.pass},
                                               {.tls = tls.value(), .deadline = budget});
    if (cleaner) smoke::removeLeftovers(**cleaner, data.key, leftovers);
  });

  // Every line is already written, the metrics file too and a leftover removed, when a step
  // fails, so the process may end on the spot.
  smoke::Runner runner(
      output, clock, [](int status) { std::_Exit(status); }, &cleanup);
  const auto print = [&](const objectstore::ListEntry& entry) {
    output.write(smoke::entryLine(entry));
  };
  for (const smoke::CycleStep& step :
       smoke::cycleSteps({store, data, checks.value(), generator.seed(), print, &leftovers})) {
    runner.timed(step.name, step.run);
    leftovers.clear();  // a check that passed has removed its own
    // Past "ensure_bucket", the first step, the store may hold the object: "put" comes next.
    cleanup.objectMayExist();
    if (const std::string line = progressLine(step.name, data); !line.empty()) output.write(line);
  }
  recorder.cycleCompleted();
  return 0;
}
