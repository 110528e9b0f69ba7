// The way out of a run that its deadline ended: the recorder hears first (the metrics file is
// written), then the run's object is removed, but only once it may exist, and so is what the check
// that the deadline cut may have left.
#include "storage/test/deadline_cleanup.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "storage/test/check_leftovers.h"
#include "storage/test/check_steps.h"
#include "storage/test/checks.h"
#include "tests/support/cutting_transport.h"
#include "tests/support/cycle_store.h"
#include "tests/support/store_client.h"

namespace smoke {
namespace {

using objectstore::Error;
using objectstore::ErrorKind;

// Writes what it hears into the caller's log as short texts, leaving out durations and errors. The
// log is held by reference because the removal callbacks write to the same one, which makes the
// order between record and removal visible; it has to outlive this object.
struct Heard final : StepListener {
  std::vector<std::string>& events;
  explicit Heard(std::vector<std::string>& log) : events(log) {}
  void stepSucceeded(std::string_view op, std::chrono::nanoseconds) override {
    events.push_back("succeeded " + std::string(op));
  }
  void stepFailed(std::string_view op, const Error&) override {
    events.push_back("failed " + std::string(op));
  }
};

// Removal needs two things at once: objectMayExist was called, and the failed step's error is of
// the deadline kind. The rows leave out one or the other, and in every row the recorder must still
// hear both steps.
TEST(DeadlineCleanup, RemovesTheObjectAfterTheRecordWhenTheDeadlineEndedAStepFromPutOn) {
  const Error deadline = Error::plain("the run's deadline of 1s passed", ErrorKind::deadline);
  // This error is also about time running out, but only for a single answer. Its kind is timeout,
  // so it must not start the removal.
  const Error timeout =
      Error::plain("no answer headers from the store within 60s", ErrorKind::timeout);
  struct Case {
    const char* step;
    bool objectMayExist;
    const Error* error;
    bool removes;
  };
  const Case cases[] = {
      {"ensure_bucket", false, &deadline, false},
      {"put", true, &deadline, true},
      {"get", true, &deadline, true},
      {"get", true, &timeout, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.step) + " " + c.error->text());
    std::vector<std::string> events;
    Heard recorder(events);
    DeadlineCleanup cleanup(recorder, [&] { events.push_back("removed"); });
    // A success is passed on to the recorder and must not trigger the removal by itself.
    cleanup.stepSucceeded("earlier", std::chrono::milliseconds(1));
    if (c.objectMayExist) cleanup.objectMayExist();
    cleanup.stepFailed(c.step, *c.error);
    // Comparing the whole list checks the order too: "removed" has to come after the failed step,
    // never before it.
    std::vector<std::string> expected = {"succeeded earlier", "failed " + std::string(c.step)};
    if (c.removes) expected.push_back("removed");
    EXPECT_EQ(events, expected);
  }
}

using smoketest::CuttingTransport;
using smoketest::targets;

constexpr const char* kRunKey = "demo/1797742800.txt";

// Reports every variable as unset, so the transport built with it does not depend on the
// environment of the machine running the tests.
std::optional<std::string> noEnvironment(std::string_view) { return std::nullopt; }

// Each check cut where it has something in the store: an object, or an upload with a part in it.
// Its own removals fail at the deadline; the way out removes what it told of, and the run's object.
TEST(DeadlineCleanup, RemovesWhatTheCutCheckLeftAndTheRunsObject) {
  struct Case {
    const char* name;
    objectstore::Status (*check)(const CheckContext&);
    // Picks the request at which the run's deadline falls.
    std::function<bool(const objectstore::Request&)> cutsAt;
  };
  const Case cases[] = {
      {"checksums, at the second read", &checksumsCheck,
       [](const objectstore::Request& r) {
         // The object is written before it is read, so a cut at the GET leaves it in the store.
         // The name with its dots does not match the key of the crc32 object, ".crc32.txt".
         return targets(r, ".crc32c.txt") && r.method == "GET";
       }},
      {"trailer, at the read of the signed form's object", &trailerCheck,
       [](const objectstore::Request& r) {
         return targets(r, ".trailer-signed.txt") && r.method == "GET";
       }},
      {"multipart, at the second part", &multipartCheck,
       [](const objectstore::Request& r) { return targets(r, "partNumber=2"); }},
      {"multipart, at the read of the object", &multipartCheck,
       [](const objectstore::Request& r) {
         // Requests about the upload or its parts carry a query, as in "partNumber=2". Requiring a
         // URL without one selects the read of the finished object.
         return targets(r, ".multipart.txt") && r.method == "GET" && r.url.find('?') == r.url.npos;
       }},
      {"presigned, at the presigned read", &presignedCheck,
       [](const objectstore::Request& r) {
         return r.method == "GET" && targets(r, "X-Amz-Signature=");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakestore::CycleStore cycle;
    cycle.memory.putObject("crud-test", kRunKey, std::string(140, 'u'));
    smoketest::StoreClient running;
    // Client and transport get the same deadline, based on the same clock, so they agree on when
    // the time is up. The 30 seconds appear twice: once as a point in time and once as the length
    // of the run.
    const objectstore::RunDeadline deadline{running.clock.now() + std::chrono::seconds(30),
                                            std::chrono::seconds(30)};
    running.deadline = deadline;
    objectstore::Client& client = running.connect(
        cycle.store.endpoint(), std::make_unique<CuttingTransport>(
                                    objectstore::makeCurlTransport(running.limits, noEnvironment),
                                    running.clock, deadline, c.cutsAt));
    ASSERT_TRUE(client.bucketExists("crud-test"));

    CheckLeftovers leftovers;
    // The check notes what it creates in leftovers, and those notes must still be usable after it
    // has failed, because the removal below works from them.
    const objectstore::Status checked = c.check({client, kRunKey, 7, &leftovers});
    ASSERT_FALSE(checked);
    // With an error of any other kind the cleanup below would not remove anything.
    ASSERT_EQ(checked.error().kind(), objectstore::ErrorKind::deadline) << checked.error().text();
    // Guards against an empty success: had the check left nothing, the expectations at the end
    // would hold without any cleanup. An unfinished upload is not an object yet, so it is counted
    // separately.
    const bool somethingLeft =
        cycle.memory.openUploads() > 0 ||
        cycle.memory.object("crud-test", checkObjectKey(kRunKey, "crc32c")) ||
        cycle.memory.object("crud-test", checkObjectKey(kRunKey, "trailer-signed")) ||
        cycle.memory.object("crud-test", checkObjectKey(kRunKey, "multipart")) ||
        cycle.memory.object("crud-test", checkObjectKey(kRunKey, "presigned"));
    EXPECT_TRUE(somethingLeft) << "the cut check left nothing to remove";

    std::vector<std::string> events;
    Heard recorder(events);
    // The removal uses a second client with no run deadline set, since the first one's deadline
    // has passed and its requests would fail.
    smoketest::StoreClient cleaning;
    objectstore::Client& cleaner = cleaning.connect(cycle.store.endpoint());
    DeadlineCleanup cleanup(recorder, [&] { removeLeftovers(cleaner, kRunKey, leftovers); });
    // Without this call the failed step would be recorded but nothing removed.
    cleanup.objectMayExist();
    cleanup.stepFailed("check", checked.error());

    EXPECT_FALSE(cycle.memory.object("crud-test", kRunKey));
    // All check names are tried in every case, not just those of the check that was cut, so an
    // object left under another name is found as well.
    for (const char* name : {"crc32", "crc32c", "crc64nvme", "trailer-unsigned", "trailer-signed",
                             "multipart", "presigned"}) {
      EXPECT_FALSE(cycle.memory.object("crud-test", checkObjectKey(kRunKey, name))) << name;
    }
    EXPECT_EQ(cycle.memory.openUploads(), 0U);
  }
}

}  // namespace
}  // namespace smoke
