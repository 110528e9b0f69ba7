// The "get" step's comparison against the scripted fake store: every byte of the object counts,
// the first and the last, and not one byte more or less than was written.
#include <gtest/gtest.h>

#include <string>

#include "storage/test/steps.h"
#include "tests/support/fake_store.h"
#include "tests/support/store_client.h"

namespace {

using fakestore::Answer;
using fakestore::FakeStore;
using fakestore::respond;
using smoketest::StoreClient;

// 256 bytes that differ from one position to the next, so a shifted or partial comparison sees
// a difference.
std::string original() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>('a' + i % 26);
  return bytes;
}

Answer objectAnswer(const std::string& body) {
  return respond(200, "OK", {{"Last-Modified", "Sun, 20 Dec 2026 05:00:00 GMT"}}, body);
}

// The answer with its last byte written on its own, after the rest has gone out.
Answer lastByteAlone(const std::string& body) {
  Answer answer = objectAnswer(body);
  answer.dribbleBytes = answer.raw.size() - 1;
  answer.dribblePause = std::chrono::milliseconds(20);
  return answer;
}

objectstore::Status readBackThrough(const Answer& answer) {
  FakeStore store;
  StoreClient fixture;
  store.enqueue(respond(200, "OK"));  // the bucket creation, which settles the region
  objectstore::Client& client = fixture.connect(store.endpoint());
  EXPECT_TRUE(client.makeBucket("crud-test", ""));
  store.enqueue(answer);
  return smoke::readBack(client, "demo/1.txt", original());
}

std::string withByte(std::string bytes, std::size_t at, char value) {
  bytes[at] = value;
  return bytes;
}

TEST(ReadBack, TheSameBytesPass) {
  const std::pair<const char*, Answer> cases[] = {
      {"whole", objectAnswer(original())},
      {"last byte alone", lastByteAlone(original())},
  };
  for (const auto& [name, answer] : cases) {
    SCOPED_TRACE(name);
    objectstore::Status status = readBackThrough(answer);
    EXPECT_TRUE(status) << status.error().text();
  }
}

TEST(ReadBack, AnyDifferenceIsAMismatch) {
  const std::string right = original();
  const struct {
    const char* name;
    Answer answer;
    const char* text;
  } cases[] = {
      {"first byte differs", objectAnswer(withByte(right, 0, 'A')),
       "read-back mismatch: want 256 bytes, got 256"},
      {"last byte differs", objectAnswer(withByte(right, 255, 'V')),
       "read-back mismatch: want 256 bytes, got 256"},
      {"last byte differs, alone", lastByteAlone(withByte(right, 255, 'V')),
       "read-back mismatch: want 256 bytes, got 256"},
      {"one byte more", objectAnswer(right + "w"), "read-back mismatch: want 256 bytes, got 257"},
      {"one byte more, alone", lastByteAlone(right + "w"),
       "read-back mismatch: want 256 bytes, got 257"},
      {"one byte less", objectAnswer(right.substr(0, 255)),
       "read-back mismatch: want 256 bytes, got 255"},
      {"empty", objectAnswer(""), "read-back mismatch: want 256 bytes, got 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    objectstore::Status status = readBackThrough(c.answer);
    if (status) {
      ADD_FAILURE() << "the step passed";
      continue;
    }
    EXPECT_EQ(status.error().text(), c.text);
    EXPECT_EQ(status.error().kind(), objectstore::ErrorKind::readBackMismatch);
  }
}

}  // namespace
