// The exporter served by the real HTTP library on loopback: its paths and answers, its limits and
// how it stands bad input (it keeps serving), and whole probes against the fake store.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "storage/test/exporter/exporter.h"
#include "storage/test/exporter/http_server.h"
#include "storage/test/exporter/process_metrics.h"
#include "tests/exporter/served_exporter.h"
#include "tests/support/cycle_store.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/test_pki.h"

namespace {

using namespace exportertest;

// Builds p0=1&p1=1& and so on. Each parameter ends in "&", so a caller can append "target=main"
// directly. The 40 parameters asked for below make 41 with the target, which comes last, so the
// request is turned down for the number of parameters and not for a missing target.
std::string manyParameters(int n) {
  std::string query;
  for (int i = 0; i < n; ++i) query += "p" + std::to_string(i) + "=1&";
  return query;
}

TEST(ExporterHttp, PathsMethodsAndQueries) {
  Served served(configOf({targetAt("main", "127.0.0.1:1")}));
  const struct {
    const char* name;
    // Either a bare request line, which the loop completes, or a whole request with its own
    // headers, blank line and body. A case must end its lines in CRLF, since the loop looks for
    // the blank line to tell the two forms apart.
    std::string request;
    int status;
    const char* body;
  } cases[] = {
      {"NoTarget", "GET /probe HTTP/1.1\r\n", 400,
       "the query names no target: /probe?target=NAME\n"},
      {"UnknownTarget", "GET /probe?target=%3Cevil%3E HTTP/1.1\r\n", 400,
       "unknown target: only the configuration's are probed\n"},
      {"BadEncoding", "GET /probe?target=%zz HTTP/1.1\r\n", 400,
       "the query is not properly percent-encoded\n"},
      {"TwoTargets", "GET /probe?target=main&target=main HTTP/1.1\r\n", 400,
       "the query names more than one target\n"},
      {"ManyParameters", "GET /probe?" + manyParameters(40) + "target=main HTTP/1.1\r\n", 400,
       "the query has too many parameters\n"},
      {"LongQuery", "GET /probe?target=" + std::string(3000, 'a') + " HTTP/1.1\r\n", 400,
       "the query is too long\n"},
      {"UnknownPath", "GET /probe/main HTTP/1.1\r\n", 404,
       "not found: the paths are /probe?target=NAME, /metrics and /\n"},
      {"Post", "POST /probe?target=main HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody", 405,
       "only GET and HEAD are served\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Connection connection(served.port());
    std::string request = c.request;
    // The first blank line ends the headers. The GET cases have none yet, so the extra headers and
    // the closing CRLF are appended. The POST case has one, and there the headers have to go in
    // before it.
    const std::size_t blank = request.find("\r\n\r\n");
    // Connection: close makes the server end the connection after its answer, which gives
    // readToEnd an end to read to.
    const std::string extra = "Host: 127.0.0.1\r\nConnection: close\r\n";
    if (blank == std::string::npos) {
      request += extra + "\r\n";
    } else {
      // The offset of 2 keeps the CRLF that ends the Content-Length line. The extra headers follow
      // it, and the second CRLF still closes the head, so the four bytes of "body" stay the body
      // that Content-Length: 4 announces.
      request.insert(blank + 2, extra);
    }
    connection.send(request);
    const Answer answer = parse(connection.readToEnd());
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
  }
  EXPECT_TRUE(served.lines().empty());  // no probe ran

  const Answer page = get(served.port(), "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(has(page.head, "Content-Type: text/html; charset=utf-8"));
  // The refused requests above named this target too, and they must not count as a probe of it:
  // the page still shows it as never probed.
  EXPECT_TRUE(has(page.body, "<td>main</td><td>127.0.0.1:1</td><td>not probed yet</td>"));
  const Answer metrics = get(served.port(), "/metrics");
  EXPECT_EQ(metrics.status, 200);
  EXPECT_TRUE(has(metrics.head, "Content-Type: text/plain; version=0.0.4; charset=utf-8"));
  EXPECT_TRUE(has(metrics.body, "s3_smoke_exporter_config_last_reload_successful 1\n"));
  // The newline in front ties the match to the start of a line, so that a HELP or TYPE line that
  // merely mentions the name does not satisfy it. The probe_success checks below do the same.
  EXPECT_TRUE(has(metrics.body, "\nprocess_open_fds "));
}

TEST(ExporterHttp, AProbeRunsTheWholeCycleAgainstTheStore) {
  fakestore::CycleStore store;
  store.memory.addBucket("crud-test");
  // The target gets its endpoint from the running store, so the store has to be constructed first.
  // Being declared first, it is also destroyed after the exporter that talks to it.
  Served served(configOf({targetAt("main", store.store.endpoint())}));
  const Answer answer = get(served.port(), "/probe?target=main");
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_TRUE(has(answer.head, "Content-Type: text/plain; version=0.0.4; charset=utf-8"));
  EXPECT_TRUE(has(answer.body, "\nprobe_success 1\n")) << answer.body;
  for (const char* step : {"ensure_bucket", "put", "get", "update", "list", "delete"}) {
    EXPECT_TRUE(
        has(answer.body, "s3_smoke_step_duration_seconds{step=\"" + std::string(step) + "\"} "))
        << step;
  }
  // The lookup and the bucket's check; one request for each other step but the last, which
  // deletes and then asks for the object.
  EXPECT_TRUE(has(answer.body, "s3_smoke_step_attempts{step=\"ensure_bucket\"} 2\n"));
  EXPECT_TRUE(has(answer.body, "s3_smoke_step_attempts{step=\"get\"} 1\n"));
  EXPECT_TRUE(has(answer.body, "s3_smoke_step_attempts{step=\"delete\"} 2\n"));
  // Looks for the bare family name, so a successful probe may not carry even the HELP or TYPE line
  // of the failure family.
  EXPECT_FALSE(has(answer.body, "s3_smoke_failure"));

  // The object was the probe's own, under its site, and it is gone.
  const auto requests = store.store.requests();
  // The sum of the attempts: 2 for ensure_bucket, 1 each for put, get, update and list, and 2 for
  // delete make 8. The put is therefore the third request, index 2. A further request in an
  // earlier step shifts that index.
  ASSERT_EQ(requests.size(), 8u);
  EXPECT_EQ(requests[2].method, "PUT");
  EXPECT_TRUE(requests[2].target.starts_with("/crud-test/demo/site-main/")) << requests[2].target;
  EXPECT_TRUE(requests[2].target.ends_with("-1.txt")) << requests[2].target;
  // "/crud-test/" is 11 characters long, so substr(11) leaves the object's key without the bucket,
  // the form in which the store's memory is asked for it.
  EXPECT_FALSE(store.memory.object("crud-test", requests[2].target.substr(11)));

  const auto lines = served.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("probe target=main success=1 duration_seconds=")) << lines[0];
  EXPECT_FALSE(has(lines[0], "secret"));

  const Answer page = get(served.port(), "/");
  EXPECT_TRUE(has(page.body, "<td class=\"ok\">success</td>")) << page.body;
  const Answer metrics = get(served.port(), "/metrics");
  EXPECT_TRUE(
      has(metrics.body, "s3_smoke_exporter_probes_total{target=\"main\",result=\"success\"} 1\n"));
}

// What `promtool check metrics` finds in text (lint included), with its status when it fails.
std::string promtoolFindings(const std::string& text) {
  // popen opens a pipe in one direction only, and "r" takes promtool's output. The text therefore
  // reaches promtool through a file that the shell redirects to its input.
  const std::string path = ::testing::TempDir() + "exporter-answer.prom";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before promtool reads it.
  std::ofstream(path) << text;
  FILE* pipe = ::popen(("promtool check metrics < '" + path + "' 2>&1").c_str(), "r");
  std::string findings;
  char buffer[512];
  while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) findings += buffer;
  // pclose gives the wait status and not the plain exit code, so an exit code of 1 usually shows
  // as 256. If popen failed, -1 stands in, so that a promtool that could not be started never
  // looks like an empty list of findings.
  const int status = pipe != nullptr ? ::pclose(pipe) : -1;
  std::remove(path.c_str());
  if (status != 0) findings += "(status " + std::to_string(status) + ")";
  return findings;
}

TEST(ExporterHttp, ATlsTargetTrustsItsCaFileAndNoOtherCertificate) {
  const testpki::Authority authority("exporter test CA");
  const testpki::Identity identity = authority.issue(testpki::loopbackProfile());
  fakestore::CycleStore store(fakestore::TlsIdentity{identity.certificatePem, identity.keyPem});
  store.memory.addBucket("crud-test");
  const std::string caFile = ::testing::TempDir() + "exporter-ca.pem";
  std::ofstream(caFile) << authority.certificatePem();
  const std::string otherCa = ::testing::TempDir() + "exporter-other-ca.pem";
  // The other authority lives for this statement only. Just its certificate is needed, as a
  // well-formed CA that did not issue the store's certificate.
  std::ofstream(otherCa) << testpki::Authority("another CA").certificatePem();

  // Both targets have the same endpoint and TLS setting, and differ in name and CA file. A
  // different outcome therefore comes from the trust in the certificate and not from the
  // connection.
  exporter::TargetConfig trusted = targetAt("trusted", store.store.endpoint());
  trusted.tls = true;
  trusted.caFile = caFile;
  exporter::TargetConfig stranger = targetAt("stranger", store.store.endpoint());
  stranger.tls = true;
  stranger.caFile = otherCa;
  Served served(configOf({trusted, stranger}));
  const Answer ok = get(served.port(), "/probe?target=trusted");
  EXPECT_TRUE(has(ok.body, "\nprobe_success 1\n")) << ok.body;
  const Answer refused = get(served.port(), "/probe?target=stranger");
  // The handshake precedes the first request, so a refused certificate shows up in the first step,
  // and with the reason "tls" instead of a general connection failure.
  EXPECT_TRUE(has(refused.body, "s3_smoke_failure{step=\"ensure_bucket\",reason=\"tls\"} 1\n"))
      << refused.body;
  std::remove(caFile.c_str());
  std::remove(otherCa.c_str());
}

TEST(ExporterHttp, EveryAnswerPassesPromtool) {
  if (std::system("command -v promtool >/dev/null") != 0) {
    GTEST_SKIP() << "promtool is missing (Debian's package prometheus)";
  }
  fakestore::CycleStore store;
  store.memory.addBucket("crud-test");
  // One target succeeds and one fails, so promtool sees both shapes of a probe's answer. /metrics
  // is asked for last, when both results have been counted.
  Served served(
      configOf({targetAt("main", store.store.endpoint()), targetAt("refused", "127.0.0.1:1")}));
  for (const char* target : {"/probe?target=main", "/probe?target=refused", "/metrics"}) {
    SCOPED_TRACE(target);
    const Answer answer = get(served.port(), target);
    ASSERT_EQ(answer.status, 200);
    // An empty string means that promtool printed nothing and also ended with status 0, since
    // promtoolFindings adds any other status to the text.
    EXPECT_EQ(promtoolFindings(answer.body), "");
  }
}

TEST(ExporterHttp, AFailedProbeAnswersWithItsStepAndReason) {
  fakestore::CycleStore store;
  // The fault sees each request before the store's normal handling: an answer returned here
  // replaces the store's own, and nullopt lets the store answer. Only the read of the object is
  // falsified, so the steps before it pass and the failure belongs to get.
  store.fault = [](const fakestore::RecordedRequest& request) -> std::optional<fakestore::Answer> {
    if (request.method == "GET" && request.target.find("/demo/") != std::string::npos) {
      return fakestore::respond(200, "OK", {{"Last-Modified", "Sun, 20 Dec 2026 05:00:00 GMT"}},
                                "not what was stored");
    }
    return std::nullopt;
  };
  Served served(configOf({targetAt("main", store.store.endpoint())}));
  const Answer answer = get(served.port(), "/probe?target=main");
  // A failed probe is still a 200: the failure is in the samples, where the scraper can read it.
  // Codes such as 400 and 503 are for requests that ran no probe.
  ASSERT_EQ(answer.status, 200);
  EXPECT_TRUE(has(answer.body, "\nprobe_success 0\n"));
  EXPECT_TRUE(has(answer.body, "s3_smoke_failure{step=\"get\",reason=\"read_back_mismatch\"} 1\n"))
      << answer.body;
  ASSERT_EQ(served.lines().size(), 1u);
  EXPECT_TRUE(served.lines()[0].starts_with(
      "probe target=main success=0 step=get reason=read_back_mismatch duration_seconds="));
}

TEST(ExporterHttp, AProbeEndsWithinTheScrapeTimeoutLessTheOffset) {
  fakestore::FakeStore silent;
  // The store takes requests and never answers them, so nothing but the probe's own deadline can
  // end the wait.
  silent.setFallback([](const fakestore::RecordedRequest&) {
    fakestore::Answer never;
    never.noAnswer = true;
    return never;
  });
  Served served(configOf({targetAt("stalled", silent.endpoint())}));
  const auto start = Clock::now();
  const Answer answer =
      get(served.port(), "/probe?target=stalled", "X-Prometheus-Scrape-Timeout-Seconds: 1.5\r\n");
  const auto took = Clock::now() - start;
  EXPECT_EQ(answer.status, 200);
  EXPECT_TRUE(has(answer.body, "s3_smoke_failure{step=\"ensure_bucket\",reason=\"deadline\"} 1\n"))
      << answer.body;
  // The deadline is the 1.5 s of the header less the offset, about 1 s. The lower bound shows that
  // the probe used its time and did not fail early for another reason; the upper one shows that
  // the offset was taken off.
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 1500ms);  // before the scraper gives up
  // Locals are destroyed in reverse order, so the exporter would go before the store. Stopping the
  // store here ends it, with the request it left unanswered, while the exporter is still alive.
  silent.stop();
}

TEST(ExporterHttp, RetriesStopAtTheDeadline) {
  // The bucket check is refused slowly, again and again: without the deadline its ten attempts
  // would take seconds.
  fakestore::CycleStore store;
  store.memory.addBucket("crud-test");
  store.fault = [](const fakestore::RecordedRequest& request) -> std::optional<fakestore::Answer> {
    // Only the bucket check is a HEAD, so the lookup before it is answered normally and the
    // retries fall on the check alone.
    if (request.method != "HEAD") return std::nullopt;
    fakestore::Answer busy = fakestore::respond(503, "Service Unavailable");
    // Ten attempts of 300 ms take 3 s even without pauses between them, twice the scrape timeout.
    // Only a deadline that also stops the retries can meet the bound below.
    busy.delay = 300ms;
    return busy;
  };
  Served served(configOf({targetAt("busy", store.store.endpoint())}));
  const auto start = Clock::now();
  const Answer answer =
      get(served.port(), "/probe?target=busy", "X-Prometheus-Scrape-Timeout-Seconds: 1.5\r\n");
  EXPECT_LT(Clock::now() - start, 1500ms);
  EXPECT_TRUE(has(answer.body, "s3_smoke_failure{step=\"ensure_bucket\",reason=\"deadline\"} 1\n"))
      << answer.body;
  // The lookup and the checks sent within the second: far fewer than ten.
  EXPECT_LE(store.store.requests().size(), 5u);
}

TEST(ExporterHttp, ProbesBeyondTheLimitGet503AtOnceAndOneTargetsNeverOverlap) {
  fakestore::CycleStore slow;
  std::atomic<int> inFlight{0};
  std::atomic<int> mostInFlight{0};
  slow.fault = [&](const fakestore::RecordedRequest&) -> std::optional<fakestore::Answer> {
    const int now = ++inFlight;
    int most = mostInFlight.load();
    // Raises the maximum without a lock. When the exchange fails, it loads the current value into
    // most, so the loop ends once this thread has stored its count or another has stored one at
    // least as high. With most at 1 and now at 2, it stores 2.
    while (now > most && !mostInFlight.compare_exchange_weak(most, now)) {
    }
    // Each request stays in flight for 20 ms, long enough for overlapping probes to meet here and
    // push the maximum above 1.
    std::this_thread::sleep_for(20ms);
    // Counted down before the store answers, so a probe's next request cannot overlap its own
    // previous one in the count. Anything above 1 then means two probes at once.
    --inFlight;
    return std::nullopt;
  };
  Served served(
      configOf({targetAt("a", slow.store.endpoint()), targetAt("b", slow.store.endpoint())}),
      exporter::ExporterOptions{.maxConcurrentProbes = 2});
  std::vector<std::thread> probes;
  std::vector<Answer> answers(2);
  for (int i = 0; i < 2; ++i) {
    // i is captured by value because the loop changes it while the thread runs. The vector already
    // has its two elements, so each thread writes to its own and nothing is reallocated.
    probes.emplace_back([&, i] { answers[i] = get(served.port(), "/probe?target=a"); });
  }
  // Both probes of "a" hold a slot while they run or wait: a third probe finds none.
  slow.store.waitForRequests(2);
  const auto start = Clock::now();
  // No probe of "b" is running, so the rule of one probe at a time for a target cannot hold this
  // one up. Only the limit over all targets can refuse it.
  const Answer refused = get(served.port(), "/probe?target=b");
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, "too many probes at once: try again later\n");
  EXPECT_LT(Clock::now() - start, 500ms);
  // The answers are read only after the joins, which make the threads' writes visible here.
  for (std::thread& probe : probes) probe.join();
  for (const Answer& answer : answers) EXPECT_TRUE(has(answer.body, "\nprobe_success 1\n"));
  EXPECT_EQ(mostInFlight.load(), 1);  // the second probe of "a" waited for the first

  // The keys differ by the sequence, and one probe's requests all come before the other's.
  std::vector<std::string> keys;
  for (const auto& request : slow.store.requests()) {
    // Requests without an object's path, such as the bucket check, name no key and say nothing
    // about which probe sent them, so they are left out.
    const std::size_t at = request.target.find("/demo/site-a/");
    if (at == std::string::npos) continue;
    // Cuts off a query string. Without a '?', find gives npos and the length becomes huge, which
    // substr limits to the rest of the target.
    const std::string key = request.target.substr(at, request.target.find('?') - at);
    // Adds a key only when it differs from the one before. Requests in the order A A B B give two
    // entries, while the mixed order A B A gives three, so a size of 2 shows that the probes did
    // not interleave.
    if (keys.empty() || keys.back() != key) keys.push_back(key);
  }
  ASSERT_EQ(keys.size(), 2u);
  // Either thread may have reached the exporter first, so the order of the sequence numbers is
  // open; only their being different is fixed.
  EXPECT_TRUE(keys[0].ends_with("-1.txt") || keys[0].ends_with("-2.txt"));
  EXPECT_NE(keys[0], keys[1]);
}

TEST(ExporterHttp, OversizedRequestsAreRefusedAndTheExporterKeepsServing) {
  Served served(configOf({targetAt("main", "127.0.0.1:1")}));
  {
    Connection huge(served.port());
    huge.send("GET /probe?target=" + std::string(100'000, 'a') +
              " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    const Answer answer = parse(huge.readToEnd());
    // A server that closes while the client is still sending can reset the connection, and the
    // answer is then lost. A closed connection therefore counts as a refusal, as does either
    // status.
    EXPECT_TRUE(answer.status == 414 || answer.status == 431 || huge.closedByPeer) << answer.head;
    EXPECT_NE(answer.status, 200);
  }
  {
    Connection headers(served.port());
    // The request line is short here, so what is refused is the size of the header and not that of
    // the path.
    headers.send("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: " +
                 std::string(20'000, 'x') + "\r\nConnection: close\r\n\r\n");
    const Answer answer = parse(headers.readToEnd());
    EXPECT_NE(answer.status, 200);
    EXPECT_TRUE(answer.status == 431 || headers.closedByPeer) << answer.head;
  }
  EXPECT_EQ(get(served.port(), "/metrics").status, 200);
}

TEST(ExporterHttp, IdleAndSurplusConnectionsAreClosedAndTheExporterKeepsServing) {
  Served served(configOf({targetAt("main", "127.0.0.1:1")}), {},
                exporter::ServerLimits{.connections = 4, .idleTimeout = 1s});
  // Slow clients: three connections that send half a request and then nothing.
  std::vector<std::unique_ptr<Connection>> slow;
  for (int i = 0; i < 3; ++i) {
    slow.push_back(std::make_unique<Connection>(served.port()));
    // The request breaks off inside the Host line. Without the blank line the server has to keep
    // waiting, so each of these connections holds its place until the idle timeout.
    slow.back()->send("GET /metrics HTTP/1.1\r\nHost: 12");
  }
  EXPECT_EQ(get(served.port(), "/metrics").status, 200);  // the fourth connection
  // A fifth while four are open is closed without an answer.
  slow.push_back(std::make_unique<Connection>(served.port()));
  {
    Connection surplus(served.port());
    EXPECT_EQ(surplus.readToEnd(3s), "");
    EXPECT_TRUE(surplus.closedByPeer);
  }
  // Destroys the fourth connection, which sent nothing, and leaves the three with half a request
  // for the idle check.
  slow.pop_back();
  // The idle ones are closed after the idle time; then a client is served again.
  const auto start = Clock::now();
  for (auto& connection : slow) {
    // What the server may send before it closes is ignored: only the close counts. The idle times
    // run side by side, so waiting for the connections in turn does not add them up.
    connection->readToEnd(5s);
    EXPECT_TRUE(connection->closedByPeer);
  }
  EXPECT_LT(Clock::now() - start, 4s);
  // The server frees a closed connection's place in its own thread, a moment after the close that
  // the client sees: a new client is served once it has, within a bound.
  int status = 0;
  // Ends at the first 200 or after 3 s. A connection turned away while the places are still taken
  // gives another status, and the next try follows 20 ms later.
  for (const auto until = Clock::now() + 3s; status != 200 && Clock::now() < until;) {
    status = get(served.port(), "/metrics").status;
    if (status != 200) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(status, 200);
}

TEST(ExporterHttp, AReloadThatFailsKeepsTheConfigurationInUse) {
  Served served(configOf({targetAt("old", "127.0.0.1:1")}));
  // reload takes the outcome of loading a configuration, so an error stands for a file that could
  // not be used. The test can thus play a bad reload without a file.
  served.app->reload(objectstore::Error::plain("exporter.yml:3: targets[0].name: is given twice"));
  EXPECT_EQ(served.lines().back(),
            "reload failed, the configuration in use stays: exporter.yml:3: targets[0].name: is "
            "given twice");
  Answer metrics = get(served.port(), "/metrics");
  EXPECT_TRUE(has(metrics.body, "s3_smoke_exporter_config_last_reload_successful 0\n"));
  EXPECT_TRUE(has(metrics.body, "s3_smoke_exporter_config_reloads_total{result=\"failure\"} 1\n"));
  EXPECT_TRUE(has(get(served.port(), "/").body, "<td>old</td>"));

  served.app->reload(configOf({targetAt("new", "127.0.0.1:1")}));
  EXPECT_EQ(served.lines().back(), "reloaded the configuration: 1 targets");
  metrics = get(served.port(), "/metrics");
  EXPECT_TRUE(has(metrics.body, "s3_smoke_exporter_config_last_reload_successful 1\n"));
  // The new configuration replaces the old one as a whole: a name that is no longer in it is
  // refused like any unknown target, with no probe run.
  EXPECT_EQ(get(served.port(), "/probe?target=old").status, 400);
  EXPECT_TRUE(has(get(served.port(), "/").body, "<td>new</td>"));
}

}  // namespace
