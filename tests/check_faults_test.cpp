// The fault matrix on each request kind of the checks: a reset connection (before the store took
// the request, or after), a stalled answer, a truncated answer and a flipped byte, each on the
// first request of the kind. Whatever happens, a
// check never succeeds with wrong bytes, ends within its bounded waits, and leaves no object and
// no open upload behind.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "storage/test/check_steps.h"
#include "storage/test/checks.h"
#include "tests/support/cycle_store.h"
#include "tests/support/store_client.h"

namespace {

using fakestore::Answer;
using fakestore::RecordedRequest;
using Clock = std::chrono::steady_clock;

constexpr const char* kRunKey = "demo/1797742800.txt";
constexpr std::chrono::milliseconds kAnswerLimit{300};

enum class Fault { reset, resetAfterTaken, stall, truncated, flippedByte };
constexpr Fault kFaults[] = {Fault::reset, Fault::resetAfterTaken, Fault::stall, Fault::truncated,
                             Fault::flippedByte};

struct Kind {
  const char* name;
  std::function<bool(const RecordedRequest&)> is;
  objectstore::Status (*check)(const smoke::CheckContext&);
  bool answerHasBody;  // the object bytes, or a document the client reads
  bool clearsOnly;     // it only clears what the check may have left: no bytes of it are judged
};

bool queryHas(const RecordedRequest& request, std::string_view part) {
  return request.target.find(part) != std::string::npos;
}

const Kind kKinds[] = {
    {"checksum upload",
     [](const RecordedRequest& r) { return r.hasHeader("X-Amz-Sdk-Checksum-Algorithm"); },
     &smoke::checksumsCheck, false, false},
    {"checksum read", [](const RecordedRequest& r) { return r.hasHeader("X-Amz-Checksum-Mode"); },
     &smoke::checksumsCheck, true, false},
    {"unsigned trailer upload",
     [](const RecordedRequest& r) {
       return r.header("X-Amz-Content-Sha256") == "STREAMING-UNSIGNED-PAYLOAD-TRAILER";
     },
     &smoke::trailerCheck, false, false},
    {"signed trailer upload",
     [](const RecordedRequest& r) {
       return r.header("X-Amz-Content-Sha256") == "STREAMING-AWS4-HMAC-SHA256-PAYLOAD-TRAILER";
     },
     &smoke::trailerCheck, false, false},
    {"trailer read", [](const RecordedRequest& r) { return r.hasHeader("X-Amz-Checksum-Mode"); },
     &smoke::trailerCheck, true, false},
    {"multipart create",
     [](const RecordedRequest& r) { return r.method == "POST" && queryHas(r, "?uploads="); },
     &smoke::multipartCheck, true, false},
    {"part upload", [](const RecordedRequest& r) { return queryHas(r, "partNumber="); },
     &smoke::multipartCheck, false, false},
    {"multipart complete",
     [](const RecordedRequest& r) { return r.method == "POST" && queryHas(r, "uploadId="); },
     &smoke::multipartCheck, true, false},
    {"range read", [](const RecordedRequest& r) { return r.hasHeader("Range"); },
     &smoke::multipartCheck, true, false},
    {"open uploads list",
     [](const RecordedRequest& r) { return r.method == "GET" && queryHas(r, "&uploads="); },
     &smoke::multipartCheck, true, true},
    {"presigned upload",
     [](const RecordedRequest& r) { return r.method == "PUT" && queryHas(r, "X-Amz-Signature="); },
     &smoke::presignedCheck, false, false},
    {"presigned read",
     [](const RecordedRequest& r) { return r.method == "GET" && queryHas(r, "X-Amz-Signature="); },
     &smoke::presignedCheck, true, false},
};

// The request with one byte of its payload flipped, as a store that stored it wrongly took it.
RecordedRequest withFlippedPayload(RecordedRequest request) {
  std::size_t at = request.header("X-Amz-Content-Sha256").starts_with("STREAMING-")
                       ? request.body.find("\r\n") + 10  // inside the first chunk's data
                       : 10;
  request.body[at] = static_cast<char>(request.body[at] ^ 1);
  return request;
}

// The store's answer to the request with the fault applied to it.
Answer faulted(Fault fault, const Kind& kind, RecordedRequest request,
               fakestore::MemoryStore& memory) {
  Answer answer;
  switch (fault) {
    case Fault::resetAfterTaken:
      (void)memory.answer(request);
      [[fallthrough]];
    case Fault::reset:
      answer.closeWithoutAnswer = true;
      return answer;
    case Fault::stall:
      answer.noAnswer = true;
      return answer;
    case Fault::truncated:
      answer = memory.answer(request);
      // Half of a body, else half of the head; the connection then closes.
      if (kind.answerHasBody) {
        const std::size_t body = answer.raw.find("\r\n\r\n") + 4;
        answer.raw.resize(body + (answer.raw.size() - body) / 2);
      } else {
        answer.raw.resize(answer.raw.size() / 2);
      }
      answer.closeAfterAnswer = true;
      return answer;
    case Fault::flippedByte:
      if (!kind.answerHasBody) return memory.answer(withFlippedPayload(request));
      answer = memory.answer(request);
      answer.raw.back() = static_cast<char>(answer.raw.back() ^ 1);
      return answer;
  }
  return answer;
}

const char* faultName(Fault fault) {
  switch (fault) {
    case Fault::reset:
      return "reset";
    case Fault::resetAfterTaken:
      return "reset after the store took it";
    case Fault::stall:
      return "stall";
    case Fault::truncated:
      return "truncated";
    case Fault::flippedByte:
      return "flipped byte";
  }
  return "";
}

TEST(CheckFaults, NeverASuccessWithWrongBytesEveryWaitBoundedNothingLeftBehind) {
  for (const Kind& kind : kKinds) {
    for (Fault fault : kFaults) {
      SCOPED_TRACE(std::string(kind.name) + ", " + faultName(fault));
      fakestore::CycleStore cycle;
      cycle.memory.addBucket("crud-test");
      std::mutex mutex;
      bool done = false;  // the fault strikes the first request of the kind only
      cycle.fault = [&](const RecordedRequest& request) -> std::optional<Answer> {
        std::lock_guard lock(mutex);
        if (done || !kind.is(request)) return std::nullopt;
        done = true;
        return faulted(fault, kind, request, cycle.memory);
      };
      smoketest::StoreClient connection;
      connection.limits.headerTimeout = kAnswerLimit;
      objectstore::Client& client = connection.connect(cycle.store.endpoint());
      ASSERT_TRUE(client.bucketExists("crud-test"));

      const auto start = Clock::now();
      objectstore::Status checked = kind.check({client, kRunKey, 7});
      const auto took = Clock::now() - start;

      EXPECT_TRUE(done) << "the fault struck";
      if (fault == Fault::flippedByte && !kind.clearsOnly) {
        EXPECT_FALSE(checked) << "wrong bytes passed";
      }
      // A retried attempt costs at most one answer limit; a failed one ends the check.
      EXPECT_LT(took, std::chrono::seconds(10));
      for (const char* name : {"crc32", "crc32c", "crc64nvme", "trailer-unsigned", "trailer-signed",
                               "multipart", "presigned"}) {
        EXPECT_FALSE(cycle.memory.object("crud-test", smoke::checkObjectKey(kRunKey, name)))
            << name << (checked ? "" : " after: " + checked.error().text());
      }
      const std::string after = checked ? "" : "after: " + checked.error().text();
      EXPECT_EQ(cycle.memory.openParts(), 0U) << after;
      // Also a create whose answer was lost, cut or altered: the check finds the upload it never
      // learned the id of under its key.
      EXPECT_EQ(cycle.memory.openUploads(), 0U) << after;
    }
  }
}

}  // namespace
