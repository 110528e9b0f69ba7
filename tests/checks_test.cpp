// S3SMOKE_CHECKS: the words it takes, and the consistency check's tighter "update" and "list"
// in runs of the binary against the fake store.
#include "storage/test/checks.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/cycle_store.h"
#include "tests/support/run_binary.h"
#include "tests/support/run_lines.h"

namespace {

using fakestore::CycleStore;
using fakestore::respond;
using smoketest::environmentFor;

// Tests the S3SMOKE_CHECKS setting twice over: by direct calls to the parser and the key builder,
// and by runs of the binary against a CycleStore. runWithChecks adds the variable to the store's
// environment and starts the binary; the tests then judge its output, its exit status and the
// request lines the store recorded. Object keys and times differ between runs, so outputs are
// compared after withoutRunTimes, or with the run's key taken out by keyOf. Each run gets a store
// of its own, so the recorded requests belong to that run alone.
const char* kValid = "the checks are consistency, checksums, trailer, multipart, presigned, or all";

// An empty value is accepted and means no checks, but an empty entry beside a comma is refused.
// "consistency, all" splits into "consistency" and " all"; the space stays in the word, so the
// message quotes " all".
TEST(ChecksSetting, TakesCommaListsAndAllAndRefusesAnyOtherWordByName) {
  struct Case {
    std::string value;
    bool consistency;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"", false, ""},
      {"consistency", true, ""},
      {"all", true, ""},
      {"consistency,all,consistency", true, ""},
      // Words are taken exactly: no case folding, no trimming, no empty entries.
      {"Consistency", false,
       "S3SMOKE_CHECKS=\"Consistency\" names no check \"Consistency\": " + std::string(kValid)},
      {"consistency, all", false,
       "S3SMOKE_CHECKS=\"consistency, all\" names no check \" all\": " + std::string(kValid)},
      {"consistency,", false,
       "S3SMOKE_CHECKS=\"consistency,\" names no check \"\": " + std::string(kValid)},
      {",", false, "S3SMOKE_CHECKS=\",\" names no check \"\": " + std::string(kValid)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto parsed = smoke::checksSetting(c.value);
    // A refused row has no set of checks to look into, so it ends after its message is compared.
    if (!c.error.empty()) {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().text(), c.error);
      continue;
    }
    // ASSERT, because the next line dereferences the result. The streamed error text is evaluated
    // only when the assertion fails, which is when there is an error to read.
    ASSERT_TRUE(parsed) << parsed.error().text();
    EXPECT_EQ(parsed->has(smoke::Check::consistency), c.consistency);
  }
}

// The check's name goes in front of the extension, and the rest of the key stays as it was: nested
// prefixes are kept, and so is the minus sign of "-5".
TEST(CheckObjectKey, SitsBesideTheRunsKeyUnderItsOwnName) {
  EXPECT_EQ(smoke::checkObjectKey("demo/1797740000.txt", "crc32"), "demo/1797740000.crc32.txt");
  EXPECT_EQ(smoke::checkObjectKey("demo/site/-5.txt", "part"), "demo/site/-5.part.txt");
}

using smoketest::keyOf;
using smoketest::withoutLatencies;
using smoketest::withoutRunTimes;

// Keeps the order in which the store recorded the requests, so comparing two of these lists pins
// number, order and targets at once.
std::vector<std::string> requestLines(const fakestore::FakeStore& store) {
  std::vector<std::string> lines;
  for (const auto& request : store.requests()) lines.push_back(request.requestLine);
  return lines;
}

// An empty string still adds the variable, which makes "set but empty" a different run from one
// that leaves it out.
smoketest::BinaryRun runWithChecks(const CycleStore& cycle, const std::string& checks) {
  smoketest::EnvironmentVars environment = environmentFor(cycle.store.endpoint());
  environment.emplace_back("S3SMOKE_CHECKS", checks);
  return smoketest::runSmoke(environment);
}

TEST(ChecksSetting, EmptyIsTheCycleAsWithoutIt) {
  CycleStore plain;
  smoketest::BinaryRun without = smoketest::runSmoke(environmentFor(plain.store.endpoint()));
  CycleStore empty;
  smoketest::BinaryRun with = runWithChecks(empty, "");
  // Two runs may fall on either side of a second: the key and the listed time are made alike.
  EXPECT_EQ(withoutRunTimes(with.out), withoutRunTimes(without.out));
  EXPECT_EQ(with.exitStatus, 0);
  // Takes the lines by value, so the rewriting touches a copy. Object requests carry the run's key
  // in their target and would otherwise differ between the two runs.
  auto alike = [](std::vector<std::string> lines) {
    for (std::string& line : lines) line = withoutRunTimes(line);
    return lines;
  };
  EXPECT_EQ(alike(requestLines(empty.store)), alike(requestLines(plain.store)));
}

// One bad word refuses the whole value, although "consistency" before it is valid. The output is
// compared in full, so no step may have printed anything first.
TEST(ChecksSetting, AnUnknownWordStopsTheRunBeforeAnyRequest) {
  CycleStore cycle;
  smoketest::BinaryRun run = runWithChecks(cycle, "consistency,speed");
  EXPECT_EQ(run.out, "[APP_METRIC] ERROR s3.connect failed endpoint=" + cycle.store.endpoint() +
                         " | trace=S3SMOKE_CHECKS=\"consistency,speed\" names no check "
                         "\"speed\": " +
                         kValid + "\n");
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_TRUE(cycle.store.requests().empty());
}

// Each timed check is a step of its own after "list" and before "delete", in one order whatever
// the order of the words.
TEST(ChecksSetting, TimedChecksRunInTheirOrderBetweenListAndDelete) {
  // The first value names the timed checks in the reverse of the expected order. "all" brings in
  // the consistency check as well, which must add no step of its own.
  for (const char* checks : {"presigned,multipart,trailer,checksums", "all"}) {
    SCOPED_TRACE(checks);
    CycleStore cycle;
    cycle.memory.addBucket("crud-test");
    smoketest::BinaryRun run = runWithChecks(cycle, checks);
    std::vector<std::string> steps;
    // The captured word is the step's name. Matches come in output order, so the collected names
    // give the order in which the steps reported.
    const std::regex metric(R"(\[SERVICE_METRIC\] s3\.(\w+)\.latency_ms=\d+ ms\n)");
    for (std::sregex_iterator it(run.out.begin(), run.out.end(), metric), end; it != end; ++it) {
      steps.push_back((*it)[1]);
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"ensure_bucket", "put", "get", "update", "list",
                                               "checksums", "trailer", "multipart", "presigned",
                                               "delete"}))
        << run.out;
    EXPECT_EQ(run.exitStatus, 0);
  }
}

// The lines are those of a run without the check; only one more read goes to the store.
TEST(ConsistencyCheck, ReadsTheOverwriteBackAndFindsItInTheListing) {
  CycleStore plain;
  plain.memory.addBucket("crud-test");
  smoketest::BinaryRun without = smoketest::runSmoke(environmentFor(plain.store.endpoint()));
  CycleStore cycle;
  cycle.memory.addBucket("crud-test");
  smoketest::BinaryRun run = runWithChecks(cycle, "consistency");
  const std::string key = keyOf(run.out);
  ASSERT_FALSE(key.empty()) << run.out;
  EXPECT_EQ(withoutRunTimes(run.out), withoutRunTimes(without.out));
  EXPECT_TRUE(run.out.ends_with("CRUD cycle complete\n")) << run.out;
  // 140 bytes is the size of the overwrite, not of the 256-byte first upload, so this line shows
  // that the listing reflects the update.
  EXPECT_NE(run.out.find("  " + key + "  140 bytes  "), std::string::npos) << run.out;
  EXPECT_EQ(run.exitStatus, 0);
  const std::string object = " /crud-test/" + key + " HTTP/1.1";
  // The GET after the second PUT is the check's extra read. The HEAD after DELETE is the cycle's
  // own test that the object is gone.
  EXPECT_EQ(requestLines(cycle.store),
            (std::vector<std::string>{
                "GET /crud-test/?location= HTTP/1.1", "HEAD /crud-test/ HTTP/1.1", "PUT" + object,
                "GET" + object, "PUT" + object, "GET" + object,
                "GET /crud-test/?delimiter=&encoding-type=url&fetch-owner=true&list-type=2&"
                "prefix=demo%2F HTTP/1.1",
                "DELETE" + object, "HEAD" + object}));
}

// A listing of one object under demo/, whatever the store holds.
fakestore::Answer listingOf(const std::string& key, int size) {
  // IsTruncated is false, so this page is the whole listing. The key goes in unescaped although
  // the answer declares url encoding, so pass only keys that need no escaping. The fixed
  // LastModified is what the expected lines print as 2026-12-20T05:00:00Z.
  return respond(200, "OK", {},
                 "<ListBucketResult><EncodingType>url</EncodingType><Contents><Key>" + key +
                     "</Key><LastModified>2026-12-20T05:00:00.000Z</LastModified><Size>" +
                     std::to_string(size) + "</Size></Contents><IsTruncated>false</IsTruncated>" +
                     "</ListBucketResult>");
}

// Each fault replaces the answer to one kind of request and leaves the rest to the store, so the
// run gets as far as the step under test and must fail there.
TEST(ConsistencyCheck, FailsAStoreThatServesTheOldBytesOrListsWrongly) {
  enum class Fault { overwriteDropped, notListed, listedWithOldSize };
  struct Case {
    const char* name;
    Fault fault;
    std::string failure;  // the run's last lines; KEY stands for the run's key
  };
  const Case cases[] = {
      {"the overwrite acknowledged but not kept", Fault::overwriteDropped,
       "[APP_METRIC] ERROR s3.update failed bucket=crud-test | trace=read-back mismatch: want 140 "
       "bytes, got 256\n"},
      {"the run's object missing from the listing", Fault::notListed,
       "  demo/other.txt  140 bytes  2026-12-20T05:00:00Z\n"
       "[APP_METRIC] ERROR s3.list failed bucket=crud-test | trace=list-after-write: KEY not in "
       "the listing\n"},
      {"the run's object listed with its old size", Fault::listedWithOldSize,
       "  KEY  256 bytes  2026-12-20T05:00:00Z\n"
       "[APP_METRIC] ERROR s3.list failed bucket=crud-test | trace=list-after-write: KEY listed "
       "with 256 bytes, want 140\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CycleStore cycle;
    std::mutex mutex;
    std::string runKey;  // from the first upload's target
    cycle.fault =
        [&](const fakestore::RecordedRequest& request) -> std::optional<fakestore::Answer> {
      std::lock_guard lock(mutex);
      // Only the first key is kept; the overwrite finds runKey already set. A PUT to "/crud-test/"
      // itself would leave it empty, and the next PUT would fill it.
      if (request.method == "PUT" && runKey.empty()) {
        runKey = request.target.substr(std::string("/crud-test/").size());
      }
      const bool listing = request.target.find("list-type=2") != std::string::npos;
      switch (c.fault) {
        case Fault::overwriteDropped:
          // The decoded length tells the overwrite (140) from the first upload (256). Answering
          // 200 without storing anything leaves the old 256 bytes for the read-back to find.
          if (request.header("X-Amz-Decoded-Content-Length") == "140") return respond(200, "OK");
          break;
        case Fault::notListed:
          // The other object has the right size, so only the missing key can fail this listing.
          if (listing) return listingOf("demo/other.txt", 140);
          break;
        case Fault::listedWithOldSize:
          if (listing) return listingOf(runKey, 256);
          break;
      }
      return std::nullopt;
    };
    smoketest::BinaryRun run = runWithChecks(cycle, "consistency");
    const std::string key = keyOf(run.out);
    ASSERT_FALSE(key.empty()) << run.out;
    // The key is known only after the run, so it is put into the expected text here. The overwrite
    // row has no KEY and passes through unchanged.
    const std::string expected = std::regex_replace(c.failure, std::regex("KEY"), key);
    // Without this, a shorter output would wrap the unsigned subtraction below and make substr
    // throw. Only the tail is compared, since the earlier steps' lines carry latencies that vary.
    ASSERT_GE(run.out.size(), expected.size()) << run.out;
    EXPECT_EQ(run.out.substr(run.out.size() - expected.size()), expected) << run.out;
    EXPECT_EQ(run.exitStatus, 1);
  }
}

}  // namespace
