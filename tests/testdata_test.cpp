#include "storage/test/testdata.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

namespace smoke {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

TEST(TestData, KeyIsTheWholeUnixSeconds) {
  struct Case {
    system_clock::time_point now;
    const char* key;
    std::string_view site = {};
  };
  const Case cases[] = {
      {system_clock::time_point(seconds(1797742800)), "demo/1797742800.txt"},
      // A site is a folder of its own under "demo/", which the listing still covers.
      {system_clock::time_point(seconds(1797742800)), "demo/eu-west.1/1797742800.txt", "eu-west.1"},
      {system_clock::time_point(seconds(1797742800) + std::chrono::milliseconds(999)),
       "demo/1797742800.txt"},
      {system_clock::time_point(seconds(0)), "demo/0.txt"},
      // Before the epoch: the second that holds the instant, with its minus sign.
      {system_clock::time_point(std::chrono::milliseconds(-1500)), "demo/-2.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(objectKey(c.now, c.site), c.key);
}

TEST(TestData, PayloadsHaveTheirSizesAndOnlyAlphabetBytes) {
  TextGenerator generator = TextGenerator::unpredictable();
  TestData data = makeTestData(system_clock::now(), generator);
  ASSERT_EQ(data.original.size(), 256u);
  ASSERT_EQ(data.updated.size(), 140u);
  EXPECT_EQ(data.updated.substr(0, 12), "UPDATED ---\n");
  for (char byte : data.original + data.updated.substr(12)) {
    EXPECT_NE(kAlphabet.find(byte), std::string_view::npos) << int(byte);
  }
}

TEST(TestData, DrawsCoverTheAlphabetAndDifferPerSeed) {
  TextGenerator generator(42);
  std::string text = generator.randomText(28 * 200);
  EXPECT_EQ(std::set<char>(text.begin(), text.end()).size(), kAlphabet.size())
      << "every byte of the alphabet is drawn, the space and the line feed too";
  // The draws go original first, then the update's random part, from one generator.
  TextGenerator first(7);
  TextGenerator second(7);
  TestData data = makeTestData(system_clock::now(), first);
  EXPECT_EQ(data.original, second.randomText(256));
  EXPECT_EQ(data.updated.substr(12), second.randomText(128));
  EXPECT_NE(TextGenerator::unpredictable().randomText(64),
            TextGenerator::unpredictable().randomText(64));
}

}  // namespace
}  // namespace smoke
