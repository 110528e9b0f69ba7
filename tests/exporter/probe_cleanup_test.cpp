// A probe that its deadline cut leaves nothing of its own in the store once its removal has run:
// neither its object nor a cut check's objects, nor an upload open with a part in it. The removal
// runs after the probe has returned, one at a time for a target, and the probe's answer is the
// one a cut probe has always given. The deadline is on a fake clock: nothing waits for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "storage/test/checks.h"
#include "storage/test/exporter/exporter.h"
#include "storage/test/exporter/leftover_removal.h"
#include "storage/test/exporter/probe.h"
#include "storage/test/exporter/probe_text.h"
#include "tests/exporter/served_exporter.h"
#include "tests/support/cutting_transport.h"
#include "tests/support/cycle_store.h"
#include "tests/support/fake_clock.h"
#include "tests/support/store_client.h"

namespace {

using namespace std::chrono_literals;
using objectstore::Request;
using smoketest::CuttingTransport;
using smoketest::targets;

constexpr std::chrono::seconds kBudget{10};

std::optional<std::string> noEnvironment(std::string_view) { return std::nullopt; }

// Holds every request back until the test opens the gate (10 s at most, so that a fault cannot
// hang the suite).
class GatedTransport final : public objectstore::Transport {
 public:
  GatedTransport(std::unique_ptr<objectstore::Transport> inner, std::shared_future<void> gate)
      : inner_(std::move(inner)), gate_(std::move(gate)) {}

  objectstore::Result<objectstore::Response> send(const Request& request) override {
    gate_.wait_for(10s);
    return inner_->send(request);
  }

 private:
  std::unique_ptr<objectstore::Transport> inner_;
  std::shared_future<void> gate_;
};

// One probe of a target on the fake store, cut where cutsAt says. The first transport made is
// the probe's, which hears of no transfer (every phase of the answer is 0); any later one is its
// removal's, behind the gate when one is set.
struct CutProbe {
  fakestore::CycleStore store;
  smoketest::FakeClock clock;
  exporter::TargetConfig target = exportertest::targetAt("main", store.store.endpoint());
  objectstore::RunDeadline deadline{clock.now() + kBudget, kBudget};
  std::function<bool(const Request&)> cutsAt;
  std::optional<std::shared_future<void>> removalGate;
  int transportsMade = 0;

  CutProbe() { store.memory.addBucket("crud-test"); }

  std::string key() const { return exporter::probeKey(target.site, smoketest::signingTime(), 1); }

  std::unique_ptr<objectstore::Transport> makeTransport(
      objectstore::TransportLimits limits, std::optional<objectstore::TrustAnchors> anchors) {
    // The deadlines are on the fake clock, the transport's own on the steady clock.
    limits.deadline.reset();
    auto curl = objectstore::makeCurlTransport(limits, noEnvironment, std::move(anchors));
    if (transportsMade++ == 0) {
      return std::make_unique<CuttingTransport>(std::move(curl), clock, deadline, cutsAt);
    }
    if (removalGate) return std::make_unique<GatedTransport>(std::move(curl), *removalGate);
    return curl;
  }

  exporter::ProbeResult run(exporter::LeftoverRemoval* removal) {
    exporter::ProbeSeams seams{clock, [] { return smoketest::signingTime(); }, noEnvironment,
                               nullptr,
                               [this](objectstore::TransportLimits limits,
                                      std::optional<objectstore::TrustAnchors> anchors) {
                                 return makeTransport(limits, std::move(anchors));
                               }};
    return exporter::runProbe(
        {target, {smoketest::kAccessKey, smoketest::kSecretKey}, key(), deadline.at, removal},
        seams);
  }
};

// The answer's samples, without the HELP and TYPE lines.
std::vector<std::string> samplesOf(const std::string& text) {
  std::vector<std::string> samples;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("#")) samples.push_back(line);
  }
  return samples;
}

struct StepSent {
  std::string step;
  int requests;
};

// A cut probe's samples on the fake clock: the completed steps took no time, the probe its whole
// budget; no phase took any time either.
std::vector<std::string> cutAnswer(const std::vector<StepSent>& sent) {
  std::vector<std::string> samples = {"probe_success 0", "probe_duration_seconds 10"};
  for (std::size_t i = 0; i + 1 < sent.size(); ++i) {
    samples.push_back("s3_smoke_step_duration_seconds{step=\"" + sent[i].step + "\"} 0");
  }
  for (const StepSent& step : sent) {
    samples.push_back("s3_smoke_step_attempts{step=\"" + step.step + "\"} " +
                      std::to_string(step.requests));
  }
  for (const StepSent& step : sent) {
    for (const char* phase : {"resolve", "connect", "tls", "first_byte", "transfer"}) {
      samples.push_back("s3_smoke_phase_duration_seconds{step=\"" + step.step + "\",phase=\"" +
                        phase + "\"} 0");
    }
  }
  samples.push_back("s3_smoke_failure{step=\"" + sent.back().step + "\",reason=\"deadline\"} 1");
  return samples;
}

TEST(ProbeCleanup, ACutProbeLeavesNothingOfItsOwnAndAnswersAsBefore) {
  const std::vector<StepSent> beforeTheChecks = {
      {"ensure_bucket", 2}, {"put", 1}, {"get", 1}, {"update", 1}, {"list", 1}};
  const auto then = [&](StepSent check) {
    std::vector<StepSent> sent = beforeTheChecks;
    sent.push_back(std::move(check));
    return sent;
  };
  struct Case {
    const char* name;
    const char* checks;
    std::function<bool(const Request&, const std::string& key)> cutsAt;
    std::vector<StepSent> sent;
    // What the cut leaves without a removal, beside the probe's object: the check's objects by
    // name, and the parts of its open upload (the cut one reached the store too).
    std::vector<std::string> checkObjects;
    std::size_t openParts;
  };
  const Case cases[] = {
      {"put, once the store has the object",
       "",
       [](const Request& r, const std::string& key) {
         return r.method == "PUT" && targets(r, key);
       },
       {{"ensure_bucket", 2}, {"put", 1}},
       {},
       0},
      // The first object is read and removed, the second read when the deadline strikes.
      {"checksums, at the read of the second object",
       "checksums",
       [](const Request& r, const std::string&) {
         return r.method == "GET" && targets(r, ".crc32c.txt");
       },
       then({"checksums", 5}),
       {"crc32c"},
       0},
      {"multipart, at the second part, the first in the open upload",
       "multipart",
       [](const Request& r, const std::string&) { return targets(r, "partNumber=2"); },
       then({"multipart", 3}),
       {},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool removing : {false, true}) {
      SCOPED_TRACE(removing ? "with the removal" : "without a removal, as before");
      CutProbe probe;
      probe.target.checks = smoke::parseChecks(c.checks).value();
      probe.cutsAt = [&](const Request& r) { return c.cutsAt(r, probe.key()); };
      std::string answer;
      {
        exporter::LeftoverRemoval removal;
        answer = exporter::probeText(probe.run(removing ? &removal : nullptr));
      }  // waits for the removal
      EXPECT_EQ(samplesOf(answer), cutAnswer(c.sent));

      std::vector<std::string> left;
      if (!removing) {
        left.push_back(probe.key());
        for (const std::string& name : c.checkObjects) {
          left.push_back(smoke::checkObjectKey(probe.key(), name));
        }
        std::sort(left.begin(), left.end());
      }
      EXPECT_EQ(probe.store.memory.keys("crud-test"), left);
      EXPECT_EQ(probe.store.memory.openUploads(), !removing && c.openParts > 0 ? 1U : 0U);
      EXPECT_EQ(probe.store.memory.openParts(), removing ? 0U : c.openParts);
    }
  }
}

// Through the exporter: the answer goes out while the removal waits at its gate; destroying the
// exporter waits for the removal.
TEST(ProbeCleanup, TheExporterRemovesAfterTheAnswerAndFinishesBeforeItIsGone) {
  CutProbe probe;
  probe.cutsAt = [&](const Request& r) { return r.method == "PUT" && targets(r, probe.key()); };
  std::promise<void> gate;
  probe.removalGate = gate.get_future().share();
  auto app = std::make_unique<exporter::Exporter>(
      exportertest::configOf({probe.target}), exporter::ExporterOptions{},
      exporter::ExporterSeams{
          probe.clock,
          [] { return smoketest::signingTime(); },
          noEnvironment,
          [](std::string_view) {},
          [] { return std::string(); },
          [&](objectstore::TransportLimits limits,
              std::optional<objectstore::TrustAnchors> anchors) {
            return probe.makeTransport(limits, std::move(anchors));
          },
      });
  // No scrape timeout: the target's 10 s, the budget of the probe's fake deadline.
  const exporter::HttpResponse answer =
      app->handle({"GET", "/probe", "target=main", [](std::string_view) { return std::nullopt; }});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(samplesOf(answer.body), cutAnswer({{"ensure_bucket", 2}, {"put", 1}}));
  EXPECT_EQ(probe.store.memory.keys("crud-test"), std::vector<std::string>{probe.key()});
  gate.set_value();
  app.reset();
  EXPECT_EQ(probe.store.memory.keys("crud-test"), std::vector<std::string>{});
}

TEST(ProbeCleanup, NoProbeCutAtTheBucketCheckAndNoCompletedProbeHandsARemovalOver) {
  for (const bool cutAtTheBucket : {true, false}) {
    SCOPED_TRACE(cutAtTheBucket ? "cut at the bucket check" : "completed");
    CutProbe probe;
    probe.cutsAt = [&](const Request& r) { return cutAtTheBucket && r.method == "HEAD"; };
    {
      exporter::LeftoverRemoval removal;
      const exporter::ProbeResult result = probe.run(&removal);
      EXPECT_EQ(result.record.succeeded(), !cutAtTheBucket);
    }
    EXPECT_EQ(probe.transportsMade, 1);  // the probe's alone
  }
}

TEST(LeftoverRemoval, RunsOneAtATimeAndWaitsForTheRunningOneOnDestruction) {
  std::promise<void> gate;
  const std::shared_future<void> open = gate.get_future().share();
  int ran = 0;
  bool secondRan = false;
  {
    exporter::LeftoverRemoval removal;
    ASSERT_TRUE(removal.start([&] {
      open.wait_for(10s);
      ++ran;
    }));
    // Asked for while the first one runs: dropped, never run.
    EXPECT_FALSE(removal.start([&] { secondRan = true; }));
    gate.set_value();
    // Once the first has ended, the next one runs (its end is awaited for 10 s at most).
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    bool started = false;
    while (!started && std::chrono::steady_clock::now() < giveUp) {
      started = removal.start([&] { ++ran; });
      if (!started) std::this_thread::yield();
    }
    EXPECT_TRUE(started);
  }
  EXPECT_EQ(ran, 2);
  EXPECT_FALSE(secondRan);
}

}  // namespace
