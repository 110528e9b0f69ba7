// The download handle of an object.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "storage/test/objectstore/client.h"

namespace objectstore {

// Reads deliver the object's bytes in order, then 0 for the end of data. The GetObject goes out
// at the first read; close ends the exchange, abandoning whatever is still in flight.
class ObjectReader {
 public:
  ObjectReader(Client& client, std::string bucket, std::string key);

  Result<std::size_t> read(char* buffer, std::size_t size);
  void close();

 private:
  Status open();

  Client& client_;
  std::string bucket_;
  std::string key_;
  std::optional<Response> response_;
  std::optional<Error> failure_;  // a failed read keeps failing the same way
  bool closed_ = false;
};

}  // namespace objectstore
