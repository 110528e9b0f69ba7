// The run's object key and its two payloads, made once before the first step.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace smoke {

// The bucket the run's object lives in; it is created when the store does not have it.
inline constexpr std::string_view kBucket = "crud-test";
// Where the run's objects live in it: "list" shows what is under it.
inline constexpr std::string_view kObjectPrefix = "demo/";

// The only source of payload bytes: the 26 lower-case letters, a space and a line feed.
inline constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz \n";
inline constexpr std::string_view kUpdatedHeader = "UPDATED ---\n";
inline constexpr std::size_t kOriginalSize = 256;
inline constexpr std::size_t kUpdatedRandomSize = 128;

// The prefix, the whole Unix seconds and ".txt" ("demo/1797740000.txt"), or with a site the
// prefix, the site, "/" and the rest ("demo/eu-1/1797740000.txt"), so that canaries of several
// sites that start in the same second each have their own object; before the epoch the number is
// negative.
std::string objectKey(std::chrono::system_clock::time_point now, std::string_view site = {});

// Uniform, independent draws over the alphabet.
class TextGenerator {
 public:
  explicit TextGenerator(std::uint64_t seed) : engine_(seed) {}
  // Seeded differently in every process: there is no fixed seed and no setting for one.
  static TextGenerator unpredictable();

  std::string randomText(std::size_t n);
  // A draw to seed another generator with (the bytes of a check).
  std::uint64_t seed() { return engine_(); }

 private:
  std::mt19937_64 engine_;
};

struct TestData {
  std::string key;
  std::string original;  // 256 bytes, uploaded by "put" and read back by "get"
  std::string updated;   // the header and 128 random bytes, uploaded by "update"
};

// The draws go in this order: the 256 of original, then the 128 of updated.
TestData makeTestData(std::chrono::system_clock::time_point now, TextGenerator& generator,
                      std::string_view site = {});

}  // namespace smoke
