#include "storage/test/objectstore/client.h"

#include <chrono>

namespace objectstore {

namespace {

std::uint64_t nanosecondsSinceEpoch() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

}  // namespace

Result<std::unique_ptr<Client>> Client::create(std::string_view endpoint, Credentials credentials) {
  Result<Endpoint> parsed = parseEndpoint(endpoint);
  if (!parsed) return parsed.error();
  return std::unique_ptr<Client>(new Client(std::move(parsed).value(), std::move(credentials)));
}

Client::Client(Endpoint endpoint, Credentials credentials)
    : endpoint_(std::move(endpoint)),
      credentials_(std::move(credentials)),
      pauses_(nanosecondsSinceEpoch()) {}

}  // namespace objectstore
