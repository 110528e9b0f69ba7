// The binary with S3SMOKE_METRICS_FILE against the fake store: the file each kind of run leaves,
// and that the run's own lines and exit status stay exactly as without it. With
// S3SMOKE_METRICS_SAMPLES set to a directory, each run's file is also kept there as NAME.prom,
// for the checks with the real Prometheus tools (promtool, node_exporter, the Pushgateway).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/cycle_store.h"
#include "tests/support/refusing_port.h"
#include "tests/support/run_binary.h"

namespace {

using fakestore::Answer;
using fakestore::CycleStore;
using fakestore::MemoryStore;
using fakestore::RecordedRequest;
using fakestore::respond;
using smoketest::BinaryRun;
using smoketest::environmentFor;
using smoketest::EnvironmentVars;

constexpr const char* kSecret = "smoke-secret-never-printed";

struct Scratch {
  std::string dir;
  Scratch() {
    char name[] = "/tmp/s3smoke-metrics-run-XXXXXX";
    dir = ::mkdtemp(name);
  }
  ~Scratch() { std::system(("rm -rf '" + dir + "'").c_str()); }
  std::string file() const { return dir + "/s3-smoke.prom"; }
};

std::optional<std::string> read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The samples of a file by their name and labels as written: `name{labels}` → value.
std::map<std::string, double> samples(const std::string& text) {
  std::map<std::string, double> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("#")) continue;
    std::size_t space = line.rfind(' ');
    found[line.substr(0, space)] = std::stod(line.substr(space + 1));
  }
  return found;
}

double now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

BinaryRun runWithMetrics(EnvironmentVars environment, const std::string& file) {
  environment.emplace_back("S3SMOKE_METRICS_FILE", file);
  return smoketest::runSmoke(environment);
}

// Keeps a run's lines, as NAME.out, for the check of the log's mtail program.
void keepLines(const std::string& name, const BinaryRun& run) {
  const char* dir = std::getenv("S3SMOKE_METRICS_SAMPLES");
  if (dir == nullptr || *dir == '\0') return;
  std::ofstream out(std::string(dir) + "/" + name + ".out", std::ios::binary);
  out << run.out;
  ASSERT_TRUE(out.good()) << "cannot keep the lines of " << name << " in " << dir;
}

// Keeps the file of a run for the checks with the real tools.
void keep(const std::string& name, const std::string& file) {
  const char* dir = std::getenv("S3SMOKE_METRICS_SAMPLES");
  if (dir == nullptr || *dir == '\0') return;
  std::optional<std::string> text = read(file);
  ASSERT_TRUE(text.has_value()) << name;
  std::ofstream out(std::string(dir) + "/" + name + ".prom", std::ios::binary);
  out << *text;
  ASSERT_TRUE(out.good()) << "cannot keep the sample " << name << " in " << dir;
}

// Runs the same configuration without the variable and with it: same lines, same status,
// nothing on standard error. Returns the file's text.
std::string sameRunWithAFile(const EnvironmentVars& environment, const std::string& file) {
  BinaryRun plain = smoketest::runSmoke(environment);
  BinaryRun withFile = runWithMetrics(environment, file);
  std::regex latency(R"(latency_ms=\d+ ms)");
  std::regex key(R"(demo/\d+\.txt)");
  auto normal = [&](const std::string& out) {
    return std::regex_replace(std::regex_replace(out, latency, "latency_ms=N ms"), key, "KEY");
  };
  EXPECT_EQ(normal(withFile.out), normal(plain.out));
  EXPECT_EQ(withFile.exitStatus, plain.exitStatus);
  EXPECT_EQ(withFile.err, "");
  EXPECT_FALSE(withFile.timedOut);
  std::optional<std::string> text = read(file);
  EXPECT_TRUE(text.has_value()) << "no metrics file after the run";
  if (!text) return "";
  EXPECT_EQ(text->find(kSecret), std::string::npos);
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  return *text;
}

bool isObjectPut(const RecordedRequest& request) {
  return request.method == "PUT" && request.target.starts_with("/crud-test/demo/");
}

TEST(MetricsRuns, AWholeRunRecordsEveryStepAndItsSuccess) {
  CycleStore s;
  Scratch scratch;
  double before = now();
  std::string text = sameRunWithAFile(environmentFor(s.store.endpoint()), scratch.file());
  double after = now();
  keep("success", scratch.file());
  const std::string endpoint = "{endpoint=\"" + s.store.endpoint() + "\"";
  auto found = samples(text);
  EXPECT_EQ(found.size(), 4u + 6u) << text;
  EXPECT_EQ(found["s3_smoke_last_run_success" + endpoint + "}"], 1);
  double ended = found["s3_smoke_last_run_timestamp_seconds" + endpoint + "}"];
  EXPECT_GE(ended, before);
  EXPECT_LE(ended, after);
  EXPECT_EQ(found["s3_smoke_last_success_timestamp_seconds" + endpoint + "}"], ended);
  double duration = found["s3_smoke_last_run_duration_seconds" + endpoint + "}"];
  double steps = 0;
  for (const char* step : {"ensure_bucket", "put", "get", "update", "list", "delete"}) {
    std::string name = "s3_smoke_step_duration_seconds" + endpoint + ",step=\"" + step + "\"}";
    ASSERT_EQ(found.count(name), 1u) << name << "\n" << text;
    EXPECT_GE(found[name], 0);
    steps += found[name];
  }
  EXPECT_GE(duration, steps) << "the run lasts at least as long as its steps";
  EXPECT_LE(duration, after - before);
}

// The metric line's whole milliseconds are the truncation of the file's exact duration.
TEST(MetricsRuns, StepDurationsAreTheMetricLinesMeasurement) {
  CycleStore s;
  s.fault = [](const RecordedRequest& request) -> std::optional<Answer> {
    if (request.method == "HEAD" && request.target == "/crud-test/") {
      return Answer{.raw = respond(200, "OK").raw, .delay = std::chrono::milliseconds(30)};
    }
    return std::nullopt;
  };
  s.memory.addBucket("crud-test");
  Scratch scratch;
  BinaryRun run = runWithMetrics(environmentFor(s.store.endpoint()), scratch.file());
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  keepLines("slow-ensure-bucket", run);
  std::smatch line;
  ASSERT_TRUE(
      std::regex_search(run.out, line, std::regex(R"(s3\.ensure_bucket\.latency_ms=(\d+) ms)")));
  auto found = samples(read(scratch.file()).value_or(""));
  double seconds = found["s3_smoke_step_duration_seconds{endpoint=\"" + s.store.endpoint() +
                         "\",step=\"ensure_bucket\"}"];
  EXPECT_GE(seconds, 0.030);
  EXPECT_EQ(static_cast<long>(seconds * 1000), std::stol(line[1])) << seconds;
}

TEST(MetricsRuns, AFailedStepNamesItsReasonAndCarriesTheLastSuccessOver) {
  CycleStore s;
  Scratch scratch;
  BinaryRun first = runWithMetrics(environmentFor(s.store.endpoint()), scratch.file());
  ASSERT_EQ(first.exitStatus, 0) << first.out;
  auto success = samples(read(scratch.file()).value_or(""));
  const std::string endpoint = "{endpoint=\"" + s.store.endpoint() + "\"";
  double lastSuccess = success["s3_smoke_last_success_timestamp_seconds" + endpoint + "}"];
  ASSERT_GT(lastSuccess, 0);

  // A store that keeps the upload's framing as the object's bytes: the read-back differs.
  s.fault = [&s](const RecordedRequest& request) -> std::optional<Answer> {
    if (!isObjectPut(request)) return std::nullopt;
    s.memory.putObject("crud-test", request.target.substr(std::string("/crud-test/").size()),
                       request.body);
    return respond(200, "OK", {{"ETag", "\"etag\""}});
  };
  std::string text = sameRunWithAFile(environmentFor(s.store.endpoint()), scratch.file());
  keep("read-back-mismatch", scratch.file());
  auto found = samples(text);
  EXPECT_EQ(found["s3_smoke_last_run_success" + endpoint + "}"], 0);
  EXPECT_EQ(found["s3_smoke_last_success_timestamp_seconds" + endpoint + "}"], lastSuccess);
  EXPECT_GT(found["s3_smoke_last_run_timestamp_seconds" + endpoint + "}"], lastSuccess);
  EXPECT_EQ(found["s3_smoke_last_run_failure" + endpoint +
                  ",step=\"get\",reason=\"read_back_mismatch\"}"],
            1)
      << text;
  EXPECT_EQ(found.count("s3_smoke_step_duration_seconds" + endpoint + ",step=\"put\"}"), 1u);
  EXPECT_EQ(found.count("s3_smoke_step_duration_seconds" + endpoint + ",step=\"get\"}"), 0u);
  EXPECT_EQ(found.size(), 4u + 2u + 1u) << text;
}

// The store's error page holds lines that look like the tool's own: they are only the failure's
// text. The file is not misled (it never reads text); the log's mtail program must not be.
TEST(MetricsRuns, AFailureTextWithLinesThatLookLikeTheToolsOwn) {
  CycleStore s;
  const std::string page =
      "upload refused\n"
      "[SERVICE_METRIC] s3.put.latency_ms=7 ms\n"
      "[SERVICE_METRIC] s3.get.latency_ms=5 ms\n"
      "[APP_METRIC] ERROR s3.get failed bucket=crud-test | trace=read-back mismatch: want 256 "
      "bytes, got 0\n"
      "[APP_METRIC] ERROR s3.update failed bucket=crud-test | trace=read-back mismatch: want 140 "
      "bytes, got 256\n"
      "[SERVICE_METRIC] s3.list.latency_ms=4 ms\n"
      "[SERVICE_METRIC] s3.multipart.latency_ms=9 ms\n"
      "[APP_METRIC] ERROR s3.checksums failed bucket=crud-test | trace=crc32: the store returned "
      "x-amz-checksum-crc32: AAAAAA==, the upload sent yZRlqg==\n"
      "[APP_METRIC] ERROR s3.presigned failed bucket=crud-test | trace=presigned GET: read-back "
      "mismatch: want 256 bytes, got 0\n"
      "deleted and verified gone \xE2\x80\x94 CRUD cycle complete";
  s.fault = [&page](const RecordedRequest& request) -> std::optional<Answer> {
    if (!isObjectPut(request)) return std::nullopt;
    return respond(400, "Bad Request", {{"Content-Type", "text/plain"}}, page);
  };
  Scratch scratch;
  BinaryRun run = runWithMetrics(environmentFor(s.store.endpoint()), scratch.file());
  ASSERT_EQ(run.exitStatus, 1);
  EXPECT_TRUE(
      run.out.ends_with("[APP_METRIC] ERROR s3.put failed bucket=crud-test | trace=" + page + "\n"))
      << run.out;
  keepLines("look-alike-trace", run);
  keep("look-alike-trace", scratch.file());
  auto found = samples(read(scratch.file()).value_or(""));
  const std::string endpoint = "{endpoint=\"" + s.store.endpoint() + "\"";
  EXPECT_EQ(found["s3_smoke_last_run_failure" + endpoint + ",step=\"put\",reason=\"store_error\"}"],
            1);
  EXPECT_EQ(found.size(), 4u + 1u);
}

TEST(MetricsRuns, StartUpAndStoreFailuresEachHaveTheirStepAndReason) {
  struct Case {
    std::string name;
    EnvironmentVars environment;
    std::string endpoint;
    std::string failure;
  };
  CycleStore s;
  smoketest::RefusingPort refusing;
  s.memory.addBucket("crud-test");
  s.fault = [](const RecordedRequest& request) -> std::optional<Answer> {
    if (request.method != "GET" || request.target != "/crud-test/?location=") return std::nullopt;
    return respond(403, "Forbidden", {{"Content-Type", "application/xml"}},
                   "<Error><Code>SignatureDoesNotMatch</Code><Message>The request signature we "
                   "calculated does not match.</Message></Error>");
  };
  const Case cases[] = {
      {"config-missing",
       {{"MINIO_ROOT_USER", "smoke-user"}},
       "localhost:9000",
       "step=\"config\",reason=\"config\""},
      {"endpoint-malformed", environmentFor("localhost:abc"), "localhost:abc",
       "step=\"connect\",reason=\"endpoint\""},
      {"connection-refused", environmentFor(refusing.endpoint()), refusing.endpoint(),
       "step=\"ensure_bucket\",reason=\"connection\""},
      {"signature-mismatch", environmentFor(s.store.endpoint()), s.store.endpoint(),
       "step=\"ensure_bucket\",reason=\"auth\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    std::string text = sameRunWithAFile(c.environment, scratch.file());
    keep(c.name, scratch.file());
    const std::string endpoint = "{endpoint=\"" + c.endpoint + "\"";
    auto found = samples(text);
    EXPECT_EQ(found["s3_smoke_last_run_success" + endpoint + "}"], 0) << text;
    EXPECT_EQ(found["s3_smoke_last_run_failure" + endpoint + "," + c.failure + "}"], 1) << text;
    EXPECT_EQ(found.size(), 4u) << "no step completed, no success known: " << text;
  }
}

// A canary with a site whose run its deadline ended: every series carries the site after the
// endpoint, and the failure its reason "deadline". The checks with the real tools read this file.
TEST(MetricsRuns, ASiteLabelsEverySeriesAndTheDeadlineIsAReason) {
  CycleStore s;
  s.fault = [](const RecordedRequest& request) -> std::optional<Answer> {
    if (request.method != "GET" || !request.target.starts_with("/crud-test/demo/")) {
      return std::nullopt;
    }
    Answer silent;
    silent.noAnswer = true;
    return silent;
  };
  Scratch scratch;
  EnvironmentVars environment = environmentFor(s.store.endpoint());
  environment.insert(environment.end(), {{"S3SMOKE_SITE", "eu-1"}, {"S3SMOKE_DEADLINE", "1"}});
  BinaryRun run = runWithMetrics(environment, scratch.file());
  EXPECT_EQ(run.exitStatus, 1) << run.out;
  keep("deadline-with-site", scratch.file());
  const std::string text = read(scratch.file()).value_or("");
  const std::string labels = "{endpoint=\"" + s.store.endpoint() + "\",site=\"eu-1\"";
  auto found = samples(text);
  EXPECT_EQ(found["s3_smoke_last_run_failure" + labels + ",step=\"get\",reason=\"deadline\"}"], 1)
      << text;
  EXPECT_GT(found["s3_smoke_step_duration_seconds" + labels + ",step=\"put\"}"], 0) << text;
  for (const auto& [series, value] : found) {
    EXPECT_NE(series.find(labels), std::string::npos) << series;
  }
}

// The store's answer to the GET of the check's object NAME (demo/<n>.NAME.txt) with another
// checksum than the one the upload sent: it keeps the bytes, not the checksum.
std::optional<Answer> otherChecksum(MemoryStore& memory, const RecordedRequest& request,
                                    const std::string& name) {
  if (request.method != "GET" || !request.target.ends_with("." + name + ".txt")) {
    return std::nullopt;
  }
  Answer answer = memory.answer(request);
  answer.raw = std::regex_replace(answer.raw, std::regex("(x-amz-checksum-[a-z0-9]+: )[^\r]+"),
                                  "$1AAAAAA==", std::regex_constants::format_first_only);
  return answer;
}

// The checks of S3SMOKE_CHECKS, each a step of its own between list and delete: a run that passes
// them all, and runs that fail at one after passing the ones before it, or at update, which the
// consistency check makes read the overwrite back. Their lines and files are kept for the checks
// of the log's mtail program and of the files with promtool.
TEST(MetricsRuns, EachCheckIsAStepWithItsOwnSeries) {
  struct Case {
    std::string name;
    std::string checks;
    std::function<std::optional<Answer>(MemoryStore&, const RecordedRequest&)> fault;
    std::vector<std::string> completed;  // after the cycle's steps before failedStep (or to list)
    std::string failedStep;              // empty: the run succeeds, delete completes too
    std::string reason;
    std::string trace;  // how the failure line's trace begins: the log's mtail program reads it
  };
  const Case cases[] = {
      {"checks-passed",
       "all",
       nullptr,
       {"checksums", "trailer", "multipart", "presigned", "delete"},
       "",
       "",
       ""},
      // The presigned GET answers other bytes than the presigned PUT stored.
      {"check-read-back-mismatch",
       "all",
       [](MemoryStore&, const RecordedRequest& request) -> std::optional<Answer> {
         if (request.method != "GET" ||
             request.target.find("X-Amz-Signature=") == std::string::npos) {
           return std::nullopt;
         }
         return respond(
             200, "OK",
             {{"Content-Type", "text/plain"}, {"Last-Modified", "Sun, 20 Dec 2026 05:00:00 GMT"}},
             "not these bytes");
       },
       {"checksums", "trailer", "multipart"},
       "presigned",
       "read_back_mismatch",
       "presigned GET: read-back mismatch: want 256 bytes, got 15"},
      // The last of the three checksums and the signed trailer's come back other than sent.
      {"checksum-mismatch",
       "checksums",
       [](MemoryStore& memory, const RecordedRequest& request) {
         return otherChecksum(memory, request, "crc64nvme");
       },
       {},
       "checksums",
       "read_back_mismatch",
       "crc64nvme: the store returned x-amz-checksum-crc64nvme: AAAAAA==, the upload sent "},
      {"trailer-checksum-mismatch",
       "trailer",
       [](MemoryStore& memory, const RecordedRequest& request) {
         return otherChecksum(memory, request, "trailer-signed");
       },
       {},
       "trailer",
       "read_back_mismatch",
       "trailer-signed: the store returned x-amz-checksum-crc32: AAAAAA==, the upload sent "},
      // The store refuses the first upload with a text that mimics the tool's for another
      // checksum: only the failure's text, the store's, after what the check was doing.
      {"check-look-alike-checksum-text",
       "checksums",
       [](MemoryStore&, const RecordedRequest& request) -> std::optional<Answer> {
         if (!isObjectPut(request) || !request.target.ends_with(".crc32.txt")) return std::nullopt;
         return respond(
             400, "Bad Request", {{"Content-Type", "application/xml"}},
             "<Error><Code>InvalidRequest</Code><Message>crc32: the store returned "
             "x-amz-checksum-crc32: AAAAAA==, the upload sent yZRlqg==</Message></Error>");
       },
       {},
       "checksums",
       "store_error",
       "crc32 upload: crc32: the store returned x-amz-checksum-crc32: AAAAAA==, the upload sent "
       "yZRlqg=="},
      // The overwrite acknowledged but not kept: update reads the old object back.
      {"update-read-back-mismatch",
       "consistency",
       [](MemoryStore& memory, const RecordedRequest& request) -> std::optional<Answer> {
         const std::string key = request.target.substr(std::string("/crud-test/").size());
         if (!isObjectPut(request) || !memory.object("crud-test", key)) return std::nullopt;
         return respond(200, "OK", {{"ETag", "\"etag\""}});
       },
       {},
       "update",
       "read_back_mismatch",
       "read-back mismatch: want 140 bytes, got 256"},
      // A store without multipart uploads.
      {"check-not-implemented",
       "checksums,multipart",
       [](MemoryStore&, const RecordedRequest& request) -> std::optional<Answer> {
         if (request.method != "POST" || request.target.find("?uploads") == std::string::npos) {
           return std::nullopt;
         }
         return respond(501, "Not Implemented", {{"Content-Type", "application/xml"}},
                        "<Error><Code>NotImplemented</Code><Message>A header you provided implies "
                        "functionality that is not implemented.</Message></Error>");
       },
       {"checksums"},
       "multipart",
       "not_implemented",
       "create: A header you provided implies functionality that is not implemented."},
  };
  const std::vector<std::string> cycle = {"ensure_bucket", "put", "get", "update", "list"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CycleStore s;
    if (c.fault) {
      s.fault = [&s, &c](const RecordedRequest& request) { return c.fault(s.memory, request); };
    }
    Scratch scratch;
    EnvironmentVars environment = environmentFor(s.store.endpoint());
    environment.emplace_back("S3SMOKE_CHECKS", c.checks);
    BinaryRun run = runWithMetrics(environment, scratch.file());
    EXPECT_EQ(run.exitStatus, c.failedStep.empty() ? 0 : 1) << run.out;
    if (!c.failedStep.empty()) {
      const std::string line =
          "[APP_METRIC] ERROR s3." + c.failedStep + " failed bucket=crud-test | trace=" + c.trace;
      EXPECT_NE(run.out.find("\n" + line), std::string::npos) << run.out;
    }
    keepLines(c.name, run);
    keep(c.name, scratch.file());
    const std::string text = read(scratch.file()).value_or("");
    const std::string endpoint = "{endpoint=\"" + s.store.endpoint() + "\"";
    auto found = samples(text);
    auto failedInCycle = std::find(cycle.begin(), cycle.end(), c.failedStep);
    std::vector<std::string> steps(cycle.begin(), failedInCycle);
    steps.insert(steps.end(), c.completed.begin(), c.completed.end());
    for (const std::string& step : steps) {
      EXPECT_EQ(
          found.count("s3_smoke_step_duration_seconds" + endpoint + ",step=\"" + step + "\"}"), 1u)
          << step << "\n"
          << text;
    }
    if (c.failedStep.empty()) {
      EXPECT_EQ(found["s3_smoke_last_run_success" + endpoint + "}"], 1) << text;
    } else {
      EXPECT_EQ(found["s3_smoke_last_run_failure" + endpoint + ",step=\"" + c.failedStep +
                      "\",reason=\"" + c.reason + "\"}"],
                1)
          << text;
    }
    // The run's success, end, duration, and its last success or its failure: nothing else.
    EXPECT_EQ(found.size(), 4u + steps.size()) << text;
  }
}

// Run in an empty directory, where a relative name would land.
TEST(MetricsRuns, AnEmptyValueWritesNothing) {
  CycleStore s;
  Scratch scratch;
  char* before = ::getcwd(nullptr, 0);
  ASSERT_EQ(::chdir(scratch.dir.c_str()), 0);
  EnvironmentVars environment = environmentFor(s.store.endpoint());
  environment.emplace_back("S3SMOKE_METRICS_FILE", "");
  BinaryRun run = smoketest::runSmoke(environment);
  EXPECT_EQ(::chdir(before), 0);
  std::free(before);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(std::system(("test -z \"$(ls -A '" + scratch.dir + "')\"").c_str()), 0)
      << "something was written";
}

// The file cannot be written: one line on standard error says why; the lines on standard
// output and the exit status are those of the run, for a success and for a failure.
TEST(MetricsRuns, AFileThatCannotBeWrittenChangesNothingButOneErrorLine) {
  CycleStore s;
  smoketest::RefusingPort refusing;
  Scratch scratch;
  const std::string file = scratch.dir + "/missing/s3-smoke.prom";
  const std::string line = "s3-smoke: the metrics file " + file +
                           " was not written: cannot create a file in " + scratch.dir +
                           "/missing: No such file or directory\n";
  for (const EnvironmentVars& environment :
       {environmentFor(s.store.endpoint()), environmentFor(refusing.endpoint())}) {
    BinaryRun plain = smoketest::runSmoke(environment);
    BinaryRun run = runWithMetrics(environment, file);
    EXPECT_EQ(run.exitStatus, plain.exitStatus);
    EXPECT_EQ(std::regex_replace(run.out, std::regex(R"(\d+)"), "N"),
              std::regex_replace(plain.out, std::regex(R"(\d+)"), "N"));
    EXPECT_EQ(run.err, line);
  }
}

}  // namespace
