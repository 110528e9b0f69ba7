// The store's answers for a whole run, with any answer replaced where a test wants a fault: a
// fake store whose requests go to the `fault` hook first and, when it answers nothing, to an
// in-memory S3.
#pragma once

#include <functional>
#include <optional>

#include "tests/support/fake_store.h"
#include "tests/support/memory_store.h"

namespace fakestore {

struct CycleStore {
  FakeStore store;
  MemoryStore memory;
  // Runs on the store's connection threads; set it before the run starts.
  std::function<std::optional<Answer>(const RecordedRequest&)> fault;

  explicit CycleStore(std::optional<TlsIdentity> tls = std::nullopt) : store(std::move(tls)) {
    store.setFallback([this](const RecordedRequest& request) {
      if (fault) {
        if (auto replaced = fault(request)) return *replaced;
      }
      return memory.answer(request);
    });
  }
  // The store stops first, so that no connection thread still reaches `fault` or `memory`.
  ~CycleStore() { store.stop(); }
  CycleStore(const CycleStore&) = delete;
  CycleStore& operator=(const CycleStore&) = delete;
};

}  // namespace fakestore
