// TLS failures that need a peer between the client and the TLS fake store: a TCP connect slower
// than the handshake limit, a port that answers the handshake with something other than TLS after
// a first request went through, a record that fails its integrity check, and a reset within the
// body. The relay passes the store's records on whole, so a test can change or stop at one.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "storage/test/objectstore/retry.h"
#include "storage/test/objectstore/transport.h"
#include "tests/support/environment.h"
#include "tests/support/fake_store.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/store_client.h"
#include "tests/support/test_pki.h"

namespace {

namespace fs = std::filesystem;
using fakestore::FakeStore;
using fakestore::respond;
using fakestore::TlsIdentity;
using objectstore::ErrorKind;
using smoketest::LoopbackAcceptor;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// A CA for the run, its certificate in a file the client trusts; removed at the end.
struct Trust {
  testpki::Authority authority{"s3-smoke test CA"};
  fs::path file;
  Trust() {
    std::string pattern = (fs::temp_directory_path() / "s3smoke-tls-failures-XXXXXX").string();
    file = fs::path(mkdtemp(pattern.data())) / "ca.pem";
    std::ofstream(file) << authority.certificatePem();
  }
  ~Trust() { fs::remove_all(file.parent_path()); }
  objectstore::TrustAnchors anchors() const { return {.caFile = file.string()}; }
  // A loopback identity; maxVersion pinned to TLS 1.2 keeps every record after the handshake an
  // application-data record, so the relay can count the answer's records.
  TlsIdentity store(int maxVersion = 0) const {
    testpki::Identity identity = authority.issue(testpki::loopbackProfile());
    return {identity.certificatePem, identity.keyPem, maxVersion};
  }
};

objectstore::TransportLimits limits() {
  objectstore::TransportLimits limits;
  limits.connectTimeout = milliseconds(5000);
  limits.headerTimeout = milliseconds(5000);
  return limits;
}

objectstore::Request get(const std::string& endpoint, const std::string& target) {
  objectstore::Request request;
  request.method = "GET";
  request.url = "https://" + endpoint + target;
  request.headers.add("Host", endpoint);
  return request;
}

// Passes the far end's TLS records on whole. onData sees the n-th application-data record (from
// 1), may change it, and returns false to end the relay once it has gone.
smoketest::RelayFilter records(std::function<bool(int n, std::string& record)> onData) {
  auto pending = std::make_shared<std::string>();
  auto count = std::make_shared<int>(0);
  return [=](std::string& chunk) {
    pending->append(chunk);
    chunk.clear();
    while (pending->size() >= 5) {
      const auto* head = reinterpret_cast<const unsigned char*>(pending->data());
      const std::size_t length = 5 + (std::size_t{head[3]} << 8 | head[4]);
      if (pending->size() < length) break;
      std::string record = pending->substr(0, length);
      pending->erase(0, length);
      const bool goOn = record[0] != SSL3_RT_APPLICATION_DATA || onData(++*count, record);
      chunk += record;
      if (!goOn) return false;
    }
    return true;
  };
}

// Waits (bounded) for the client's first bytes: the ClientHello.
void awaitBytes(int client) {
  pollfd in{client, POLLIN, 0};
  char buffer[4096];
  if (poll(&in, 1, 2000) == 1) recv(client, buffer, sizeof buffer, 0);
}

// libcurl counts the handshake as part of connecting; its limit must start when TCP is through.
// The port's accept queue is full when the client dials, so its SYN is dropped and sent again a
// second later, after the queue has room: the connect takes about a second, longer than the
// handshake limit, and the handshake after it is quick.
TEST(TlsFailures, AConnectSlowerThanTheHandshakeLimitStillCompletes) {
  Trust trust;
  FakeStore store(trust.store());
  store.enqueue(respond(200, "OK", {}, "<LocationConstraint/>"));
  smoketest::BoundSocket listening = smoketest::bindLoopback(0);
  ASSERT_GE(listening.fd, 0);
  sockaddr_in address = smoketest::loopbackAddress(listening.port);
  int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  constexpr milliseconds kHandshakeLimit{300};
  std::atomic<bool> stopping{false};
  std::thread port([&] {
    std::this_thread::sleep_for(2 * kHandshakeLimit);
    close(accept4(listening.fd, nullptr, nullptr, SOCK_CLOEXEC));  // room in the queue
    pollfd ready{listening.fd, POLLIN, 0};
    if (poll(&ready, 1, 5000) != 1) return;
    int client = accept4(listening.fd, nullptr, nullptr, SOCK_CLOEXEC);
    smoketest::relayTo(client, store.port(), stopping);
    close(client);
  });
  objectstore::TransportLimits slowConnect = limits();
  slowConnect.tlsHandshakeTimeout = kHandshakeLimit;
  auto transport =
      objectstore::makeCurlTransport(slowConnect, smoketest::environmentOf({}), trust.anchors());
  const std::string endpoint = "127.0.0.1:" + std::to_string(listening.port);
  const auto start = Clock::now();
  auto answer = transport->send(get(endpoint, "/crud-test/?location="));
  const auto took = Clock::now() - start;
  stopping = true;
  port.join();
  close(filler);
  close(listening.fd);
  ASSERT_TRUE(answer.ok()) << answer.error().text();
  EXPECT_EQ(answer->statusCode, 200);
  EXPECT_GT(took, 2 * kHandshakeLimit) << "the connect was not slower than the handshake limit";
}

// The first request goes through to the TLS store; every later connection meets what the row's
// peer does. A port that answers the handshake with anything but a TLS record is final (no retry,
// reason tls); a close or a reset is a failed exchange, retried.
TEST(TlsFailures, WhatAPortAnswersTheHandshakeWithDecidesTheText) {
  const std::string plainHttp =
      "TLS: the store answered the TLS handshake in plain HTTP: this port speaks HTTP, not HTTPS; "
      "leave S3SMOKE_TLS unset, or use the store's HTTPS port";
  auto writes = [](std::string bytes) {
    return [bytes](int client) {
      awaitBytes(client);
      send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      close(client);
    };
  };
  struct Case {
    const char* name;
    std::function<void(int client)> peer;
    std::string cause;  // a prefix of it, for the reset whose local port varies
    ErrorKind kind;
    int connections;
  };
  const int retried = 1 + objectstore::kMaxAttempts;
  const Case cases[] = {
      {"an HTTP status line",
       writes("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"),
       plainHttp, ErrorKind::tls, 2},
      // A plain-HTTP server that takes the ClientHello for an old-style request: a bare page.
      {"an error page without a status line",
       writes("<!DOCTYPE HTML>\n<html><body>Bad request</body></html>\n"), plainHttp,
       ErrorKind::tls, 2},
      {"an SSH greeting", writes("SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n"),
       "TLS: the store answered the TLS handshake with something that is not TLS: this port does "
       "not speak HTTPS; use the store's HTTPS port",
       ErrorKind::tls, 2},
      // A TLS record, an alert: the store refused the handshake, which a later one may not.
      {"a TLS alert", writes(std::string("\x15\x03\x03\x00\x02\x02\x28", 7)),
       "TLS: handshake failed: alert from the store: handshake failure", ErrorKind::exchange,
       retried},
      {"a close without a byte", writes(""), "Connection closed by foreign host",
       ErrorKind::exchange, retried},
      {"a record header cut short", writes("\x16\x03"), "Connection closed by foreign host",
       ErrorKind::exchange, retried},
      {"a reset without a byte",
       [](int client) {
         awaitBytes(client);
         smoketest::resetAndClose(client);
       },
       "reading from ", ErrorKind::exchange, retried},
  };
  Trust trust;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStore store(trust.store());
    fakestore::Answer lookup = respond(200, "OK", {}, "<LocationConstraint/>");
    lookup.closeAfterAnswer = true;
    store.enqueue(lookup);
    std::atomic<int> connections{0};
    LoopbackAcceptor port([&](int client, const std::atomic<bool>& stopping) {
      if (++connections == 1) {
        smoketest::relayTo(client, store.port(), stopping);
        close(client);
      } else {
        c.peer(client);
      }
    });
    smoketest::StoreClient fixture;
    fixture.tls = trust.anchors();
    const std::string endpoint = "127.0.0.1:" + std::to_string(port.port());
    auto exists = fixture.connect(endpoint).bucketExists("crud-test");
    ASSERT_FALSE(exists);
    const std::string head = "Head \"https://" + endpoint + "/crud-test/\": ";
    EXPECT_TRUE(exists.error().text().starts_with(head + c.cause)) << exists.error().text();
    EXPECT_EQ(exists.error().kind(), c.kind);
    EXPECT_EQ(connections, c.connections);
  }
}

// A record of the answer with one bit changed: the client refuses it and says so. Before the
// headers the exchange failed (and is retried); within the body the read fails with the same text.
TEST(TlsFailures, ARecordThatFailsItsIntegrityCheckIsNamed) {
  const std::string rejected =
      "TLS: a record from the store failed its integrity check (bad record mac)";
  Trust trust;
  for (int corrupted : {1, 2}) {
    SCOPED_TRACE(corrupted == 1 ? "the headers' record" : "the body's record");
    FakeStore store(trust.store(TLS1_2_VERSION));
    const std::string headers = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
    fakestore::Answer answer;
    answer.raw = headers + "0123456789";
    answer.dribbleBytes = headers.size();  // one record for the headers, one for the body
    answer.dribblePause = milliseconds(50);
    store.enqueue(answer);
    LoopbackAcceptor port([&](int client, const std::atomic<bool>& stopping) {
      smoketest::relayTo(client, store.port(), stopping, records([&](int n, std::string& record) {
                           if (n == corrupted) record.back() ^= 1;
                           return true;
                         }));
      close(client);
    });
    auto transport =
        objectstore::makeCurlTransport(limits(), smoketest::environmentOf({}), trust.anchors());
    const std::string endpoint = "127.0.0.1:" + std::to_string(port.port());
    auto sent = transport->send(get(endpoint, "/crud-test/k"));
    if (corrupted == 1) {
      ASSERT_FALSE(sent.ok());
      EXPECT_EQ(sent.error().text(), "Get \"https://" + endpoint + "/crud-test/k\": " + rejected);
      EXPECT_EQ(sent.error().kind(), ErrorKind::exchange);
      continue;
    }
    ASSERT_TRUE(sent.ok()) << sent.error().text();
    char buffer[64];
    auto read = sent->body->read(buffer, sizeof buffer);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().text(), rejected);
  }
}

// A reset after the first body bytes reads as over plain HTTP: the reset, not the close alert
// that the client then fails to write.
TEST(TlsFailures, AResetWithinTheBodyReadsAsOverPlainHttp) {
  Trust trust;
  FakeStore store(trust.store(TLS1_2_VERSION));
  fakestore::Answer answer;
  answer.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc";
  store.enqueue(answer);
  LoopbackAcceptor port([&](int client, const std::atomic<bool>& stopping) {
    smoketest::relayTo(client, store.port(), stopping,
                       records([](int, std::string&) { return false; }));
    std::this_thread::sleep_for(milliseconds(100));  // the client reads the bytes that came
    smoketest::resetAndClose(client);
  });
  auto transport =
      objectstore::makeCurlTransport(limits(), smoketest::environmentOf({}), trust.anchors());
  const std::string endpoint = "127.0.0.1:" + std::to_string(port.port());
  auto sent = transport->send(get(endpoint, "/crud-test/k"));
  ASSERT_TRUE(sent.ok()) << sent.error().text();
  std::string got;
  char buffer[64];
  objectstore::Result<std::size_t> read = std::size_t{0};
  while ((read = sent->body->read(buffer, sizeof buffer)).ok() && *read > 0)
    got.append(buffer, *read);
  EXPECT_EQ(got, "abc");
  ASSERT_FALSE(read.ok());
  const std::string& text = read.error().text();
  EXPECT_TRUE(text.starts_with("reading from " + endpoint + " (local 127.0.0.1:")) << text;
  EXPECT_TRUE(text.ends_with("): connection reset by peer")) << text;
}

}  // namespace
