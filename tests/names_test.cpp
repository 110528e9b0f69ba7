#include "storage/test/objectstore/names.h"

#include <gtest/gtest.h>

#include <string>

namespace objectstore {
namespace {

TEST(Names, BucketRules) {
  struct Case {
    std::string name;
    bool relaxed;
    bool strict;
  };
  const Case cases[] = {
      {"crud-test", true, true},
      {"a.b-c", true, true},
      {"ab", false, false},
      {std::string(64, 'a'), false, false},
      {"Crud_Test", true, false},
      {"a:b", true, false},
      {"-crud", false, false},
      {"crud.", false, false},
      {"a..b", false, false},
      {"a.-b", false, false},
      {"192.168.1.1", false, false},
      {"a b", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(checkBucketName(c.name, false).ok(), c.relaxed);
    EXPECT_EQ(checkBucketName(c.name, true).ok(), c.strict);
  }
}

TEST(Names, ObjectKeyRules) {
  struct Case {
    std::string key;
    bool valid;
  };
  const Case cases[] = {
      {"demo/1797742800.txt", true},
      {"demo/-1.txt", true},
      {"dé/\xE2\x80\x94", true},
      {"", false},
      {" \t", false},
      {std::string(1024, 'k'), true},
      {std::string(1025, 'k'), false},
      {"bad\xFF", false},
      {"\xC0\xAF", false},
      {"\xED\xA0\x80", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key.size());
    EXPECT_EQ(checkObjectKey(c.key).ok(), c.valid);
  }
}

}  // namespace
}  // namespace objectstore
