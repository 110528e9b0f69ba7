// A transport through which the deadline strikes while the store works on a matching request:
// the store takes it, its answer is never seen, and the fake clock is then at the deadline, so
// that no later request of the client goes out. It hears of no transfer.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "storage/test/objectstore/deadline.h"
#include "storage/test/objectstore/http.h"
#include "storage/test/objectstore/transport.h"
#include "tests/support/fake_clock.h"

namespace smoketest {

class CuttingTransport final : public objectstore::Transport {
 public:
  CuttingTransport(std::unique_ptr<objectstore::Transport> inner, FakeClock& clock,
                   objectstore::RunDeadline deadline,
                   std::function<bool(const objectstore::Request&)> cutsAt)
      : inner_(std::move(inner)), clock_(clock), deadline_(deadline), cutsAt_(std::move(cutsAt)) {}

  objectstore::Result<objectstore::Response> send(const objectstore::Request& request) override {
    objectstore::Result<objectstore::Response> answered = inner_->send(request);
    if (!cutsAt_(request)) return answered;
    if (answered) objectstore::discardBody(*answered);
    clock_.advance(deadline_.at - clock_.now());
    return objectstore::deadlinePassed(deadline_);
  }

 private:
  std::unique_ptr<objectstore::Transport> inner_;
  FakeClock& clock_;
  objectstore::RunDeadline deadline_;
  std::function<bool(const objectstore::Request&)> cutsAt_;
};

// True when the request's URL holds part: a key, a query parameter.
inline bool targets(const objectstore::Request& request, std::string_view part) {
  return request.url.find(part) != std::string::npos;
}

}  // namespace smoketest
