// HTTPS against the fake store behind TLS, with certificates made for the test: the exact bytes
// inside TLS, one handshake per run, the trust anchors and their order, each bad certificate, a
// plain-HTTP port, a handshake that never completes, and the start-up checks.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>

#include "storage/test/objectstore/retry.h"
#include "storage/test/objectstore/signer.h"
#include "storage/test/objectstore/user_agent.h"
#include "tests/support/cycle_store.h"
#include "tests/support/fake_store.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/run_binary.h"
#include "tests/support/store_client.h"
#include "tests/support/test_pki.h"

namespace {

namespace fs = std::filesystem;
using fakestore::CycleStore;
using fakestore::FakeStore;
using fakestore::respond;
using fakestore::TlsIdentity;
using smoketest::BinaryRun;
using smoketest::EnvironmentVars;
using smoketest::LoopbackAcceptor;
using std::chrono::milliseconds;

// Opens each failure line the tests below expect on standard output; they compare standard error
// separately, where it must stay empty.
constexpr const char* kFailure = "[APP_METRIC] ERROR ";

// Leaves the identity's maxVersion at its default. The test that needs an outdated store sets that
// field afterwards.
TlsIdentity identityOf(const testpki::Identity& identity) {
  return {identity.certificatePem, identity.keyPem};
}

// The run's CA, another CA the run does not trust, and their files: a PEM file each, and a
// hashed directory holding the run's CA. Removed at the end.
struct Pki {
  testpki::Authority authority{"s3-smoke test CA"};
  testpki::Authority stranger{"s3-smoke other CA"};
  fs::path root;
  std::string caFile, strangerFile, caDirectory;

  // mkdtemp writes the generated name over the X's, so it needs a buffer it may change; a
  // temporary's c_str() would not do.
  Pki() {
    std::string pattern = (fs::temp_directory_path() / "s3smoke-tls-XXXXXX").string();
    root = mkdtemp(pattern.data());
    caFile = write("ca.pem", authority.certificatePem());
    strangerFile = write("other-ca.pem", stranger.certificatePem());
    // Must come before the write into certs/, since opening an output stream does not create
    // directories.
    fs::create_directory(root / "certs");
    caDirectory = (root / "certs").string();
    // OpenSSL finds a CA in a directory by a file name derived from the hash of its subject. Under
    // a plain name such as ca.pem the certificate would not be found there.
    write("certs/" + authority.hashedFileName(), authority.certificatePem());
  }
  // The paths handed to a run are good only while this object lives, so each test declares its Pki
  // first and keeps it to the end.
  ~Pki() { fs::remove_all(root); }

  // The stream is a temporary that is flushed and closed at the end of its statement, so the file
  // is complete when its path is returned.
  std::string write(const std::string& name, const std::string& text) {
    std::ofstream(root / name) << text;
    return (root / name).string();
  }
  TlsIdentity good() const { return identityOf(authority.issue(testpki::loopbackProfile())); }
};

// A run over TLS against endpoint, with the machine's trust variables replaced by `anchors`.
EnvironmentVars tlsRun(const std::string& endpoint, EnvironmentVars anchors) {
  // Starts from the plain-HTTP environment, turns TLS on and appends the caller's variables.
  // Despite the parameter's name these need not be trust anchors: tests also pass proxy settings
  // and a metrics file this way.
  EnvironmentVars environment = smoketest::environmentFor(endpoint);
  environment.emplace_back("S3SMOKE_TLS", "1");
  for (auto& variable : anchors) environment.push_back(std::move(variable));
  return environment;
}

// The whole standard output of a run that fails at its first request, the bucket's location
// lookup. Tests compare it for equality, so any further line, such as a latency metric, fails
// them.
std::string lookupFailure(const std::string& endpoint, const std::string& cause) {
  return std::string(kFailure) + "s3.ensure_bucket failed bucket=crud-test | trace=Get \"https://" +
         endpoint + "/crud-test/?location=\": " + cause + "\n";
}

// Latencies differ from run to run. Replacing just the digits, so that "latency_ms=12 ms" becomes
// "latency_ms=N ms", leaves the names and the order of the lines to be compared.
std::string withoutLatencies(const std::string& out) {
  return std::regex_replace(out, std::regex(R"(latency_ms=\d+ ms)"), "latency_ms=N ms");
}

// The closing line must be the very end of the output, so a run that prints anything after it does
// not count as complete, even with exit status 0.
bool completeRun(const BinaryRun& run) {
  return run.exitStatus == 0 && run.err.empty() &&
         run.out.ends_with("deleted and verified gone \u2014 CRUD cycle complete\n");
}

TEST(Tls, AWholeCycleRunsOverOneConnectionAndOneHandshake) {
  Pki pki;
  CycleStore cycle(pki.good());
  BinaryRun run =
      smoketest::runSmoke(tlsRun(cycle.store.endpoint(), {{"AWS_CA_BUNDLE", pki.caFile}}));
  EXPECT_TRUE(completeRun(run)) << run.out << run.err;
  // One connection and one handshake for all the requests of the cycle show that the client keeps
  // the connection open between steps.
  EXPECT_EQ(cycle.store.connectionsAccepted(), 1);
  EXPECT_EQ(cycle.store.handshakesCompleted(), 1);
  // The plain-HTTP lines, unchanged.
  EXPECT_NE(withoutLatencies(run.out).find("[SERVICE_METRIC] s3.ensure_bucket.latency_ms=N ms\n"
                                           "[SERVICE_METRIC] s3.put.latency_ms=N ms\ncreated "),
            std::string::npos);
}

TEST(Tls, RequestsInsideTlsAreTheExactBytesOfPlainHttp) {
  Pki pki;
  FakeStore store(pki.good());
  // Answers are queued in the order of the requests that bucketExists sends: the location lookup,
  // which names a region, and then the HEAD on the bucket.
  store.enqueue(respond(200, "OK", {},
                        "<LocationConstraint xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
                        "eu-central-1</LocationConstraint>"));
  store.enqueue(respond(200, "OK"));
  smoketest::StoreClient fixture;
  fixture.tls = objectstore::TrustAnchors{.caFile = pki.caFile};
  auto exists = fixture.connect(store.endpoint()).bucketExists("crud-test");
  ASSERT_TRUE(exists) << exists.error().text();

  auto requests = store.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Rebuilds the request head byte for byte, including the order of the headers. The Authorization
  // value is copied from the request itself, so this comparison proves its place in the head but
  // not its content.
  auto raw = [&](const std::string& line, const fakestore::RecordedRequest& request) {
    return line + "\r\nHost: " + store.endpoint() +
           "\r\nUser-Agent: " + std::string(objectstore::kUserAgent) +
           "\r\nX-Amz-Content-Sha256: " + std::string(objectstore::kEmptyPayloadSha256) +
           "\r\nX-Amz-Date: 20261220T050000Z\r\nAuthorization: " + request.header("Authorization") +
           "\r\n\r\n";
  };
  EXPECT_EQ(requests[0].raw, raw("GET /crud-test/?location= HTTP/1.1", requests[0]));
  EXPECT_EQ(requests[1].raw, raw("HEAD /crud-test/ HTTP/1.1", requests[1]));
  // The region from the first answer must appear in the credential scope of the second request's
  // signature, which shows that the lookup result is used for signing.
  EXPECT_NE(requests[1].header("Authorization").find("/eu-central-1/s3/aws4_request"),
            std::string::npos);
  EXPECT_EQ(requests[1].connection, 1);
  EXPECT_EQ(store.handshakesCompleted(), 1);
}

// The anchors are read when the client is made, not at the first handshake: a bundle of many
// certificates is decoded at start-up, outside the first step's latency.
TEST(Tls, TrustAnchorsAreReadAtCreation) {
  Pki pki;
  FakeStore store(pki.good());
  store.enqueue(respond(200, "OK", {}, "<LocationConstraint/>"));
  store.enqueue(respond(200, "OK"));
  smoketest::StoreClient fixture;
  const std::string copy = pki.write("copy.pem", pki.authority.certificatePem());
  fixture.tls = objectstore::TrustAnchors{.caFile = copy};
  // The client is made here, before the file is removed. The request that follows can pass
  // verification only if the certificate is already in memory.
  objectstore::Client& client = fixture.connect(store.endpoint());
  fs::remove(copy);
  auto exists = client.bucketExists("crud-test");
  ASSERT_TRUE(exists) << exists.error().text();
  EXPECT_TRUE(*exists);
}

TEST(Tls, TrustAnchorsComeFromTheBundleElseTheFileOrDirectoryElseTheSystemStore) {
  Pki pki;
  CycleStore cycle(pki.good());
  const std::string endpoint = cycle.store.endpoint();
  // The rows share one store and so one endpoint, which is why a single expected text serves each
  // row that must fail.
  const std::string unknownIssuer = lookupFailure(
      endpoint, "TLS: certificate verification failed: unable to get local issuer certificate");
  struct Case {
    const char* name;
    EnvironmentVars anchors;
    bool trusted;
  };
  // The row with all three variables points the bundle at the other CA and the rest at the right
  // one. Its failure shows that a bundle shuts out the file and the directory. File and directory
  // are combined instead: the right CA in either is enough.
  const Case cases[] = {
      {"bundle", {{"AWS_CA_BUNDLE", pki.caFile}}, true},
      {"bundle over file and directory",
       {{"AWS_CA_BUNDLE", pki.strangerFile},
        {"SSL_CERT_FILE", pki.caFile},
        {"SSL_CERT_DIR", pki.caDirectory}},
       false},
      {"file", {{"SSL_CERT_FILE", pki.caFile}}, true},
      {"directory", {{"SSL_CERT_DIR", pki.caDirectory}}, true},
      {"directory beside a file of another CA",
       {{"SSL_CERT_FILE", pki.strangerFile}, {"SSL_CERT_DIR", pki.caDirectory}},
       true},
      {"a file of another CA", {{"SSL_CERT_FILE", pki.strangerFile}}, false},
      // A private CA beside the system's, with no combined bundle.
      {"a private CA's file beside the system's directory",
       {{"SSL_CERT_FILE", pki.caFile}, {"SSL_CERT_DIR", "/etc/ssl/certs"}},
       true},
      {"empty bundle value: the next in order",
       {{"AWS_CA_BUNDLE", ""}, {"SSL_CERT_FILE", pki.caFile}},
       true},
      {"none: the system store", {}, false},
      {"curl's and requests' variables are not read",
       {{"CURL_CA_BUNDLE", pki.caFile}, {"REQUESTS_CA_BUNDLE", pki.caFile}},
       false},
  };
  // Failing rows stop in the handshake and send the store no request, so they cannot disturb the
  // state that later rows meet.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BinaryRun run = smoketest::runSmoke(tlsRun(endpoint, c.anchors));
    if (c.trusted) {
      EXPECT_TRUE(completeRun(run)) << run.out << run.err;
    } else {
      EXPECT_EQ(run.out, unknownIssuer);
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(run.exitStatus, 1);
    }
  }
}

TEST(Tls, EachBadCertificateEndsTheRunAtOnceWithItsReason) {
  Pki pki;
  // The limits are offsets from the present: -48 h to -24 h is a window that closed a day ago, and
  // 24 h to 48 h below is one that opens tomorrow. Everything else stays as in the good
  // certificate, so the dates alone decide.
  testpki::CertificateProfile expired = testpki::loopbackProfile();
  expired.notBefore = std::chrono::hours(-48);
  expired.notAfter = std::chrono::hours(-24);
  testpki::CertificateProfile notYetValid = testpki::loopbackProfile();
  notYetValid.notBefore = std::chrono::hours(24);
  notYetValid.notAfter = std::chrono::hours(48);
  struct Case {
    const char* name;
    testpki::Identity identity;
    std::string reason;
  };
  const Case cases[] = {
      {"unknown issuer", pki.stranger.issue(testpki::loopbackProfile()),
       "unable to get local issuer certificate"},
      {"self-signed", testpki::selfSigned(testpki::loopbackProfile()), "self-signed certificate"},
      {"expired", pki.authority.issue(expired), "certificate has expired"},
      {"not yet valid", pki.authority.issue(notYetValid), "certificate is not yet valid"},
      {"another name", pki.authority.issue({.names = {"wrong-host.invalid"}}),
       "certificate is not valid for 127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own store, so the connection count below starts at zero.
    FakeStore store(identityOf(c.identity));
    BinaryRun run = smoketest::runSmoke(tlsRun(store.endpoint(), {{"AWS_CA_BUNDLE", pki.caFile}}));
    EXPECT_EQ(run.out,
              lookupFailure(store.endpoint(), "TLS: certificate verification failed: " + c.reason));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 1);
    // One connection means that the failure was not retried, and the empty request list means that
    // no HTTP bytes, and so no signature, went to a peer that failed verification.
    EXPECT_EQ(store.connectionsAccepted(), 1);
    EXPECT_TRUE(store.requests().empty());
  }
}

TEST(Tls, ACertificateThatTurnsBadMidRunIsNotRetried) {
  Pki pki;
  CycleStore cycle(pki.good());
  // The bucket exists beforehand, so the lookup succeeds and the run goes on to the HEAD request,
  // the one that must meet the bad certificate.
  cycle.memory.addBucket("crud-test");
  // The lookup is answered and its connection closed; the next connection meets an expired
  // certificate. The retry loop gives the bucket check one attempt, and no pause.
  testpki::CertificateProfile expired = testpki::loopbackProfile();
  expired.notBefore = std::chrono::hours(-48);
  expired.notAfter = std::chrono::hours(-24);
  const TlsIdentity bad = identityOf(pki.authority.issue(expired));
  // Returning nullopt leaves a request to the store's usual handling; the lookup alone is caught.
  // Its connection has finished its handshake, so the new identity takes effect with the next one.
  // Closing after the answer forces that next connection: otherwise the HEAD would reuse the open
  // one and the expired certificate would never be shown.
  cycle.fault = [&](const fakestore::RecordedRequest& request) -> std::optional<fakestore::Answer> {
    if (request.target != "/crud-test/?location=") return std::nullopt;
    cycle.store.setTlsIdentity(bad);
    fakestore::Answer answer = cycle.memory.answer(request);
    answer.closeAfterAnswer = true;
    return answer;
  };
  const std::string metrics = (pki.root / "s3-smoke.prom").string();
  BinaryRun run = smoketest::runSmoke(tlsRun(
      cycle.store.endpoint(), {{"AWS_CA_BUNDLE", pki.caFile}, {"S3SMOKE_METRICS_FILE", metrics}}));
  std::ifstream file(metrics);
  const std::string written((std::istreambuf_iterator<char>(file)), {});
  // The metrics file must count the failure once, under the step that failed and with the reason
  // tls.
  EXPECT_NE(written.find(",step=\"ensure_bucket\",reason=\"tls\"} 1\n"), std::string::npos)
      << written;
  EXPECT_EQ(run.out, std::string(kFailure) +
                         "s3.ensure_bucket failed bucket=crud-test | trace=Head \"https://" +
                         cycle.store.endpoint() +
                         "/crud-test/\": TLS: certificate verification failed: certificate has "
                         "expired\n");
  EXPECT_EQ(run.exitStatus, 1);
  // Two connections and one completed handshake: the lookup's, and the one that ended at the
  // expired certificate. A retry would have shown up as a third connection.
  EXPECT_EQ(cycle.store.connectionsAccepted(), 2);
  EXPECT_EQ(cycle.store.handshakesCompleted(), 1);
}

// A plain-HTTP port: it answers whatever arrives, the TLS handshake's first bytes included, with
// a 400 and closes, as a store's HTTP port does.
class PlainHttpPort {
 public:
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(acceptor_.port()); }
  int connections() const { return connections_; }

 private:
  // Reads before it answers, and not just to wait: closing a socket with unread bytes can send a
  // reset, which could cost the client the reply. The wait is bounded at 2 s, so a silent client
  // cannot hold the handler.
  void answer(int client) {
    ++connections_;
    char buffer[4096];
    pollfd in{client, POLLIN, 0};
    if (poll(&in, 1, 2000) == 1 && recv(client, buffer, sizeof buffer, 0) > 0) {
      constexpr std::string_view reply =
          "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      // MSG_NOSIGNAL turns a write to a closed connection into an error return; by default it
      // would raise SIGPIPE and end the test process.
      send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
    close(client);
  }

  std::atomic<int> connections_{0};
  // Declared after the counter because its handler uses it. Members are built in order and
  // destroyed in reverse, so the counter exists before the first connection and outlives the
  // acceptor.
  LoopbackAcceptor acceptor_{[this](int client, const std::atomic<bool>&) { answer(client); }};
};

TEST(Tls, APlainHttpPortEndsTheRunAtOnceAndSaysHowToFixIt) {
  Pki pki;
  PlainHttpPort port;
  BinaryRun run = smoketest::runSmoke(tlsRun(port.endpoint(), {{"AWS_CA_BUNDLE", pki.caFile}}));
  EXPECT_EQ(run.out,
            lookupFailure(port.endpoint(),
                          "TLS: the store answered the TLS handshake in plain HTTP: this port "
                          "speaks HTTP, not HTTPS; leave S3SMOKE_TLS unset, or use the store's "
                          "HTTPS port"));
  EXPECT_EQ(run.exitStatus, 1);
  // A single connection: the run takes this answer as final and does not retry it.
  EXPECT_EQ(port.connections(), 1);
}

// The other way round: a TLS port addressed with plain HTTP closes the connection on the request,
// which the first request reports as closed.
TEST(Tls, ATlsPortAddressedWithoutTlsReadsAsAClosedConnection) {
  Pki pki;
  FakeStore store(pki.good());
  // Takes the environment as it is, without tlsRun, so S3SMOKE_TLS is not added and the URL in the
  // expected text begins with http.
  BinaryRun run = smoketest::runSmoke(smoketest::environmentFor(store.endpoint()));
  const std::string url = "http://" + store.endpoint() + "/crud-test/?location=";
  EXPECT_EQ(run.out, std::string(kFailure) +
                         "s3.ensure_bucket failed bucket=crud-test | trace=Get \"" + url +
                         "\": Connection closed by foreign host " + url + ". Retry again.\n");
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(store.handshakesCompleted(), 0);
}

// A CONNECT proxy on loopback: it records each CONNECT request head and tunnels every one to the
// fake store's port, whatever host it names, or refuses every tunnel with a 403.
class TunnelProxy {
 public:
  TunnelProxy(std::uint16_t target, bool refuse) : target_(target), refuse_(refuse) {}
  // The proxy itself is addressed in plain HTTP; TLS begins inside the tunnel, between the client
  // and the store.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.port()); }
  // Returns a copy made under the lock, so the caller can read it while a handler adds another
  // head.
  std::vector<std::string> connectHeads() {
    std::lock_guard lock(mutex_);
    return heads_;
  }

 private:
  void tunnel(int client, const std::atomic<bool>& stopping) {
    std::string head;
    char buffer[16384];
    // A request head may arrive in pieces, so bytes are collected until the blank line that ends
    // it. A pause of 2 s, a close or an error ends the wait, and whatever came by then is
    // recorded.
    while (head.find("\r\n\r\n") == std::string::npos) {
      pollfd in{client, POLLIN, 0};
      if (poll(&in, 1, 2000) != 1) break;
      ssize_t n = recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    {
      // Recorded before the client gets its answer, so the head is in the list by the time a run
      // that depended on that answer has ended.
      std::lock_guard lock(mutex_);
      heads_.push_back(head);
    }
    int store = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = smoketest::loopbackAddress(target_);
    std::string_view answer = "HTTP/1.1 200 Connection established\r\n\r\n";
    // When refuse_ is set, the connect is skipped altogether. The test of a refusing proxy relies
    // on this when it expects the store to have accepted no connection.
    if (refuse_ || connect(store, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      answer = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }
    send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
    for (bool open = !refuse_; open && !stopping;) {
      pollfd ends[2] = {{client, POLLIN, 0}, {store, POLLIN, 0}};
      // The short timeout lets the loop look at stopping about every 50 ms, even when neither end
      // sends anything.
      if (poll(ends, 2, 50) <= 0) continue;
      for (int i = 0; i < 2 && open; ++i) {
        // Any event counts, a hang-up included: recv then returns 0 or an error, and the step
        // below closes the tunnel.
        if (ends[i].revents == 0) continue;
        ssize_t n = recv(ends[i].fd, buffer, sizeof buffer, 0);
        // Index 1 - i is the opposite end: bytes from the client (0) go to the store (1) and the
        // other way round. A partial send also ends the tunnel, since going on would leave a gap
        // in the TLS stream.
        open =
            n > 0 && send(ends[1 - i].fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) == n;
      }
    }
    close(store);
    close(client);
  }

  std::uint16_t target_;
  bool refuse_;
  std::mutex mutex_;
  std::vector<std::string> heads_;
  // Last for the same reason as in PlainHttpPort: the handler uses the port, the flag, the mutex
  // and the list, which must be built before it and destroyed after it.
  LoopbackAcceptor acceptor_{
      [this](int client, const std::atomic<bool>& stopping) { tunnel(client, stopping); }};
};

TEST(Tls, HttpsProxyTunnelsTheRunWithTheCertificateCheckedEndToEnd) {
  Pki pki;
  // The certificate names store.example and not the loopback address. The host needs no DNS entry,
  // because the client passes the name to the proxy in its CONNECT line and the proxy connects to
  // the port it was given.
  CycleStore cycle(identityOf(pki.authority.issue({.names = {"store.example"}})));
  TunnelProxy proxy(cycle.store.port(), false);
  const std::string endpoint = "store.example:" + std::to_string(cycle.store.port());
  // HTTP_PROXY names a dead port and REQUEST_METHOD is set: neither concerns a TLS run.
  BinaryRun run = smoketest::runSmoke(tlsRun(endpoint, {{"AWS_CA_BUNDLE", pki.caFile},
                                                        {"HTTPS_PROXY", proxy.url()},
                                                        {"HTTP_PROXY", "http://127.0.0.1:1"},
                                                        {"REQUEST_METHOD", "GET"}}));
  EXPECT_TRUE(completeRun(run)) << run.out;
  const std::vector<std::string> heads = proxy.connectHeads();
  ASSERT_EQ(heads.size(), 1u) << "one tunnel for the run";
  EXPECT_TRUE(heads[0].starts_with("CONNECT " + endpoint + " HTTP/1.1\r\nHost: " + endpoint))
      << heads[0];
  // The store's headers go inside the tunnel only: the proxy sees no signature.
  EXPECT_EQ(heads[0].find("Authorization"), std::string::npos) << heads[0];
  EXPECT_EQ(heads[0].find("X-Amz"), std::string::npos) << heads[0];
  // The handshake completes at the store, so the proxy passes on encrypted bytes and the
  // certificate checked is the store's own.
  EXPECT_EQ(cycle.store.handshakesCompleted(), 1);
  const auto requests = cycle.store.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().header("Host"), endpoint);

  // Through the same tunnel, a certificate for another name still fails.
  cycle.store.setTlsIdentity(pki.good());
  TunnelProxy second(cycle.store.port(), false);
  run = smoketest::runSmoke(
      tlsRun(endpoint, {{"AWS_CA_BUNDLE", pki.caFile}, {"HTTPS_PROXY", second.url()}}));
  // This certificate comes from the trusted CA and is within its dates, so the name is all that
  // can fail. It is checked against the host in the URL, not against the proxy's address.
  EXPECT_EQ(run.out, lookupFailure(endpoint,
                                   "TLS: certificate verification failed: certificate "
                                   "is not valid for store.example"));
}

TEST(Tls, AProxyThatRefusesTheTunnelFailsTheRequestWithItsStatus) {
  Pki pki;
  FakeStore store(pki.good());
  TunnelProxy proxy(store.port(), true);
  const std::string endpoint = "store.example:" + std::to_string(store.port());
  // Uses the lower-case variable where the test above uses the upper-case one, so both spellings
  // are covered.
  BinaryRun run = smoketest::runSmoke(
      tlsRun(endpoint, {{"AWS_CA_BUNDLE", pki.caFile}, {"https_proxy", proxy.url()}}));
  EXPECT_EQ(run.out,
            lookupFailure(endpoint, "the proxy refused the CONNECT tunnel with status 403"));
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(store.connectionsAccepted(), 0);
}

// A store that offers nothing newer than TLS 1.1 fails the handshake; that is a failed exchange
// like a reset, retried, not a verdict on the certificate.
TEST(Tls, AStoreWithoutTls12FailsTheHandshakeAndIsRetried) {
  Pki pki;
  FakeStore store(pki.good());
  // The first connection works and its answer replaces the identity with one capped at TLS 1.1.
  // Closing after the answer makes the HEAD open a new connection, which then meets that cap.
  store.enqueueResponder([&](const fakestore::RecordedRequest&) {
    TlsIdentity outdated = pki.good();
    outdated.maxVersion = TLS1_1_VERSION;
    store.setTlsIdentity(outdated);
    fakestore::Answer answer = respond(200, "OK", {}, "<LocationConstraint/>");
    answer.closeAfterAnswer = true;
    return answer;
  });
  smoketest::StoreClient fixture;
  fixture.tls = objectstore::TrustAnchors{.caFile = pki.caFile};
  auto exists = fixture.connect(store.endpoint()).bucketExists("crud-test");
  ASSERT_FALSE(exists);
  EXPECT_EQ(exists.error().text(), "Head \"https://" + store.endpoint() +
                                       "/crud-test/\": TLS: handshake failed: alert from the "
                                       "store: protocol version");
  EXPECT_EQ(exists.error().kind(), objectstore::ErrorKind::exchange);
  // One connection for the lookup plus one for each attempt at the HEAD. Compare the bad
  // certificate above, which ends the run with no second attempt.
  EXPECT_EQ(store.connectionsAccepted(), 1 + objectstore::kMaxAttempts);
  EXPECT_EQ(store.handshakesCompleted(), 1);
}

TEST(Tls, AHandshakeThatNeverCompletesFailsAtTheHandshakeLimit) {
  Pki pki;
  FakeStore silent;  // a plain-HTTP fake store waits for a request head the handshake never sends
  smoketest::StoreClient fixture;
  fixture.tls = objectstore::TrustAnchors{.caFile = pki.caFile};
  fixture.limits.tlsHandshakeTimeout = milliseconds(200);
  // Started before the client is made, so the time includes its creation, which the upper bound
  // below has to leave room for.
  const auto start = std::chrono::steady_clock::now();
  auto exists = fixture.connect(silent.endpoint()).bucketExists("crud-test");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(exists);
  EXPECT_EQ(exists.error().text(),
            "Get \"https://" + silent.endpoint() +
                "/crud-test/?location=\": TLS handshake with the store not complete "
                "within 200ms");
  // The kind is timeout, not tls: a peer that stays silent says nothing about its certificate or
  // its protocol.
  EXPECT_EQ(exists.error().kind(), objectstore::ErrorKind::timeout);
  // At the handshake limit: not at the 2 s header limit, nor at the next one-second poll.
  EXPECT_GE(elapsed, milliseconds(200));
  EXPECT_LT(elapsed, milliseconds(900));
}

TEST(Tls, StartUpChecksTheSwitchAndTheNamedAnchorsBeforeAnyRequest) {
  Pki pki;
  FakeStore store(pki.good());
  const std::string endpoint = store.endpoint();
  // A path that is never created, used both as a file and as a directory, so the two messages can
  // be told apart by their wording.
  const std::string missing = (pki.root / "missing.pem").string();
  auto connectLine = [&](const std::string& trace) {
    return std::string(kFailure) + "s3.connect failed endpoint=" + endpoint + " | trace=" + trace +
           "\n";
  };
  struct Case {
    EnvironmentVars extra;
    std::string out;
  };
  const Case cases[] = {
      {{{"S3SMOKE_TLS", "sometimes"}},
       connectLine("S3SMOKE_TLS=\"sometimes\" is not a switch: 1, true, yes or on turn TLS on; 0, "
                   "false, no, off or unset leave plain HTTP")},
      {{{"S3SMOKE_TLS", "yes"}, {"AWS_CA_BUNDLE", missing}},
       connectLine("TLS: AWS_CA_BUNDLE names \"" + missing +
                   "\", which cannot be read: no such file or directory")},
      {{{"S3SMOKE_TLS", "On"}, {"SSL_CERT_DIR", missing}},
       connectLine("TLS: SSL_CERT_DIR names \"" + missing +
                   "\", which cannot be read as a directory: no such file or directory")},
      // Parse failures name the URL with the scheme the run uses.
      {{{"S3SMOKE_TLS", "true"}, {"MINIO_ENDPOINT", "localhost:abc"}},
       std::string(kFailure) +
           "s3.connect failed endpoint=localhost:abc | trace=parse \"https://localhost:abc\": "
           "invalid port \":abc\" after host\n"},
  };
  for (const Case& c : cases) {
    EnvironmentVars environment = smoketest::environmentFor(endpoint);
    for (const auto& [name, value] : c.extra) {
      // Removes an earlier entry of the same name before adding the new one. With two entries for
      // one variable, which of them the program sees would depend on how it looks the name up.
      auto same = std::find_if(environment.begin(), environment.end(),
                               [&](const auto& entry) { return entry.first == name; });
      if (same != environment.end()) environment.erase(same);
      environment.emplace_back(name, value);
    }
    SCOPED_TRACE(c.out);
    BinaryRun run = smoketest::runSmoke(environment);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 1);
  }
  EXPECT_EQ(store.connectionsAccepted(), 0) << "start-up failures send nothing";
}

TEST(Tls, WithTlsOffTheAnchorVariablesAreIgnoredAndNoTlsIsSpoken) {
  Pki pki;
  CycleStore cycle;  // plain HTTP
  // The empty string is in the list because a variable that is set but empty must leave TLS off,
  // just as an unset one does. Mixed case such as "No" is accepted too.
  for (const char* off : {"", "0", "false", "No", "OFF"}) {
    SCOPED_TRACE(off);
    EnvironmentVars environment = smoketest::environmentFor(cycle.store.endpoint());
    environment.emplace_back("S3SMOKE_TLS", off);
    // Neither path exists, and with TLS on, either would end the run at start-up. A complete cycle
    // therefore shows that the variables are not acted on when TLS is off.
    environment.emplace_back("AWS_CA_BUNDLE", (pki.root / "missing.pem").string());
    environment.emplace_back("SSL_CERT_DIR", (pki.root / "missing").string());
    BinaryRun run = smoketest::runSmoke(environment);
    EXPECT_TRUE(completeRun(run)) << run.out;
  }
}

}  // namespace
