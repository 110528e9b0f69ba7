// The phases of each step's transfers: how libcurl's marks are cut into phases, and what a probe
// answers for them over plain HTTP and over TLS against the fake store.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <numeric>
#include <optional>
#include <string>

#include "storage/test/exporter/transfer_phases.h"
#include "tests/exporter/served_exporter.h"
#include "tests/support/cycle_store.h"
#include "tests/support/test_pki.h"

namespace {

using namespace exportertest;
using std::chrono::microseconds;

// The marks count from the transfer's start, so a phase is the distance between two marks. In
// NewHttpConnection, 30-10 gives 20 for connect, 100-30 gives 70 for the first byte and 160-100
// gives 60 for the transfer; with the 10 of the lookup they make the total of 160.
TEST(TransferPhases, MarksAreCutIntoPhasesThatAddUpToTheTotal) {
  // The marks: name lookup, connect, TLS handshake, pre-transfer, first byte, total.
  const struct {
    const char* name;
    // A mark of 0 means the point was not reached or does not apply. When a transfer fails, the
    // rest of the total goes to the phase it was in: ConnectRefused puts 90-10=80 into connect,
    // and HandshakeCut puts 2000-30=1970 into tls.
    objectstore::TransferTimes times;
    // The pre-transfer mark has no phase of its own, and its time is part of first_byte. It still
    // decides a case: in NoAnswerBeforeTheTimeOut it is the only mark set, so the 3000 count as
    // waiting for the first byte and not as resolving, as they do in NameNotResolved.
    exporter::PhaseDurations phases;  // resolve, connect, tls, first_byte, transfer
  } cases[] = {
      {"NewHttpConnection",
       {microseconds(10), microseconds(30), microseconds(0), microseconds(35), microseconds(100),
        microseconds(160)},
       {microseconds(10), microseconds(20), microseconds(0), microseconds(70), microseconds(60)}},
      {"NewTlsConnection",
       {microseconds(10), microseconds(30), microseconds(530), microseconds(540), microseconds(600),
        microseconds(610)},
       {microseconds(10), microseconds(20), microseconds(500), microseconds(70), microseconds(10)}},
      // libcurl marks the lookup of a reused connection (picking it from the cache), not its
      // connect: the connect mark reads 0, behind the lookup's.
      {"ReusedConnection",
       {microseconds(5), microseconds(0), microseconds(0), microseconds(36), microseconds(50),
        microseconds(80)},
       {microseconds(5), microseconds(0), microseconds(0), microseconds(45), microseconds(30)}},
      {"ConnectRefused",
       {microseconds(10), microseconds(0), microseconds(0), microseconds(0), microseconds(0),
        microseconds(90)},
       {microseconds(10), microseconds(80), microseconds(0), microseconds(0), microseconds(0)}},
      {"HandshakeCut",
       {microseconds(10), microseconds(30), microseconds(0), microseconds(0), microseconds(0),
        microseconds(2000)},
       {microseconds(10), microseconds(20), microseconds(1970), microseconds(0), microseconds(0)}},
      {"NoAnswerBeforeTheTimeOut",
       {microseconds(0), microseconds(0), microseconds(0), microseconds(5), microseconds(0),
        microseconds(3000)},
       {microseconds(0), microseconds(0), microseconds(0), microseconds(3000), microseconds(0)}},
      {"NameNotResolved",
       {microseconds(0), microseconds(0), microseconds(0), microseconds(0), microseconds(0),
        microseconds(40)},
       {microseconds(40), microseconds(0), microseconds(0), microseconds(0), microseconds(0)}},
      // A total read before libcurl's last update, behind the first byte: no phase is negative.
      {"TotalBehindTheLastMark",
       {microseconds(10), microseconds(30), microseconds(0), microseconds(35), microseconds(100),
        microseconds(90)},
       {microseconds(10), microseconds(20), microseconds(0), microseconds(70), microseconds(0)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exporter::phasesOf(c.times), c.phases);
  }
}

// The samples of one family in an answer, by their labels' text.
std::map<std::string, double> samples(const std::string& body, const std::string& family) {
  std::map<std::string, double> found;
  std::size_t at = 0;
  // The newline and the brace enclose the whole name, so neither HELP and TYPE lines nor a family
  // whose name is merely longer can match.
  const std::string head = "\n" + family + "{";
  while ((at = body.find(head, at)) != std::string::npos) {
    const std::size_t labels = at + head.size();
    const std::size_t close = body.find("} ", labels);
    const std::size_t end = body.find('\n', close);
    // The value lies between the "} " (hence the 2) and the end of the line. A label text that
    // occurs twice keeps its last value.
    found[body.substr(labels, close - labels)] = std::stod(body.substr(close + 2, end - close - 2));
    // Stops on the newline itself and not after it, because that newline is the first character of
    // the next match. One character further, every second of several adjacent samples would be
    // missed.
    at = end;
  }
  return found;
}

// One step's samples joined from two families, in seconds. The duration stays 0 when the answer
// has phases for a step but no duration.
struct StepPhases {
  double duration = 0;
  std::map<std::string, double> phases;
};

std::map<std::string, StepPhases> stepPhases(const std::string& body) {
  std::map<std::string, StepPhases> steps;
  for (const auto& [labels, value] : samples(body, "s3_smoke_step_duration_seconds")) {
    // Strips step=" (6 characters) and the closing quote, 7 in all: step="put" has 10 characters,
    // which leaves 3, "put".
    steps[labels.substr(6, labels.size() - 7)].duration = value;  // step="NAME"
  }
  for (const auto& [labels, value] : samples(body, "s3_smoke_phase_duration_seconds")) {
    // Finds the quote that closes the step's name; the text searched for is 9 characters long. In
    // step="put",phase="tls" it is at 9, so the step is the 3 characters from 6. The phase starts
    // at 18 and is 22-9-10=3 characters long, "tls".
    const std::size_t comma = labels.find("\",phase=\"");
    const std::string step = labels.substr(6, comma - 6);
    // Creates the step if it had no duration sample. Such a step would then fail the comparison
    // with its duration of 0 and not go unnoticed.
    steps[step].phases[labels.substr(comma + 9, labels.size() - comma - 10)] = value;
  }
  return steps;
}

TEST(ExporterPhases, EveryStepsPhasesAreThereAndAddUpWithinItsDuration) {
  fakestore::CycleStore store;
  store.memory.addBucket("crud-test");
  Served served(configOf({targetAt("main", store.store.endpoint())}));
  const Answer answer = get(served.port(), "/probe?target=main");
  ASSERT_TRUE(has(answer.body, "\nprobe_success 1\n")) << answer.body;
  const auto steps = stepPhases(answer.body);
  ASSERT_EQ(steps.size(), 6u) << answer.body;
  for (const auto& [step, measured] : steps) {
    SCOPED_TRACE(step);
    // All five phases have to be there even when they took no time, so that a zero is a measured
    // value and not a gap.
    ASSERT_EQ(measured.phases.size(), 5u) << answer.body;
    double sum = 0;
    for (const auto& [phase, seconds] : measured.phases) {
      EXPECT_GE(seconds, 0) << phase;
      sum += seconds;
    }
    EXPECT_GT(sum, 0);
    // The sum may be smaller than the duration, since a step also spends time outside its
    // transfers. The 1e-9 only absorbs the rounding of decimal text and of adding doubles.
    EXPECT_LE(sum, measured.duration + 1e-9);
    EXPECT_EQ(measured.phases.at("tls"), 0);  // plain HTTP
  }
  // One connection for the whole probe: only the first step resolves and connects.
  EXPECT_GT(steps.at("ensure_bucket").phases.at("connect"), 0);
  // A reused connection has a connect mark of 0, so the phase is exactly 0. Resolve is not
  // compared, because libcurl can mark a short lookup even then, as in the ReusedConnection case.
  EXPECT_EQ(steps.at("delete").phases.at("connect"), 0);
}

TEST(ExporterPhases, ATlsTargetHandshakesInTheFirstStepOnly) {
  const testpki::Authority authority("exporter phases CA");
  const testpki::Identity identity = authority.issue(testpki::loopbackProfile());
  fakestore::CycleStore store(fakestore::TlsIdentity{identity.certificatePem, identity.keyPem});
  store.memory.addBucket("crud-test");
  const std::string caFile = ::testing::TempDir() + "exporter-phases-ca.pem";
  std::ofstream(caFile) << authority.certificatePem();
  exporter::TargetConfig target = targetAt("edge", store.store.endpoint());
  target.tls = true;
  target.caFile = caFile;
  Served served(configOf({target}));
  const Answer answer = get(served.port(), "/probe?target=edge");
  // Removed as soon as the probe has answered and before the first ASSERT, which would leave the
  // test at once and the file behind.
  std::remove(caFile.c_str());
  ASSERT_TRUE(has(answer.body, "\nprobe_success 1\n")) << answer.body;
  const auto steps = stepPhases(answer.body);
  ASSERT_EQ(steps.size(), 6u) << answer.body;
  EXPECT_GT(steps.at("ensure_bucket").phases.at("tls"), 0) << answer.body;
  // An exact 0 in each later step shows that the connection of the first step was kept: a new one
  // would need another handshake and show its time here.
  for (const char* step : {"put", "get", "update", "list", "delete"}) {
    EXPECT_EQ(steps.at(step).phases.at("tls"), 0) << step << "\n" << answer.body;
  }
}

}  // namespace
