// Many probes at once, as several Prometheus servers scraping many targets send them: 200 probe
// requests over 8 targets at the same moment, each target on a fake store of its own that sees
// when two requests overlap.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <barrier>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/exporter/served_exporter.h"
#include "tests/support/cycle_store.h"

namespace {

using namespace exportertest;

constexpr int kTargets = 8;
constexpr int kRequests = 200;
constexpr int kProbeLimit = 16;

// A target's store: counts the requests it is answering at once, and all targets' together.
struct WatchedStore {
  fakestore::CycleStore cycle;
  std::atomic<int> inFlight{0};
  std::atomic<int> mostInFlight{0};
};

void raiseTo(std::atomic<int>& most, int now) {
  int seen = most.load();
  while (now > seen && !most.compare_exchange_weak(seen, now)) {
  }
}

TEST(ExporterConcurrency, TwoHundredProbesOverEightTargets) {
  std::array<WatchedStore, kTargets> stores;
  std::atomic<int> allInFlight{0};
  std::atomic<int> mostAllInFlight{0};
  std::vector<exporter::TargetConfig> targets;
  for (int i = 0; i < kTargets; ++i) {
    WatchedStore& store = stores[i];
    store.cycle.memory.addBucket("crud-test");
    // Each answer takes a moment, so that the probes meet.
    store.cycle.fault = [&](const fakestore::RecordedRequest&) -> std::optional<fakestore::Answer> {
      raiseTo(store.mostInFlight, ++store.inFlight);
      raiseTo(mostAllInFlight, ++allInFlight);
      std::this_thread::sleep_for(2ms);
      --allInFlight;
      --store.inFlight;
      return std::nullopt;
    };
    targets.push_back(targetAt("t" + std::to_string(i), store.cycle.store.endpoint()));
  }
  // Connections enough for every request: the limit on probes is what is at stake here.
  Served served(configOf(targets), exporter::ExporterOptions{.maxConcurrentProbes = kProbeLimit},
                exporter::ServerLimits{.connections = kRequests + 8});

  std::vector<Answer> answers(kRequests);
  std::vector<Clock::duration> took(kRequests);
  std::barrier start(kRequests);
  std::vector<std::thread> clients;
  for (int i = 0; i < kRequests; ++i) {
    clients.emplace_back([&, i] {
      start.arrive_and_wait();
      const auto begun = Clock::now();
      answers[i] = get(served.port(), "/probe?target=t" + std::to_string(i % kTargets));
      took[i] = Clock::now() - begun;
    });
  }
  for (std::thread& client : clients) client.join();

  int succeeded = 0;
  int refused = 0;
  for (int i = 0; i < kRequests; ++i) {
    SCOPED_TRACE(i);
    if (answers[i].status == 200) {
      ++succeeded;
      EXPECT_TRUE(has(answers[i].body, "\nprobe_success 1\n")) << answers[i].body;
    } else {
      ++refused;
      ASSERT_EQ(answers[i].status, 503) << answers[i].head;
      EXPECT_TRUE(answers[i].body == "too many probes at once: try again later\n" ||
                  answers[i].body == "the target's previous probe is still running\n")
          << answers[i].body;
      EXPECT_LT(took[i], 5s);  // within the probe's deadline at the latest
    }
  }
  EXPECT_GE(succeeded, kProbeLimit);
  EXPECT_GE(refused, 1);
  EXPECT_EQ(served.lines().size(), static_cast<std::size_t>(succeeded));  // one line per probe
  EXPECT_LE(mostAllInFlight.load(), kProbeLimit);
  EXPECT_GE(mostAllInFlight.load(), 2);  // different targets ran in parallel

  for (int i = 0; i < kTargets; ++i) {
    SCOPED_TRACE("t" + std::to_string(i));
    EXPECT_LE(stores[i].mostInFlight.load(), 1);  // one target's probes never overlapped
    // Every probe wrote its own object and deleted it.
    std::map<std::string, int> puts;
    for (const auto& request : stores[i].cycle.store.requests()) {
      if (request.method != "PUT" || !request.target.starts_with("/crud-test/demo/")) continue;
      puts[request.target.substr(std::string("/crud-test/").size())]++;
    }
    for (const auto& [key, count] : puts) {
      EXPECT_EQ(count, 2) << key;  // put and update, no other probe's
      EXPECT_FALSE(stores[i].cycle.memory.object("crud-test", key)) << key;
    }
  }

  // The exporter still serves every target, and its counts add up.
  for (int i = 0; i < kTargets; ++i) {
    EXPECT_TRUE(
        has(get(served.port(), "/probe?target=t" + std::to_string(i)).body, "\nprobe_success 1\n"));
  }
  const Answer metrics = get(served.port(), "/metrics");
  int counted = 0;
  for (int i = 0; i < kTargets; ++i) {
    const std::string series =
        "s3_smoke_exporter_probes_total{target=\"t" + std::to_string(i) + "\",result=\"success\"} ";
    const std::size_t at = metrics.body.find(series);
    if (at != std::string::npos) counted += std::stoi(metrics.body.substr(at + series.size()));
  }
  EXPECT_EQ(counted, succeeded + kTargets);
}

}  // namespace
