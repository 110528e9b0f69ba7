// A loopback port where nothing listens, held for the test's length: bound but not listening,
// so connections to it are refused and no other test can take the port meanwhile.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/loopback_socket.h"

namespace smoketest {

class RefusingPort {
 public:
  RefusingPort() {
    BoundSocket bound = bindLoopback(-1);
    if (bound.fd < 0) ADD_FAILURE() << "cannot bind a loopback port";
    fd_ = bound.fd;
    endpoint_ = "127.0.0.1:" + std::to_string(bound.port);
  }
  ~RefusingPort() {
    if (fd_ >= 0) close(fd_);
  }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  const std::string& endpoint() const { return endpoint_; }

 private:
  int fd_ = -1;
  std::string endpoint_;
};

}  // namespace smoketest
