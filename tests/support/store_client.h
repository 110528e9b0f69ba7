// A client wired to a fake store for tests: real libcurl transport with short limits (or a
// transport of the test's own), virtual pauses (sleeps only move a fake clock), a fixed signing
// time and no environment.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "storage/test/objectstore/client.h"
#include "storage/test/objectstore/client_options.h"
#include "storage/test/objectstore/seams.h"
#include "storage/test/objectstore/transport.h"
#include "tests/support/fake_clock.h"

namespace smoketest {

class HalfwayRandom final : public objectstore::RandomSource {
 public:
  std::uint64_t next63() override { return std::uint64_t{1} << 62; }  // every pause half its cap
};

// 2026-12-20T05:00:00Z.
inline std::chrono::system_clock::time_point signingTime() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(1797742800));
}

inline constexpr const char* kAccessKey = "AKIDEXAMPLE";
inline constexpr const char* kSecretKey = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";

inline objectstore::TransportLimits shortLimits() {
  objectstore::TransportLimits limits;
  limits.connectTimeout = std::chrono::milliseconds(2000);
  limits.headerTimeout = std::chrono::milliseconds(2000);
  return limits;
}

struct StoreClient {
  FakeClock clock;
  HalfwayRandom random;
  std::map<std::string, std::string> environment;
  // The signing clock: each reading moves it on by wallTick (none by default).
  std::chrono::system_clock::time_point wallNow = signingTime();
  std::chrono::seconds wallTick{0};
  // Set: the client speaks HTTPS and trusts these anchors.
  std::optional<objectstore::TrustAnchors> tls;
  objectstore::TransportLimits limits = shortLimits();
  // Set: the run's deadline, on the fake clock, which the retry loop keeps.
  std::optional<objectstore::RunDeadline> deadline;
  std::unique_ptr<objectstore::Client> client;

  // Creates the client for endpoint; the environment may be filled before.
  objectstore::Client& connect(const std::string& endpoint) {
    return connect(endpoint, objectstore::makeCurlTransport(
                                 limits,
                                 [this](std::string_view name) -> std::optional<std::string> {
                                   auto found = environment.find(std::string(name));
                                   if (found == environment.end()) return std::nullopt;
                                   return found->second;
                                 },
                                 tls));
  }

  // Creates the client for endpoint over the given transport (an in-process one, say).
  objectstore::Client& connect(const std::string& endpoint,
                               std::unique_ptr<objectstore::Transport> transport) {
    objectstore::ClientOptions options;
    options.tls = tls.has_value();
    options.deadline = deadline;
    options.transport = std::move(transport);
    options.clock = &clock;
    options.random = &random;
    options.wallClock = [this] {
      auto now = wallNow;
      wallNow += wallTick;
      return now;
    };
    auto created =
        objectstore::Client::create(endpoint, {kAccessKey, kSecretKey}, std::move(options));
    client = std::move(created).value();
    return *client;
  }
};

}  // namespace smoketest
