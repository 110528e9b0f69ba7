// The object-store client: created once at start-up, used by every step for the whole run.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "storage/test/objectstore/endpoint.h"
#include "storage/test/objectstore/error.h"
#include "storage/test/objectstore/seams.h"

namespace objectstore {

// Static credentials: they never expire, so every request signs with the same values.
struct Credentials {
  std::string accessKey;
  std::string secretKey;
};

class Client {
 public:
  // Checks the endpoint's form only: creation sends nothing, resolves nothing, opens nothing.
  static Result<std::unique_ptr<Client>> create(std::string_view endpoint, Credentials credentials);

  const Endpoint& endpoint() const { return endpoint_; }

 private:
  Client(Endpoint endpoint, Credentials credentials);

  Endpoint endpoint_;
  Credentials credentials_;
  LockedGenerator pauses_;  // paces the retries; seeded with the creation time
};

}  // namespace objectstore
